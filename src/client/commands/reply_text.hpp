#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

/// Strips the Unicode White_Space code points (all 25, not only ASCII blanks) from both ends.
std::string_view trim_white_space(std::string_view text);

/// The device ids of a "list targets" reply: its lines, trimmed, without the blank ones.
std::vector<std::string> parse_target_list(std::string_view reply);

/// The piece of a "wait" reply between the first "is " and the next one, trimmed; the whole
/// reply trimmed when it holds none.
std::string_view extract_device_id(std::string_view reply);

}  // namespace corvane
