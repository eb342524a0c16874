/*
 * Converts the settings record to JSON text and back. Writing renders nested values first and
 * joins them into larger texts, with one Writer noting whether a string was invalid. Reading goes
 * from text through SAX events to a Node tree, and from there into a Config that starts as
 * default_config(), so absent keys keep their defaults. The tree keeps repeated keys, which lets
 * read_record refuse them while the map readers take the last value. One failed reader fails the
 * whole text.
 */
#include "core/config_json.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <string_view>
#include <system_error>

#include "core/text.h"

namespace tandrel {

namespace {

// ---------------------------------------------------------------------------
// Writing

// Non-finite donation percentages (the command line can set them) have no
// JSON number; they are stored as these strings, which only `donate` accepts.
constexpr std::string_view kNaN = "NaN";
// render_donate writes these and read_donate compares against them exactly, case included.
constexpr std::string_view kInf = "Infinity";
constexpr std::string_view kNegInf = "-Infinity";

// Quotes strings and remembers whether one was bad. quote carries on after invalid UTF-8, so the
// rendered text may be used only if `ok` is still true at the end.
struct Writer {
    bool ok = true;  // false once a text could not be written as UTF-8 JSON

    std::string quote(std::string_view text) {
        if (!is_valid_utf8(text)) ok = false;
        std::string out = "\"";
        for (char ch : text) {
            // A plain char may be signed; bytes from 0x80 up would then compare below 0x20 and be
            // escaped as control characters.
            auto c = static_cast<unsigned char>(ch);
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    // The remaining control characters take the four-digit hex escape: 0x1F ends
                    // in "1f", the high half from c >> 4 and the low half from c & 0xF. Bytes of
                    // multi-byte UTF-8 characters pass unchanged.
                    if (c < 0x20) {
                        static constexpr char kHex[] = "0123456789abcdef";
                        out += "\\u00";
                        out += kHex[c >> 4];
                        out += kHex[c & 0xF];
                    } else {
                        out += ch;
                    }
            }
        }
        out += '"';
        return out;
    }
};

std::string indent(int level) {
    return std::string(static_cast<std::size_t>(level) * 2, ' ');
}

using Members = std::vector<std::pair<std::string, std::string>>;  // quoted key, value text

// Values are rendered for `level + 1`, the level of the members themselves.
std::string render_object(const Members& members, int level) {
    if (members.empty()) return "{}";
    std::string out = "{\n";
    for (std::size_t i = 0; i < members.size(); ++i) {
        // Members sit one level deeper than the braces: at level 0 they are indented by two spaces
        // and the closing brace by none.
        out += indent(level + 1) + members[i].first + ": " + members[i].second;
        out += i + 1 < members.size() ? ",\n" : "\n";
    }
    return out + indent(level) + "}";
}

// Same layout as render_object. Items arrive already rendered; those that are containers must have
// been rendered for level + 1, or their closing braces will not line up.
std::string render_array(const std::vector<std::string>& items, int level) {
    if (items.empty()) return "[]";
    std::string out = "[\n";
    for (std::size_t i = 0; i < items.size(); ++i) {
        out += indent(level + 1) + items[i];
        out += i + 1 < items.size() ? ",\n" : "\n";
    }
    return out + indent(level) + "]";
}

std::string render_bool(bool b) {
    return b ? "true" : "false";
}

// The shortest text that reads back as the same double; a whole number keeps
// a ".0" so the file shows it as a fraction.
std::string render_donate(Writer& w, double v) {
    // Has to come before to_chars, which would write nan or inf as bare words that are not JSON.
    if (std::isnan(v)) return w.quote(kNaN);
    if (std::isinf(v)) return w.quote(v > 0 ? kInf : kNegInf);
    // The shortest form of a double takes at most 24 characters, so to_chars cannot run out of
    // room here.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    std::string text(buf, res.ptr);
    // The exponent needs neither a plus sign nor leading zeros: 1e20, 1e-7.
    if (auto e = text.find('e'); e != std::string::npos) {
        // In "1e+20" the plus is erased; in "1e-07" the minus is stepped over and the zero erased.
        // The loop below stops at the last digit, so the exponent never becomes empty.
        std::size_t digits = e + 1;
        if (text[digits] == '+') {
            text.erase(digits, 1);
        } else if (text[digits] == '-') {
            ++digits;
        }
        while (digits + 1 < text.size() && text[digits] == '0') text.erase(digits, 1);
    }
    // 5 becomes "5.0", while "2.5" and "1e20" stay as they are.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

// Keys must match the table in read_stratum: name, url and network are required there, so a
// renamed one would make the saved file unreadable.
std::string render_stratum(Writer& w, const Stratum& s, int level) {
    return render_object({{w.quote("name"), w.quote(s.name)},
                          {w.quote("url"), w.quote(s.url)},
                          {w.quote("network"), w.quote(s.network)},
                          {w.quote("custom"), render_bool(s.custom)}},
                         level);
}

// Keys must match the table in read_alerts; one that differs would be skipped as unknown on the
// next load and its setting would fall back to the default.
std::string render_alerts(Writer& w, const AlertCfg& a, int level) {
    return render_object({{w.quote("bell"), render_bool(a.bell)},
                          {w.quote("desktop"), render_bool(a.desktop)},
                          {w.quote("telegram_token"), w.quote(a.telegram_token)},
                          {w.quote("telegram_chat"), w.quote(a.telegram_chat)},
                          {w.quote("webhook_url"), w.quote(a.webhook_url)},
                          {w.quote("sound"), w.quote(a.sound)}},
                         level);
}

// ---------------------------------------------------------------------------
// Reading: JSON text → a tree that keeps every member, duplicates included

struct Node {
    // Numbers keep the form they were written in, so read_uint can refuse -1 or 3.0 while
    // read_donate takes both.
    enum class Kind { Null, Bool, Negative, Unsigned, Float, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::int64_t negative = 0;  // any integer written with a minus sign
    std::uint64_t unsigned_ = 0;
    double number = 0;
    std::string text;
    std::vector<std::string> keys;  // objects: keys[i] names items[i]
    std::vector<Node> items;
};

// Deeper nesting than any real settings file; stops a hostile file from
// exhausting the stack.
constexpr std::size_t kMaxDepth = 128;

// Receives the events of the JSON reader and builds the Node tree; a handler that returns false
// stops the parse. stack_ holds the open containers, outermost first, and key_ the name announced
// for the next member until add takes it.
class TreeBuilder {
  public:
    using json = nlohmann::json;

    Node root;

    bool null() { return add(Node{}) != nullptr; }
    bool boolean(bool b) {
        Node n;
        n.kind = Node::Kind::Bool;
        n.boolean = b;
        return add(std::move(n)) != nullptr;
    }
    bool number_integer(json::number_integer_t v) {
        Node n;
        n.kind = Node::Kind::Negative;
        n.negative = v;
        return add(std::move(n)) != nullptr;
    }
    bool number_unsigned(json::number_unsigned_t v) {
        Node n;
        n.kind = Node::Kind::Unsigned;
        n.unsigned_ = v;
        return add(std::move(n)) != nullptr;
    }
    // Integers too large for 64 bits arrive here too, as the reader falls back to a double for
    // them; read_uint then refuses them by their kind.
    bool number_float(json::number_float_t v, const json::string_t&) {
        // A number too large for a double is out of range, not infinite.
        if (!std::isfinite(v)) return false;
        Node n;
        n.kind = Node::Kind::Float;
        n.number = v;
        return add(std::move(n)) != nullptr;
    }
    bool string(json::string_t& s) {
        Node n;
        n.kind = Node::Kind::String;
        n.text = std::move(s);
        return add(std::move(n)) != nullptr;
    }
    // JSON text has no binary values, but the SAX interface demands the handler.
    bool binary(json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(Node::Kind::Object); }
    // Only stored for now. The value that follows takes it in add, and a container does so when it
    // opens, before its own first key can overwrite it.
    bool key(json::string_t& k) {
        key_ = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Node::Kind::Array); }
    bool end_array() { return close(); }
    // Malformed text ends here; the false makes sax_parse report failure to parse_tree.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

  private:
    // Only the innermost open container grows, so the pointers to its
    // ancestors on the stack stay valid.
    Node* add(Node n) {
        // With no container open this is the top-level value, and the strict parse allows just
        // one.
        if (stack_.empty()) {
            root = std::move(n);
            return &root;
        }
        Node& parent = *stack_.back();
        // keys and items grow together in an object, so keys[i] always names items[i]. A repeated
        // key is appended like any other.
        if (parent.kind == Node::Kind::Object) parent.keys.push_back(std::move(key_));
        parent.items.push_back(std::move(n));
        return &parent.items.back();
    }
    bool open(Node::Kind kind) {
        // Tested before anything is added: 128 containers may be open at once, and opening one
        // more ends the parse.
        if (stack_.size() >= kMaxDepth) return false;
        Node n;
        n.kind = kind;
        // The stack must point at the node in its place in the tree, not at the local n, or the
        // children would be lost.
        Node* placed = add(std::move(n));
        stack_.push_back(placed);
        return true;
    }
    bool close() {
        // The container already sits in its parent, so only the pointer goes. The reader reports
        // an end only for a container it has opened, so the stack is not empty.
        stack_.pop_back();
        return true;
    }

    std::vector<Node*> stack_;
    std::string key_;
};

std::optional<Node> parse_tree(const std::string& text) {
    TreeBuilder builder;
    try {
        // The last two arguments refuse text after the value and refuse comments.
        if (!nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true,
                                       false)) {
            return std::nullopt;
        }
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    return std::move(builder.root);
}

// ---------------------------------------------------------------------------
// Reading: tree → records. Every reader returns false to fail the whole file.

bool read_bool(const Node& n, bool& out) {
    if (n.kind != Node::Kind::Bool) return false;
    out = n.boolean;
    return true;
}

bool read_text(const Node& n, std::string& out) {
    if (n.kind != Node::Kind::String) return false;
    out = n.text;
    return true;
}

// The limit is that of the target type: 65536 for api_port fails the file instead of wrapping to
// 0. Negative numbers and fractions, even 1.0, are refused by their kind.
template <typename T>
bool read_uint(const Node& n, T& out) {
    if (n.kind != Node::Kind::Unsigned || n.unsigned_ > std::numeric_limits<T>::max()) {
        return false;
    }
    out = static_cast<T>(n.unsigned_);
    return true;
}

// Takes a number in any form, so a hand-written 2 is as good as 2.0. The range is not checked
// here; effective_donation applies the lower limit when the value is used.
bool read_donate(const Node& n, double& out) {
    switch (n.kind) {
        case Node::Kind::Unsigned:
            out = static_cast<double>(n.unsigned_);
            return true;
        case Node::Kind::Negative:
            out = static_cast<double>(n.negative);
            return true;
        case Node::Kind::Float:
            out = n.number;
            return true;
        case Node::Kind::String:
            if (n.text == kNaN) {
                out = std::numeric_limits<double>::quiet_NaN();
            } else if (n.text == kInf) {
                out = std::numeric_limits<double>::infinity();
            } else if (n.text == kNegInf) {
                out = -std::numeric_limits<double>::infinity();
            } else {
                // Any other string fails the file, a quoted "2.0" included.
                return false;
            }
            return true;
        default:
            return false;
    }
}

// One row of a record's table. Its position is also the place of the value in the array form, so
// reordering rows changes how arrays are read. The readers capture their targets by reference, so
// a row must not outlive them.
struct Field {
    std::string_view key;
    std::function<bool(const Node&)> read;
    bool required = false;
};

// A record as an object (known keys once each, unknown keys skipped) or as
// an array of its values in field order.
bool read_record(const Node& n, const std::vector<Field>& fields) {
    std::vector<bool> seen(fields.size(), false);
    if (n.kind == Node::Kind::Array) {
        // A shorter array passes if the missing tail is optional: a stratum of three texts is
        // complete and leaves custom false.
        if (n.items.size() > fields.size()) return false;
        for (std::size_t i = 0; i < n.items.size(); ++i) {
            if (!fields[i].read(n.items[i])) return false;
            seen[i] = true;
        }
    } else if (n.kind == Node::Kind::Object) {
        for (std::size_t m = 0; m < n.items.size(); ++m) {
            std::size_t i = 0;
            while (i < fields.size() && fields[i].key != n.keys[m]) ++i;
            // The value of an unknown key is not looked at. It is not kept either, so the next
            // save leaves it out.
            if (i == fields.size()) continue;
            // A known key given twice fails the record rather than letting one of the values win.
            if (seen[i]) return false;
            seen[i] = true;
            if (!fields[i].read(n.items[m])) return false;
        }
    } else {
        return false;
    }
    // An optional field that was not seen keeps whatever its target held before the call.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].required && !seen[i]) return false;
    }
    return true;
}

// A stratum lacking its name, url or network is refused, and read_stratums then refuses the whole
// list.
bool read_stratum(const Node& n, Stratum& s) {
    return read_record(
        n, {
               {"name", [&](const Node& v) { return read_text(v, s.name); }, true},
               {"url", [&](const Node& v) { return read_text(v, s.url); }, true},
               {"network", [&](const Node& v) { return read_text(v, s.network); }, true},
               {"custom", [&](const Node& v) { return read_bool(v, s.custom); }},
           });
}

// Writes into `a` as it goes, so after a failure it may be half filled; the caller must then
// discard it.
bool read_alerts(const Node& n, AlertCfg& a) {
    return read_record(
        n, {
               {"bell", [&](const Node& v) { return read_bool(v, a.bell); }},
               {"desktop", [&](const Node& v) { return read_bool(v, a.desktop); }},
               {"telegram_token", [&](const Node& v) { return read_text(v, a.telegram_token); }},
               {"telegram_chat", [&](const Node& v) { return read_text(v, a.telegram_chat); }},
               {"webhook_url", [&](const Node& v) { return read_text(v, a.webhook_url); }},
               {"sound", [&](const Node& v) { return read_text(v, a.sound); }},
           });
}

bool read_stratums(const Node& n, std::vector<Stratum>& out) {
    if (n.kind != Node::Kind::Array) return false;
    // Collected apart and moved over only once every item has been read. The list replaces the
    // default stratums instead of adding to them, and an empty array leaves none.
    std::vector<Stratum> list;
    for (const auto& item : n.items) {
        Stratum s;
        if (!read_stratum(item, s)) return false;
        list.push_back(std::move(s));
    }
    out = std::move(list);
    return true;
}

// Map members: a name given twice keeps its last value.
bool read_addrs(const Node& n, std::map<std::string, std::string>& out) {
    if (n.kind != Node::Kind::Object) return false;
    std::map<std::string, std::string> addrs;
    for (std::size_t i = 0; i < n.items.size(); ++i) {
        // operator[] makes the entry for a new name and returns the existing one for a repeated
        // name, whose text is then overwritten.
        if (!read_text(n.items[i], addrs[n.keys[i]])) return false;
    }
    out = std::move(addrs);
    return true;
}

std::optional<std::size_t> read_index(std::string_view key) {
    std::size_t value = 0;
    // Digits only: a sign, a blank or an empty key is refused before from_chars runs.
    if (key.empty() || key.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    auto res = std::from_chars(key.data(), key.data() + key.size(), value);
    // A run of digits too large for size_t ends here with an error code. Leading zeros are
    // accepted, so "007" is 7.
    if (res.ec != std::errc() || res.ptr != key.data() + key.size()) return std::nullopt;
    return value;
}

bool read_gpu_pools(const Node& n, std::map<std::size_t, std::string>& out) {
    if (n.kind != Node::Kind::Object) return false;
    std::map<std::size_t, std::string> pools;
    for (std::size_t i = 0; i < n.items.size(); ++i) {
        auto index = read_index(n.keys[i]);
        // The index is tested first, as *index needs a value. "1" and "01" name the same worker,
        // and the later entry wins.
        if (!index || !read_text(n.items[i], pools[*index])) return false;
    }
    out = std::move(pools);
    return true;
}

// null is what config_to_json writes for an unset count, and it clears the value. A 0 is stored as
// a count of zero, which is not the same as unset.
bool read_gpus(const Node& n, std::optional<std::uint32_t>& out) {
    if (n.kind == Node::Kind::Null) {
        out.reset();
        return true;
    }
    std::uint32_t v = 0;
    if (!read_uint(n, v)) return false;
    out = v;
    return true;
}

}  // namespace

std::optional<std::string> config_to_json(const Config& c) {
    Writer w;
    const int inner = 1;  // level of the top object's members
    std::vector<std::string> stratums;
    // The objects are items of an array that is itself a member at level 1, so they are rendered
    // for level 2 and their braces stand four spaces in.
    for (const auto& s : c.stratums) stratums.push_back(render_stratum(w, s, inner + 1));
    Members addrs;
    for (const auto& [net, addr] : c.addrs) addrs.emplace_back(w.quote(net), w.quote(addr));
    Members gpu_pools;
    for (const auto& [index, split] : c.gpu_pools) {
        // JSON keys are strings, so the index is written as text; read_index turns it back.
        gpu_pools.emplace_back(w.quote(std::to_string(index)), w.quote(split));
    }
    // A new setting needs a row here and one under the same key in config_from_json; without the
    // second it would be saved but skipped on load.
    Members top{
        {w.quote("stratums"), render_array(stratums, inner)},
        {w.quote("selected"), std::to_string(c.selected)},
        {w.quote("addrs"), render_object(addrs, inner)},
        {w.quote("donate"), render_donate(w, c.donate)},
        {w.quote("gpus"), c.gpus ? std::to_string(*c.gpus) : "null"},
        {w.quote("cpu"), render_bool(c.cpu)},
        {w.quote("worker"), w.quote(c.worker)},
        {w.quote("log_file"), render_bool(c.log_file)},
        {w.quote("api_port"), std::to_string(c.api_port)},
        {w.quote("alerts"), render_alerts(w, c.alerts, inner)},
        {w.quote("auto_update"), render_bool(c.auto_update)},
        {w.quote("gpu_pools"), render_object(gpu_pools, inner)},
        {w.quote("sweep_ms"), std::to_string(c.sweep_ms)},
        {w.quote("gpu_iter"), std::to_string(c.gpu_iter)},
        {w.quote("exit_if_no_share"), std::to_string(c.exit_if_no_share)},
        {w.quote("rune"), w.quote(c.rune)},
    };
    std::string text = render_object(top, 0);
    // Checked only after all the quote calls have run. One bad text anywhere yields no result, as
    // config_from_json would refuse a file holding it.
    if (!w.ok) return std::nullopt;
    return text;
}

// Gives a complete record or nothing. On nullopt load_config runs with the defaults and, unless
// the file is blank, keeps it aside.
std::optional<Config> config_from_json(const std::string& text) {
    // The JSON reader would skip a byte-order mark; the file must not have one.
    if (text.starts_with("\xEF\xBB\xBF") || !is_valid_utf8(text)) return std::nullopt;
    auto tree = parse_tree(text);
    if (!tree) return std::nullopt;
    // Rows not found in the file leave these defaults standing. `selected` is not compared with
    // the list's length here; selected_network and apply_target each handle an index past the end.
    Config c = default_config();
    bool ok = read_record(
        *tree,
        {
            {"stratums", [&](const Node& v) { return read_stratums(v, c.stratums); }},
            {"selected", [&](const Node& v) { return read_uint(v, c.selected); }},
            {"addrs", [&](const Node& v) { return read_addrs(v, c.addrs); }},
            {"donate", [&](const Node& v) { return read_donate(v, c.donate); }},
            {"gpus", [&](const Node& v) { return read_gpus(v, c.gpus); }},
            {"cpu", [&](const Node& v) { return read_bool(v, c.cpu); }},
            {"worker", [&](const Node& v) { return read_text(v, c.worker); }},
            {"log_file", [&](const Node& v) { return read_bool(v, c.log_file); }},
            {"api_port", [&](const Node& v) { return read_uint(v, c.api_port); }},
            {"alerts", [&](const Node& v) { return read_alerts(v, c.alerts); }},
            {"auto_update", [&](const Node& v) { return read_bool(v, c.auto_update); }},
            {"gpu_pools", [&](const Node& v) { return read_gpu_pools(v, c.gpu_pools); }},
            {"sweep_ms", [&](const Node& v) { return read_uint(v, c.sweep_ms); }},
            {"gpu_iter", [&](const Node& v) { return read_uint(v, c.gpu_iter); }},
            {"exit_if_no_share", [&](const Node& v) { return read_uint(v, c.exit_if_no_share); }},
            {"rune", [&](const Node& v) { return read_text(v, c.rune); }},
        });
    // c may be partly overwritten by now, so it is dropped as a whole.
    if (!ok) return std::nullopt;
    return c;
}

}  // namespace tandrel
