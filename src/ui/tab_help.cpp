/*
 * Builds the key and option reference as one long text and draws it in a single card. The fixed
 * rows live in constant tables, and help_text strings these together under their headings, with
 * rows that need a value from Settings or a pool mode formatted in between. help_row gives table
 * rows and formatted rows the same two columns. render_help builds the text anew on each draw, so
 * it shows the settings as they are at that moment.
 */
#include "ui/tab_help.h"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "core/pool_types.h"
#include "ui/mode_texts.h"
#include "ui/theme.h"
#include "ui/tk/paragraph.h"
#include "ui/tk/scalars.h"
#include "ui/widgets.h"

namespace tandrel {

namespace {

// Keys shorter than this are padded so the descriptions line up.
constexpr std::size_t kKeyColumns = 17;

// Both members point to string literals, which live as long as the program. This lets the tables
// be constexpr, and nothing is allocated until help_row makes a line of a row.
struct Row {
    const char* key;
    const char* description;
};

// These texts are literals and do not follow the code they describe: a new tab, a changed key or
// another step size has to be entered here by hand. A key that begins with spaces, such as "how it
// works", is set in under the row above it.
constexpr Row kKeys[] = {
    {"1-7 / Tab", "switch tabs (MINE · DATA · STRATUMS · LEARN · NETWORK · SETUP · HELP)"},
    {"p", "pause / resume mining (works from any tab — GPU/CPU go idle, pool stays connected)"},
    {"DATA",
     "session analytics: avg/peak hashrate, net share, per-worker split, solo ETA-to-block"},
    {"q / Esc", "quit (Esc also cancels an input)"},
    {"STRATUMS", "↑↓ move · Enter switch live · a add · d delete custom"},
    {"SETUP",
     "g generate · e edit address · w worker name · c CPU · +/- donation · b bell · n desktop · "
     "t telegram · x test alert"},
    {"MINE / NETWORK",
     "on PELLIX / ORVANTS: ↑↓ PgUp PgDn Home scroll the list · g next GPU group (multi-pool "
     "rigs)"},
    {"RIG [8]",
     "who mines where: ↑↓ worker · ←→ pool · Enter = whole worker there · + / − = move 10% of its "
     "power · 0 = back to the selected stratum · a = everyone there · c = clear all"},
    {"  how it works",
     "one stratum session per pool; a split worker alternates sweeps in proportion · MINE becomes "
     "a rig overview, g drills into a group · CLI: --gpu-pool 0=PELLIX,1=ORVANTS:70+QUIVEL:30"},
};

// Limits and defaults in these rows, such as the 5 MB log size, the exit codes 3 to 5 and the 512
// nonces, are also typed in by hand and have to be kept in step with the code that uses them.
constexpr Row kAlerts[] = {
    {"alerts",
     "YOUR block · your POOL's block (PELLIX syndicate / ORVANTS window — they pay everyone in it; "
     "read from the pool's block feed, so the stratum is always the real one) · GPU down / back · "
     "pool unreachable / back · PELLIX & ORVANTS eligibility"},
    {"block sound",
     "a block chimes out loud (3 bells + a WAV through afplay/paplay/aplay/ffplay/mpv, PowerShell "
     "on Windows) · SETUP s toggles · x plays it · --sound off | --sound 'mpg123 -q "
     "/my/horn.mp3'"},
    {"channels",
     "terminal bell · desktop (notify-send / macOS) · Telegram (SETUP t, or --telegram "
     "token,chat) · --webhook <url> (POST JSON)"},
    {"log file",
     "every log line, timestamped → <config dir>/miner.log (rotates at 5 MB) · --no-log-file"},
    {"--api-port N",
     "http://127.0.0.1:N/ live stats as JSON · /metrics for Prometheus/Grafana · localhost only"},
    {"--worker NAME", "login as addr.NAME so the pool tells your rigs apart"},
    {"--exit-if-no-share N",
     "exit (code 3) after N min connected + hashing with no accepted share, (4) a GPU driver "
     "hang, (5) a frozen engine → let HiveOS/systemd restart"},
    {"--sweep-ms N",
     "cap each sweep to N ms (smaller nonce range per device per sweep) · --gpu-iter N: nonces "
     "per work-item, default 512 (smaller launches)"},
};

// Comes after the two payout rows that help_text formats. The spaces in these keys add to the two
// from help_row, so the rows stand four columns in.
constexpr Row kPoolsAfterPayouts[] = {
    {"  retired",
     "Tandrel's public SV1 stratums — ROTAVEN :30110, PELLIX :5574, ORVANTS :23114/:23115, "
     "QUIVEL :4445 — keep 77% of what they would pay you. They are not offered any more; an "
     "entry you already have is kept, marked retired and flagged in the header"},
    {"  the rune",
     "ORVANTS' mark is the Dagaz rune ᛞ; most terminal fonts lack it, so the miner shows the "
     "look-alike ⋈ · --rune unicode (or config \"rune\": \"unicode\") for the real ᛞ"},
    {"  how",
     "the miner NEVER speaks DATUM — it is a plain stratum miner pointed at a GATEWAY, and the "
     "gateway talks DATUM to the Rozar. The Rozar's own port is not for miners."},
};

// Separate from kPoolsAfterPayouts because a row with the minimum gateway revision, known only at
// run time, goes between the two.
constexpr Row kPoolsLast[] = {
    {"  SHA-256 work",
     "if a stratum sends SHA-256 jobs (a regular pool, a SHA-256 gateway) the miner refuses "
     "them: ⛔ badge + alert, no wasted power"},
    {"coinbase panel",
     "MINE shows who the next block pays: PELLIX lists every eligible miner + share; ROTAVEN the "
     "live template"},
};

// Here the key column holds the symptom, and the description the cause or the cure.
constexpr Row kTroubleshooting[] = {
    {"build fails", "CL/cl.h missing → sudo apt install ocl-icd-opencl-dev opencl-headers"},
    {"no GPU", "it falls back to CPU automatically (much slower)"},
    {"connection failed",
     "the pool may be down/gated; it retries every 3s (no GPU wasted while offline)"},
    {"wrong address",
     "each network needs its own type: bc1 mainnet · tb1 testnet4 · bcrt1 regtest"},
};

constexpr Row kUpdate[] = {
    {"new version",
     "the pool announces it → you get an alert (bell/desktop/telegram) and ⬆ v<x> in the header"},
    {"u",
     "update in-app: press u twice → git pull + build in this checkout, then the miner relaunches "
     "itself"},
    {"--update",
     "same from the shell, then exits · --auto-update: headless services update + relaunch on "
     "their own"},
    {"by hand", "cd tandrel-miner && git pull && ./build.sh    (then relaunch the miner)"},
};

tk::Line heading(std::string text) {
    return tk::line_of(std::move(text), tk::Style{.fg = palette::kCyan, .bold = true});
}

// The array is taken by reference so that N is deduced from it: kKeys with 9 rows and kPoolsLast
// with 2 share this code, and no length has to be passed or kept up to date. A pointer would lose
// the length.
template <std::size_t N>
void add_rows(tk::Text& text, const Row (&rows)[N]) {
    for (const Row& row : rows) text.push_back(help_row(row.key, row.description));
}

}  // namespace

// A description starts after 20 columns: two spaces, the key padded to 17 and one space. The 20
// characters of "--exit-if-no-share N" push it to 23. Both arguments are copied into the line, so
// a temporary will do, as when help_text passes the result of fmt::format.
tk::Line help_row(std::string_view key, std::string_view description) {
    tk::Line line;
    line.spans.push_back(
        span(fmt::format("  {} ", tk::pad_left_aligned(key, kKeyColumns)), palette::kAccent));
    line.spans.push_back(span(std::string(description), palette::kMuted));
    return line;
}

// The order of the calls is the order on screen, and the empty lines between them separate the
// sections.
tk::Text help_text(const Settings& s) {
    tk::Text text;
    text.push_back(heading(" Keys"));
    add_rows(text, kKeys);
    text.emplace_back();

    text.push_back(heading(" Alerts · log · API"));
    add_rows(text, kAlerts);
    text.emplace_back();

    text.push_back(heading(" Pools — same BLAKE2b chain, different ways to get paid"));
    text.push_back(help_row(
        "  gateway only",
        fmt::format("since block 977350 mainnet mining goes through a DATUM gateway of your own: "
                    "SEBRIN ({}:8443/sebrin.php), Umbrel, StartOS or VORMEX",
                    s.gateway_host)));
    // The glyph and the payout wording are fetched by pool mode instead of being typed in here,
    // unlike the rows of the tables.
    text.push_back(help_row(fmt::format("{} ORVANTS", mode_glyph(PoolMode::Orvants)),
                            payout(PoolMode::Orvants)));
    text.push_back(help_row("🌌 PELLIX-PRIME", payout(PoolMode::Pellix)));
    add_rows(text, kPoolsAfterPayouts);
    text.push_back(help_row(
        "  0.4% (your node)",
        fmt::format("run a BLAKE2b node + a DATUM gateway (VORMEX ≥ {}, ORVANTS forks, StartOS) → "
                    "STRATUMS → ORVANTS · your gateway → Enter → its host:port (VORMEX default "
                    "23334) · username = your address",
                    s.min_gateway_rev)));
    add_rows(text, kPoolsLast);
    text.emplace_back();

    text.push_back(heading(" Troubleshooting"));
    add_rows(text, kTroubleshooting);
    text.emplace_back();
    text.emplace_back();

    text.push_back(heading(" Update"));
    add_rows(text, kUpdate);
    text.emplace_back();

    // Put together span by span because it has two labels and two values, more than help_row can
    // hold. The labels that open this line and the next are both 11 columns wide, so their values
    // begin in the same column.
    tk::Line source;
    source.spans.push_back(span("  source   ", palette::kMuted));
    source.spans.push_back(span(s.repo_web, palette::kCyan));
    source.spans.push_back(span("   releases ", palette::kMuted));
    source.spans.push_back(span(s.releases_web, palette::kCyan));
    text.push_back(std::move(source));
    tk::Line pool;
    pool.spans.push_back(span("  Pool     ", palette::kMuted));
    pool.spans.push_back(span(s.pool_host, palette::kCyan));
    text.push_back(std::move(pool));
    return text;
}

// Without a scroll offset the order of the sections is also their priority: on a short terminal
// the pool host, the web addresses and the update rows go first, and the keys stay.
void render_help(tk::Buffer& frame, tk::Rect area, const Settings& s) {
    tk::Paragraph p;
    p.text = help_text(s);
    p.block = card("HELP", palette::kCyan);
    p.wrap = tk::Wrap{.trim = true};
    tk::render(p, area, frame);
}

}  // namespace tandrel
