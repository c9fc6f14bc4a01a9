#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace corvane {

/// The words whose flag is set, in the given order, joined by one blank.
std::string option_words(std::initializer_list<std::pair<bool, std::string_view>> words);

}  // namespace corvane
