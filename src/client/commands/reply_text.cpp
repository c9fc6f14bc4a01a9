/*
 * Trims and parses reply texts. trim_white_space strips whole White_Space encodings from both
 * ends, and the two parsers slice the reply into trimmed pieces.
 */
#include "client/commands/reply_text.hpp"

#include <array>

namespace corvane {

namespace {

// UTF-8 encodings of the White_Space code points. Replies are valid UTF-8, so matching whole
// encodings at either end never splits a character.
constexpr std::array<std::string_view, 25> WHITE_SPACE = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

constexpr std::string_view IS_MARK = "is ";

// Gives the byte length of the first encoding that at_end accepts, or 0 when none matches.
template <class AtEnd>
std::size_t white_space_length(AtEnd at_end) {
  for (const std::string_view space : WHITE_SPACE) {
    if (at_end(space)) return space.size();
  }
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  const auto at_start = [&text](std::string_view space) { return text.starts_with(space); };
  const auto at_finish = [&text](std::string_view space) { return text.ends_with(space); };
  while (const std::size_t n = white_space_length(at_start)) text.remove_prefix(n);
  while (const std::size_t n = white_space_length(at_finish)) text.remove_suffix(n);
  return text;
}

std::vector<std::string> parse_target_list(std::string_view reply) {
  std::vector<std::string> targets;
  // E.g. "A\r\n\nB" yields "A" and "B": the empty middle line is dropped.
  while (!reply.empty()) {
    const std::size_t end = reply.find('\n');
    // Trimming also takes the carriage return of a CR LF.
    const std::string_view line = trim_white_space(reply.substr(0, end));
    if (!line.empty()) targets.emplace_back(line);
    // A last line without LF is taken and ends the loop; a final LF leaves reply empty, which ends
    // it too.
    if (end == reply.npos) break;
    reply.remove_prefix(end + 1);
  }
  return targets;
}

std::string_view extract_device_id(std::string_view reply) {
  const std::size_t first = reply.find(IS_MARK);
  // With no "is " mark, the whole trimmed reply is taken as the id.
  if (first == reply.npos) return trim_white_space(reply);
  std::string_view rest = reply.substr(first + IS_MARK.size());
  // E.g. "device is ABC is ready" gives "ABC"; with no second mark, everything after the first is
  // trimmed and returned.
  return trim_white_space(rest.substr(0, rest.find(IS_MARK)));
}

}  // namespace corvane
