#include "ui/tab_setup_keys.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "core/text.h"
#include "maintenance/keys.h"
#include "services/alerts.h"
#include "ui/tab_setup.h"

namespace tandrel {

namespace {

using tk::Key;
using tk::KeyCode;

// The highest donation the "+" key reaches: every sweep.
constexpr double kDonateMax = 100.0;

}  // namespace

void setup_key(App& app, const Key& key, KeyEffects& fx) {
    if (key.code != KeyCode::Char || is_chord(key)) return;
    Config& config = app.config;
    AlertCfg& alerts = config.alerts;
    // A donation that is not a number (only the command line can set one)
    // is mined as the floor, so the keys start from there.
    const double donate = std::isnan(config.donate) ? 2.0 : config.donate;
    switch (key.ch) {
        case U'+':
            if (donate >= kDonateMax) {
                // The settings file or --donate may set one above it; "+" leaves it.
                app.status =
                    donate > kDonateMax
                        ? fmt::format("donation is already {:.1f}%, above its {:.0f}% maximum",
                                      donate, kDonateMax)
                        : fmt::format("donation is at its {:.0f}% maximum", kDonateMax);
                return;
            }
            config.donate = std::min(donate + 1.0, kDonateMax);
            fx.save = fx.apply = true;
            return;
        case U'-':
            config.donate = std::max(donate - 1.0, 2.0);
            fx.save = fx.apply = true;
            return;
        case U'b':
            alerts.bell = !alerts.bell;
            fx.save = fx.apply = true;
            app.status = fmt::format("bell {}", on_off(alerts.bell));
            return;
        case U'c':
            config.cpu = !config.cpu;
            fx.save = true;  // the workers are counted at start-up only
            app.status = "cpu toggled (restart to apply devices)";
            return;
        case U'e':
            open_prompt(app, InputMode::Address);
            return;
        case U'g':
            fx.generate_address = true;
            return;
        case U'n':
            alerts.desktop = !alerts.desktop;
            fx.save = fx.apply = true;
            app.status = fmt::format("desktop notifications {}", on_off(alerts.desktop));
            return;
        case U'r':
            app.tab = Tab::Rig;
            app.status =
                "RIG: ↑↓ worker · ←→ pool · Enter all here · + / − 10% · 0 default · a everyone "
                "here";
            return;
        case U's':
            // Any custom sound command is replaced by "off"; "on" is the chime.
            alerts.sound = lower_ascii(alerts.sound) == "off" ? "" : "off";
            fx.save = fx.apply = true;
            app.status = fmt::format("block sound {} (x plays it)", on_off(alerts.sound != "off"));
            return;
        case U't':
            open_prompt(app, InputMode::Telegram);
            return;
        case U'w':
            open_prompt(app, InputMode::Worker, config.worker);
            return;
        case U'x': {
            fx.notes.push_back(
                alert_note("test alert", "this is exactly what a found block sounds like", true));
            // Telegram set up so that nothing can be sent is not where it went;
            // said first, as a narrow terminal cuts the end of the status.
            const std::string_view fault = telegram_fault(alerts);
            app.status =
                fault.empty()
                    ? std::string(
                          "test alert sent — you should hear the block chime (SETUP s toggles it)")
                    : fmt::format(
                          "test alert sent, not to telegram ({}) — you should hear the "
                          "block chime (SETUP s toggles it)",
                          fault);
            return;
        }
        default:
            return;
    }
}

bool generate_address(App& app) {
    const std::string network = app.network();
    std::optional<NewKey> key = gen_address(network);
    if (!key) {
        app.status = "address generation failed. Use 'e' to paste one.";
        return false;
    }
    const std::optional<std::string> file = save_wif(network, key->address, key->wif);
    if (!file) {
        app.status = "✗ keys.txt could not be written — address not changed";
        return false;
    }
    app.config.addrs[network] = key->address;
    app.status = fmt::format("generated {} · WIF saved to {} — BACK IT UP", key->address, *file);
    return true;
}

}  // namespace tandrel
