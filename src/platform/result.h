// What a step that can fail gives back to a caller in another room: its value,
// or the reason it failed, worded for the user who will read it. The one error
// form of the program, from the OS layer up; nothing throws across the rooms.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace platform {

template <class T = std::monostate>
struct Result {
    std::optional<T> value;  // present when the step succeeded
    std::string error;       // why not, otherwise

    bool ok() const { return value.has_value(); }

    static Result done(T v = T{}) { return Result{std::move(v), {}}; }
    static Result failed(std::string why) { return Result{std::nullopt, std::move(why)}; }
};

}  // namespace platform

// The miner's rooms above the OS layer name it as their own.
namespace tandrel {
using platform::Result;
}  // namespace tandrel
