// Short texts for ages, amounts, durations, counts, hashrates and
// difficulties, so a value reads the same on every screen.
#pragma once

#include <cstdint>
#include <string>

namespace tandrel {

// "59s", "1m", "23h", "2d": whole units, cut towards zero.
std::string fmt_ago(std::uint64_t seconds);
// "—" for nothing, "1200 sats" below 0.0001 BTC, else "1.50000 BTC".
std::string fmt_btc(double btc);
// "—" for no time; else one decimal in yr, d, h or min, or whole seconds.
std::string fmt_dur(double seconds);
// "1.5G", "2.5M", "1.5K" or the whole number.
std::string fmt_num(double count);
// A rate given in TH/s, scaled to EH/s ... KH/s; "—" when not positive.
std::string fmt_ths(double ths);
// "1.50T", "1.00K", "999.00"; below 1 three significant digits ("0.5",
// "0.0034"), so a fraction never reads as 0; "—" when not positive.
std::string fmt_diff(double difficulty);
// A pool's share difficulty, the one text of it on every screen and in the
// log: three significant digits, the whole number from 100 up, no trailing
// zeros ("0.001", "0.5", "1.5", "16384"), so a fraction never reads as 0;
// "0" before the first.
std::string fmt_share_diff(double difficulty);
// Fixed-point with `digits` decimals; "NaN", "inf" or "-inf" for a value
// that is not finite.
std::string fmt_fixed(double x, int digits);
// Decimals of a wallet balance in BTC: every satoshi.
inline constexpr int kBalanceDigits = 8;

}  // namespace tandrel
