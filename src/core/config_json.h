// The text of config.json: the exact layout it is written in and the rules
// it is read by. No files here; config.cpp does those.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/config.h"

namespace tandrel {

// The whole file, or nothing when some text of the record is not valid
// UTF-8: such a file would not read back, so the previous one is better kept.
std::optional<std::string> config_to_json(const Config& config);

// The record, or nothing when anything at all is wrong with the text.
std::optional<Config> config_from_json(const std::string& text);

}  // namespace tandrel
