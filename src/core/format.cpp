/*
 * Turns numbers into short display texts: most formatters test a value against thresholds from the
 * largest unit down, scale it and append a suffix. Floating-point values end in one fixed-point
 * helper, directly or through a second one that works out how many decimals are needed. Nothing is
 * kept between calls.
 */
#include "core/format.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace tandrel {

namespace {

constexpr const char* kDash = "—";

// Fixed-point with `digits` decimals; the non-finite values read "NaN",
// "inf" and "-inf" whatever the sign bit of a NaN says.
std::string fixed(double x, int digits) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    return fmt::format("{:.{}f}", x, digits);
}

// A positive finite value with at least three significant digits, in plain
// notation and without trailing zeros: "0.5", "0.001", "0.00012", "1.5",
// "12.3", "16384". However small, it never reads as 0.
std::string significant(double x) {
    // The decimal exponent sets the decimals: 0.0034 gives -3, so 5 decimals and "0.00340", cut
    // below to "0.0034". Zero must not get here, as its logarithm is minus infinity, which no int
    // can hold.
    const int magnitude = static_cast<int>(std::floor(std::log10(x)));
    std::string text = fixed(x, std::max(0, 2 - magnitude));
    // Without a point the zeros belong to the number: 100 must not become 1.
    if (text.find('.') != std::string::npos) {
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.') text.pop_back();
    }
    return text;
}

}  // namespace

std::string fmt_ago(std::uint64_t s) {
    if (s < 60) return fmt::format("{}s", s);
    if (s < 3'600) return fmt::format("{}m", s / 60);
    if (s < 86'400) return fmt::format("{}h", s / 3'600);
    return fmt::format("{}d", s / 86'400);
}

std::string fmt_btc(double x) {
    if (x <= 0) return kDash;
    if (x < 0.0001) return fixed(x * 100'000'000, 0) + " sats";
    return fixed(x, 5) + " BTC";
}

std::string fmt_dur(double t) {
    // Infinity would otherwise pass the year test and read "inf yr".
    if (!std::isfinite(t) || t <= 0) return kDash;
    constexpr double kYear = 31'557'600;  // 365.25 days
    if (t >= kYear) return fixed(t / kYear, 1) + " yr";
    if (t >= 86'400) return fixed(t / 86'400, 1) + " d";
    if (t >= 3'600) return fixed(t / 3'600, 1) + " h";
    if (t >= 60) return fixed(t / 60, 1) + " min";
    return fixed(t, 0) + " s";
}

std::string fmt_num(double x) {
    if (x >= 1e9) return fixed(x / 1e9, 1) + "G";
    if (x >= 1e6) return fixed(x / 1e6, 1) + "M";
    if (x >= 1e3) return fixed(x / 1e3, 1) + "K";
    return fixed(x, 0);
}

std::string fmt_ths(double h) {
    if (h <= 0) return kDash;
    if (h >= 1e6) return fixed(h / 1e6, 2) + " EH/s";
    if (h >= 1e3) return fixed(h / 1e3, 2) + " PH/s";
    if (h >= 1) return fixed(h, 2) + " TH/s";
    if (h >= 1e-3) return fixed(h * 1e3, 2) + " GH/s";
    // Units below TH/s multiply: 0.0005 gives "500.00 MH/s".
    if (h >= 1e-6) return fixed(h * 1e6, 2) + " MH/s";
    return fixed(h * 1e9, 0) + " KH/s";
}

std::string fmt_diff(double d) {
    if (d <= 0) return kDash;
    if (d >= 1e12) return fixed(d / 1e12, 2) + "T";
    if (d >= 1e9) return fixed(d / 1e9, 2) + "G";
    if (d >= 1e6) return fixed(d / 1e6, 2) + "M";
    if (d >= 1e3) return fixed(d / 1e3, 2) + "K";
    // Zero and negatives have returned above and NaN fails this test, so significant() gets only
    // positive finite values.
    return d < 1 ? significant(d) : fixed(d, 2);
}

std::string fmt_share_diff(double d) {
    if (d > 0 && std::isfinite(d)) return significant(d);
    // Zero reads "0" here, without reaching the logarithm.
    return fixed(d, 0);
}

std::string fmt_fixed(double x, int digits) {
    return fixed(x, digits);
}

}  // namespace tandrel
