/*
 * Lists the current settings as labelled rows, followed by the keys that change them. setup_lines
 * builds the whole text from App, one setting_row per setting, and render_setup puts it in a card
 * and wraps it. Small helpers turn single settings into words, and several rows spell out what a
 * setting leads to, such as the login made from address and worker name. Nothing is changed here,
 * and on_off, setting_row and gpu_pools_summary have external linkage so that other code can use
 * the same wording.
 */
#include "ui/tab_setup.h"

#include <fmt/format.h>

#include <cmath>
#include <filesystem>

#include "core/assign.h"
#include "core/stratums.h"
#include "core/text.h"
#include "services/alerts.h"
#include "ui/theme.h"
#include "ui/tk/paragraph.h"
#include "ui/tk/scalars.h"
#include "ui/widgets.h"

namespace tandrel {

std::string_view on_off(bool on) {
    return on ? "on" : "off";
}

namespace {

// The longest label in use, "selected stratum", has 16 characters, so at least two blanks separate
// a label from its value.
constexpr std::size_t kLabelColumns = 18;

// An empty setting counts as "auto" and reads "on". The comparison ignores case, but other values
// are shown as typed: "Ding.wav" gives "on (Ding.wav)".
std::string sound_text(const std::string& sound) {
    const std::string lower = lower_ascii(sound);
    if (lower == "off") return "off";
    if (lower.empty() || lower == "auto") return "on";
    // "-" silences the chime too, but it is shown as the user typed it.
    return fmt::format("on ({})", sound);
}

// On only when the sender will really send; the token is a secret, so only
// the chat it goes to is shown.
std::string telegram_text(const AlertCfg& a) {
    if (telegram_on(a)) return fmt::format("on → chat {}", a.telegram_chat);
    // A fault explains why alerts stay off although something was set up; without a fault the
    // plain "off" is enough.
    const std::string_view fault = telegram_fault(a);
    return fault.empty() ? std::string("off") : fmt::format("off ({})", fault);
}

// The webhook is reported only as on or off, by whether a URL is set; the URL itself stays off the
// screen.
std::string alerts_text(const AlertCfg& a) {
    return fmt::format("sound {} · bell {} · desktop {} · telegram {} · webhook {}",
                       sound_text(a.sound), on_off(a.bell), on_off(a.desktop), telegram_text(a),
                       on_off(!a.webhook_url.empty()));
}

// The log's place follows from the config file's folder. Without a folder the text is empty. Path
// bytes need not be valid UTF-8, so bad ones are replaced before the text reaches the screen.
std::string log_file_text() {
    const std::filesystem::path folder = config_path().parent_path();
    if (folder.empty()) return {};
    return replace_invalid_utf8((folder / "miner.log").string());
}

// Joins the summaries into one line, such as "worker 0 → Alpha · worker 2 → Alpha 70% + Beta 30%".
std::string gpu_pools_text(const Config& config) {
    std::string text;
    for (const auto& [worker, summary] : gpu_pools_summary(config)) {
        if (!text.empty()) text += " · ";
        text += fmt::format("worker {} → {}", worker, summary);
    }
    return text;
}

tk::Text setup_lines(const App& app) {
    const Config& c = app.config;
    // The selected index may lie outside the list, so the pointer can be null and the row then
    // shows an empty name.
    const Stratum* selected = c.selected < c.stratums.size() ? &c.stratums[c.selected] : nullptr;
    const std::string network = app.network();
    const std::string address = app.addr();

    tk::Text lines;
    lines.push_back(setting_row("selected stratum",
                                {span(selected ? selected->name : std::string(), palette::kAccent),
                                 span(fmt::format("  [{}]", network), palette::kAmber)}));
    lines.push_back(setting_row("your address",
                                {span(address.empty() ? "— not set —" : address, palette::kCyan)}));
    // The login shown is the address, a dot and the worker name; without a name the rig mines as
    // the address alone.
    if (c.worker.empty()) {
        lines.push_back(setting_row(
            "worker name",
            {span("— none — mining as the bare address  (w to name this rig)", palette::kMuted)}));
    } else {
        lines.push_back(setting_row(
            "worker name",
            {span(c.worker, palette::kAccent),
             span(fmt::format("   → login {}.{}", address, c.worker), palette::kMuted)}));
    }
    // The donation percentage is shown only on mainnet; on other networks the row says off,
    // whatever c.donate holds.
    const bool mainnet = net_cfg(network).second;
    lines.push_back(
        setting_row("donation", {span(mainnet ? fmt::format("{:.1f}% (mainnet)", c.donate)
                                              : std::string("off (testnet/regtest)"),
                                      palette::kAmber)}));
    // An unset gpus value is shown as "auto", which is different from a set one that happens to be
    // empty.
    lines.push_back(setting_row(
        "gpus", {span(c.gpus ? fmt::format("{}", *c.gpus) : std::string("auto"), palette::kAccent),
                 span(fmt::format("   cpu: {}", on_off(c.cpu)), palette::kAccent)}));
    lines.push_back(setting_row(
        "alerts", {span(alerts_text(c.alerts), palette::kAmber),
                   span("   (a block — yours or your pool's — chimes · GPU down/up · pool outage · "
                        "PELLIX / ORVANTS eligibility)",
                        palette::kMuted)}));
    lines.push_back(setting_row(
        "log file", {span(c.log_file ? log_file_text() : std::string("off (--no-log-file)"),
                          palette::kMuted)}));
    // Port 0 stands for a switched-off API; any other port is shown as a loopback address on this
    // machine.
    lines.push_back(setting_row(
        "local api",
        {span(c.api_port != 0
                  ? fmt::format("http://127.0.0.1:{}/  ·  /metrics for Prometheus", c.api_port)
                  : std::string("off  (--api-port <port>)"),
              palette::kMuted)}));
    // An empty map means no worker has a split of its own, so the row tells the default instead of
    // an empty list.
    if (c.gpu_pools.empty()) {
        lines.push_back(setting_row(
            "gpu pools", {span("every worker mines the selected stratum  (r → RIG tab to send "
                               "GPUs to other pools or split their power)",
                               palette::kMuted),
                          span("   (r → RIG)", palette::kMuted)}));
    } else {
        lines.push_back(setting_row("gpu pools", {span(gpu_pools_text(c), palette::kAccent),
                                                  span("   (r → RIG)", palette::kMuted)}));
    }
    lines.push_back(setting_row(
        "updates", {span(fmt::format("the pool announces new versions → alert + ⬆ in the header · "
                                     "press u to update in-app · headless auto-update {}",
                                     on_off(c.auto_update)),
                         palette::kMuted)}));
    lines.emplace_back();

    tk::Line keys;
    add_key_hint(keys, "g", "generate address   ");
    add_key_hint(keys, "e", "edit/paste address   ");
    add_key_hint(keys, "w", "worker name   ");
    add_key_hint(keys, "c", "toggle CPU   ");
    add_key_hint(keys, "+/-", "donation");
    lines.push_back(std::move(keys));

    tk::Line alert_keys;
    add_key_hint(alert_keys, "s", "block sound   ");
    add_key_hint(alert_keys, "b", "bell   ");
    add_key_hint(alert_keys, "n", "desktop notifications   ");
    add_key_hint(alert_keys, "t", "telegram token,chat   ");
    add_key_hint(alert_keys, "x", "test alert + sound   ");
    add_key_hint(alert_keys, "r", "GPU → pool assignments");
    lines.push_back(std::move(alert_keys));

    // Saving and taking effect are separate: the settings named here are stored at once but used
    // only after a restart.
    lines.push_back(tk::line_of(
        "  changes auto-save + apply live · devices, log file and api port apply on restart",
        tk::Style{.fg = palette::kMuted}));
    return lines;
}

}  // namespace

// The spans are taken by value and moved into the line, so callers can pass a temporary list and
// each span keeps its own style. Two blanks and 18 label columns put the values at column 20.
tk::Line setting_row(std::string_view label, std::vector<tk::Span> value) {
    tk::Line line;
    line.spans.push_back(
        span(fmt::format("  {}", tk::pad_left_aligned(label, kLabelColumns)), palette::kMuted));
    for (tk::Span& s : value) line.spans.push_back(std::move(s));
    return line;
}

std::vector<std::pair<std::size_t, std::string>> gpu_pools_summary(const Config& config) {
    std::vector<std::pair<std::size_t, std::string>> out;
    // An entry whose text yields no parts still gets its row, with an empty summary, so no
    // assigned worker goes missing from the list.
    for (const auto& [worker, split] : config.gpu_pools) {
        std::string summary;
        for (const auto& [name, weight] : parse_split(split)) {
            // Entries refer to pools by name, so one that was renamed or removed is no longer
            // found; its stored name is then shown with "?" instead of being hidden.
            const Stratum* s = find_stratum(config.stratums, name);
            const std::string label = s ? s->name : fmt::format("{}?", name);
            if (!summary.empty()) summary += " + ";
            // A full share drops its percentage, with a tiny tolerance because weights are
            // floating point: 100 gives "Alpha", 70 gives "Alpha 70%". Rounding is for display
            // only, so 99.6 reads "Alpha 100%".
            summary +=
                std::fabs(weight - 100) < 1e-9 ? label : fmt::format("{} {:.0f}%", label, weight);
        }
        out.emplace_back(worker, std::move(summary));
    }
    return out;
}

void render_setup(tk::Buffer& frame, tk::Rect area, const App& app) {
    tk::Paragraph p;
    p.block = card("SETUP · address, worker, alerts, config (saved)", palette::kAccent);
    p.text = setup_lines(app);
    p.wrap = tk::Wrap{.trim = true};
    tk::render(p, area, frame);
}

}  // namespace tandrel
