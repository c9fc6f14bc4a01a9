/*
 * Joins the words of the set flags in list order; {-a set, -sync unset, -z set} gives "-a -z".
 */
#include "client/option_words.hpp"

namespace corvane {

std::string option_words(std::initializer_list<std::pair<bool, std::string_view>> words) {
  std::string out;
  for (const auto& [set, word] : words) {
    if (!set) continue;
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

}  // namespace corvane
