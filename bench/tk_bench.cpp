// The terminal toolkit's cost per frame: a full 200×60 screen of mixed
// widgets rendered and diffed against the frame before, as the UI does on
// every pass, and the bytes such a frame writes to the terminal.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ui/tk/block.h"
#include "ui/tk/buffer.h"
#include "ui/tk/layout.h"
#include "ui/tk/list.h"
#include "ui/tk/output.h"
#include "ui/tk/paragraph.h"
#include "ui/tk/sparkline.h"

namespace {

using namespace tk;

constexpr Color kAccent = rgb(0, 255, 65);
constexpr Color kMuted = rgb(130, 154, 130);
constexpr Color kDim = rgb(58, 70, 58);

// A space goes on either side of the title, so an empty one still hands the block a title of two
// spaces; the figure tiles in render_screen use that.
Block card(std::string title) {
    Block b;
    b.set = BorderSet::Rounded;
    b.border_style = Style{.fg = kDim};
    b.title = line_of(" " + title + " ", Style{.fg = kMuted});
    return b;
}

// One whole screen; `tick` changes a figure, a log line and the newest
// sparkline value, as a second of mining would.
Buffer render_screen(std::uint64_t tick) {
    Buffer buf = blank_buffer(Rect{0, 0, 200, 60});
    // The rows of fixed height take 1 + 5 + 6 + 1 = 13 of the 60 lines, which leaves 47 for the
    // middle one. The order here is the order of the rows[0] to rows[4] indexes below.
    const auto rows = split(buf.area, Direction::Vertical,
                            {exactly(1), exactly(5), at_least(10), exactly(6), exactly(1)});

    Paragraph bar;
    Line tabs = line_of("Tandrel ", Style{.fg = kAccent, .bold = true});
    for (const char* name : {" 1·MINE ", " 2·DATA ", " 3·STRATUMS ", " 4·LEARN ", " 5·NETWORK "}) {
        tabs.spans.push_back(Span{name, Style{.fg = kMuted}});
    }
    // The braces copy the line, so each tab has to be in `tabs` before this point; a span pushed
    // later would not be drawn.
    bar.text = {tabs};
    render(bar, rows[0], buf);

    const auto tiles =
        split(rows[1], Direction::Horizontal, {ratio(1, 3), ratio(1, 3), ratio(1, 3)});
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        Paragraph tile;
        tile.align = Align::Center;
        tile.block = card("");
        // Just the first tile follows `tick`. Its figure runs from 1234 to 1240 and then starts
        // over (tick 6 gives 1240, tick 7 gives 1234), so it keeps four digits and the centred
        // text does not shift.
        tile.text = {line_of("HASHRATE", Style{.fg = kMuted}),
                     line_of(std::to_string(1234 + (i == 0 ? tick % 7 : 0)) + ".5 GH/s",
                             Style{.fg = kAccent, .bold = true}),
                     line_of("3 workers · 1 pool", Style{.fg = kMuted})};
        render(tile, tiles[i], buf);
    }

    const auto middle = split(rows[2], Direction::Horizontal, {at_least(40), exactly(60)});
    Paragraph panel;
    panel.block = card("🎰 POOL · the window");
    panel.wrap = Wrap{false};
    // The text mixes ASCII with an em dash, Chinese characters and a check mark, so the frame also
    // holds multi-byte and double-width characters.
    for (int i = 0; i < 12; ++i) {
        panel.text.push_back(
            line_of("  the pool's members take turns at building the block; your share "
                    "of the window decides your part of each coinbase — 中文 ✓",
                    Style{.fg = kMuted}));
    }
    render(panel, middle[0], buf);

    List workers;
    workers.block = card("WORKERS");
    workers.highlight_style = Style{.bg = rgb(20, 28, 20)};
    for (int i = 0; i < 40; ++i) {
        Line l = line_of("  GPU " + std::to_string(i) + "  ", Style{.fg = kMuted});
        l.spans.push_back(
            Span{std::to_string(100 + i) + ".25 GH/s", Style{.fg = rgb(236, 236, 244)}});
        workers.items.push_back({l});
    }
    render(workers, ListState{2, 0}, middle[1], buf);

    const auto bottom_row = split(rows[3], Direction::Horizontal, {ratio(1, 2), ratio(1, 2)});
    Sparkline spark;
    spark.block = card("hashrate");
    spark.style = Style{.fg = kAccent};
    // Each value depends on i + tick alone, so one tick moves the whole series a place to the left
    // and adds a new value at the end. At tick 0 the series begins 100000, 102919; at tick 1 it
    // begins with 102919. The remainder keeps values within 100000 to 104999.
    for (std::uint64_t i = 0; i < 512; ++i)
        spark.data.push_back(100000 + ((i + tick) * 7919) % 5000);
    render(spark, bottom_row[0], buf);

    Paragraph log;
    log.block = card("LOG");
    // The remainder keeps the seconds at one digit, so the lines stay equally long: tick 8 gives
    // 8, 9, 0, 1. All four lines change with each tick.
    for (std::uint64_t i = 0; i < 4; ++i) {
        log.text.push_back(line_of("12:00:0" + std::to_string((tick + i) % 10) +
                                       "  ✓ share accepted · diff 1.50K · job 5f3a",
                                   Style{.fg = kMuted}));
    }
    render(log, bottom_row[1], buf);

    Paragraph footer;
    Line hints = line_of(" 1-7 ", Style{.fg = kBlack, .bg = kAccent});
    hints.spans.push_back(Span{" tabs · ", Style{.fg = kMuted}});
    hints.spans.push_back(Span{"q", Style{.fg = kAccent}});
    hints.spans.push_back(Span{" quit", Style{.fg = kMuted}});
    footer.text = {hints};
    footer.wrap = Wrap{true};
    render(footer, rows[4], buf);
    return buf;
}

// `bytes` is the sum over all iterations; kAvgIterations divides it by their number when the
// result is reported.
void report_bytes(benchmark::State& state, std::size_t bytes) {
    state.counters["bytes_per_frame"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}

// A frame that moved on from the one before: render and diff.
void BM_RenderAndDiffChangedFrame(benchmark::State& state) {
    std::uint64_t tick = 0;
    // Rendered before the loop, so that the first measured pass already has a frame to be compared
    // with.
    Buffer prev = render_screen(tick);
    std::size_t bytes = 0;
    for (auto _ : state) {
        // The tick goes up before the render, so the new frame is one step ahead of `prev`.
        // Neighbouring ticks differ both modulo 7 and modulo 10, so the figure and the log digits
        // change on every pass.
        Buffer next = render_screen(++tick);
        const std::string out = diff_frames(prev, next);
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
        // The frame just diffed becomes the base of the next diff; without this the ticks would
        // drift further from a fixed first frame.
        prev = std::move(next);
    }
    report_bytes(state, bytes);
}
BENCHMARK(BM_RenderAndDiffChangedFrame)->Unit(benchmark::kMicrosecond);

// An idle pass: nothing changed, so (almost) nothing is written.
void BM_RenderAndDiffUnchangedFrame(benchmark::State& state) {
    const Buffer prev = render_screen(0);
    std::size_t bytes = 0;
    for (auto _ : state) {
        // The same tick gives the same content as `prev`, yet the frame is built anew, so the time
        // covers a full render as well as the diff.
        const Buffer next = render_screen(0);
        const std::string out = diff_frames(prev, next);
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    report_bytes(state, bytes);
}
BENCHMARK(BM_RenderAndDiffUnchangedFrame)->Unit(benchmark::kMicrosecond);

// The first frame, or the one after a resize: all of it.
void BM_FullFrame(benchmark::State& state) {
    // Rendered once outside the loop, so the time is that of full_frame alone, unlike the two
    // benchmarks above.
    const Buffer frame = render_screen(0);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string out = full_frame(frame);
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    report_bytes(state, bytes);
}
BENCHMARK(BM_FullFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
