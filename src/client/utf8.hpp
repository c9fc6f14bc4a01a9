#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/error.hpp"

namespace corvane {

/// Where strict UTF-8 decoding stops: the valid prefix length and the length of the bad
/// sequence (1 to 3), or no length when the input ends inside a sequence that could complete.
struct Utf8Failure {
  std::size_t valid_up_to;
  std::optional<std::uint8_t> error_len;
};

/// Strict RFC 3629 check: overlong forms, surrogates and values above U+10FFFF are invalid.
std::optional<Utf8Failure> find_utf8_error(std::string_view bytes);

/// The same check with ASCII runs skipped `Word` bytes at a time. Made for std::uint32_t and
/// std::uint64_t, so that both widths are tested on any host, whichever one the target uses.
template <class Word>
std::optional<Utf8Failure> find_utf8_error_by_words(std::string_view bytes);

/// Every byte below 0x80, found by the check's own word-at-a-time skip.
bool is_ascii(std::string_view bytes);

/// The Utf8 error, carrying the bytes, when they are not valid UTF-8.
std::optional<CorvaneError> utf8_error(std::string_view bytes);

/// Takes the bytes over as text when they are valid UTF-8.
Result<std::string> decode_utf8(std::string bytes);

/// Never fails: each maximal invalid subpart becomes one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace corvane
