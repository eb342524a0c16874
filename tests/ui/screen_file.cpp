/*
 * Turns the cells of a screen buffer into plain text and checks that text against a stored file.
 * The two are first compared as whole strings; when they differ, both are read back into rows,
 * legend and grid, and a message is built from the rows that disagree. The reader relies on the
 * exact layout the writer produces, so a change to one needs the same change in the other. After a
 * mismatch the environment decides whether the new text is stored instead of failing.
 */
#include "screen_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <vector>

#include "support/file_checks.h"

namespace tandrel {
namespace {

// A style's letter is its position in the order of first use, so there is room for 62 styles
// besides the default one. The default letter must stay out of this string, or two styles would
// share a grid letter.
constexpr std::string_view kLetters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr char kDefaultLetter = '.';

std::string color_name(const tk::Color& c) {
    using K = tk::Color::Kind;
    switch (c.kind) {
        case K::Default:
            return "default";
        case K::Black:
            return "black";
        case K::Red:
            return "red";
        case K::Green:
            return "green";
        case K::Yellow:
            return "yellow";
        case K::Blue:
            return "blue";
        case K::Magenta:
            return "magenta";
        case K::Cyan:
            return "cyan";
        case K::Gray:
            return "gray";
        case K::DarkGray:
            return "darkgray";
        case K::LightRed:
            return "lightred";
        case K::LightGreen:
            return "lightgreen";
        case K::LightYellow:
            return "lightyellow";
        case K::LightBlue:
            return "lightblue";
        case K::LightMagenta:
            return "lightmagenta";
        case K::LightCyan:
            return "lightcyan";
        case K::White:
            return "white";
        case K::Rgb:
            return fmt::format("#{:02X}{:02X}{:02X}", c.r, c.g, c.b);
    }
    return "?";
}

// What a cell's style reads as in the legend: only what differs from a blank cell.
std::string style_text(const tk::Cell& cell) {
    std::string text;
    if (cell.fg != tk::kDefault) text += " fg " + color_name(cell.fg);
    if (cell.bg != tk::kDefault) text += " bg " + color_name(cell.bg);
    if (cell.bold) text += " bold";
    if (cell.reversed) text += " reversed";
    // Every part was added with a blank in front, so " fg red bold" loses its first character
    // here. The empty case must be handled first, because substr(1) of an empty string throws.
    return text.empty() ? "default" : text.substr(1);
}

// A screen file taken apart, for the rows that differ.
struct ScreenFile {
    std::string size;
    std::vector<std::string> rows;
    std::map<char, std::string> legend;
    std::vector<std::string> grid;
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A blank screen row is stored as an empty line and is kept as one; the newline at the very
    // end adds no extra line.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The parts of a file; the rows and the grid are as many as the size says.
ScreenFile parse(const std::string& text) {
    ScreenFile file;
    const std::vector<std::string> lines = lines_of(text);
    if (lines.empty()) return file;
    file.size = lines[0];
    int height = 0;
    // In "screen 30x3" the first 'x' stands between the two numbers, and atoi reads the 3 after
    // it. Without an 'x' or digits the height stays 0 and no rows or grid are read.
    if (const auto x = file.size.find('x'); x != std::string::npos) {
        height = std::atoi(file.size.c_str() + x + 1);
    }
    std::size_t at = 1;
    // Rows are counted rather than read up to "styles", since a drawn row may itself hold that
    // word.
    for (int y = 0; y < height && at < lines.size(); ++y) file.rows.push_back(lines[at++]);
    if (at < lines.size() && lines[at] == "styles") ++at;
    for (; at < lines.size() && lines[at] != "grid"; ++at) {
        if (lines[at].size() > 4) file.legend[lines[at][0]] = lines[at].substr(4);
    }
    // Steps past "grid"; if that line was not found, the index is now beyond the end and the loop
    // reads nothing.
    ++at;
    for (int y = 0; y < height && at < lines.size(); ++y) file.grid.push_back(lines[at++]);
    return file;
}

std::string style_at(const ScreenFile& file, std::size_t y, std::size_t x) {
    if (y >= file.grid.size() || x >= file.grid[y].size()) return "(none)";
    const auto found = file.legend.find(file.grid[y][x]);
    return found == file.legend.end() ? "(not in the legend)" : found->second;
}

std::string row_at(const std::vector<std::string>& rows, std::size_t y) {
    return y < rows.size() ? rows[y] : "(none)";
}

// The rows whose text or whose cells' styles differ, as a reader compares them.
std::string differences(const ScreenFile& want, const ScreenFile& got) {
    std::string out;
    if (want.size != got.size) {
        out += fmt::format("  size: want \"{}\", got \"{}\"\n", want.size, got.size);
    }
    const std::size_t rows = std::max(want.rows.size(), got.rows.size());
    int shown = 0;
    for (std::size_t y = 0; y < rows && shown < 12; ++y) {
        const std::string want_row = row_at(want.rows, y);
        const std::string got_row = row_at(got.rows, y);
        if (want_row != got_row) {
            out +=
                fmt::format("  row {} text\n    want |{}|\n    got  |{}|\n", y, want_row, got_row);
            ++shown;
        }
        const std::size_t width = std::max(y < want.grid.size() ? want.grid[y].size() : 0,
                                           y < got.grid.size() ? got.grid[y].size() : 0);
        for (std::size_t x = 0; x < width; ++x) {
            // Styles are compared by meaning, not by letter: one new style near the top shifts the
            // letters after it, and those cells must not be reported.
            const std::string want_style = style_at(want, y, x);
            const std::string got_style = style_at(got, y, x);
            if (want_style == got_style) continue;
            // The caret line starts with ten blanks, as wide as the lead-in of the "got" line up
            // to its bar, and x more put the caret under the differing grid letter.
            out += fmt::format(
                "  row {} styles, from column {}: want {}, got {}\n    want |{}|\n    got  "
                "|{}|\n          {}^\n",
                y, x, want_style, got_style, row_at(want.grid, y), row_at(got.grid, y),
                std::string(x, ' '));
            ++shown;
            break;
        }
    }
    if (shown == 12) out += "  (more rows differ)\n";
    return out;
}

std::filesystem::path screen_path(std::string_view name) {
    return std::filesystem::path(TANDREL_TEST_SCREENS) / name;
}

bool blessing() {
    const char* bless = std::getenv("TANDREL_BLESS");
    // The null test comes first because a string_view cannot be built from a null pointer. Values
    // other than exactly "1" leave blessing off.
    return bless != nullptr && std::string_view(bless) == "1";
}

}  // namespace

std::string screen_file_text(const tk::Buffer& buf, tk::Rect area) {
    // The loops below dereference cell_at unchecked, so the area is cut to the buffer first; the
    // size line shows the cut size.
    area = tk::intersect(area, buf.area);
    std::string text = fmt::format("screen {}x{}\n", area.width, area.height);
    for (int y = area.y; y < tk::bottom(area); ++y) {
        std::string row;
        for (int x = area.x; x < tk::right(area); ++x) row += tk::cell_at(buf, x, y)->symbol;
        // For a row of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
        // row is erased.
        row.erase(row.find_last_not_of(' ') + 1);
        text += row + "\n";
    }
    // Letters by first use, so a style added low on the screen leaves those above alone.
    std::vector<std::string> styles;
    std::string grid;
    for (int y = area.y; y < tk::bottom(area); ++y) {
        for (int x = area.x; x < tk::right(area); ++x) {
            const std::string style = style_text(*tk::cell_at(buf, x, y));
            if (style == "default") {
                grid += kDefaultLetter;
                continue;
            }
            auto at = std::find(styles.begin(), styles.end(), style);
            // insert may move the vector's storage, so its returned iterator replaces the old one
            // before the index is taken.
            if (at == styles.end()) at = styles.insert(at, style);
            const auto index = static_cast<std::size_t>(at - styles.begin());
            // Checked before the letter is read; the 63rd style records a test failure and returns
            // the size and rows alone.
            if (index >= kLetters.size()) {
                ADD_FAILURE() << "more styles on the screen than letters for them";
                return text;
            }
            grid += kLetters[index];
        }
        grid += "\n";
    }
    text += "styles\n";
    for (std::size_t i = 0; i < styles.size(); ++i) {
        text += fmt::format("{} = {}\n", kLetters[i], styles[i]);
    }
    if (grid.find(kDefaultLetter) != std::string::npos) text += ". = default\n";
    return text + "grid\n" + grid;
}

::testing::AssertionResult matches_screen(const tk::Buffer& buf, std::string_view name) {
    return matches_screen(buf, buf.area, name);
}

::testing::AssertionResult matches_screen(const tk::Buffer& buf, tk::Rect area,
                                          std::string_view name) {
    const std::filesystem::path path = screen_path(name);
    const std::string got = screen_file_text(buf, area);
    const bool exists = std::filesystem::exists(path);
    const std::string want = exists ? support::read_text(path) : std::string();
    if (exists && want == got) return ::testing::AssertionSuccess();
    if (blessing()) {
        // The folder must exist first, as ofstream creates none.
        std::filesystem::create_directories(path.parent_path());
        // Binary mode writes the text byte for byte, without the line-end translation some
        // platforms do, which the string comparison could see as a difference.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << got;
        std::cout << "blessed " << path.string() << "\n";
        return ::testing::AssertionSuccess();
    }
    auto failure = ::testing::AssertionFailure();
    if (!exists) {
        return failure << "no expected screen " << path.string()
                       << " (TANDREL_BLESS=1 writes it); drawn:\n"
                       << got;
    }
    return failure << "the screen differs from " << path.string()
                   << " (TANDREL_BLESS=1 rewrites it):\n"
                   << differences(parse(want), parse(got));
}

}  // namespace tandrel
