#include "client/utf8.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {
namespace {

using namespace std::string_literals;

const std::string kReplacement = "\xEF\xBF\xBD";

// Hex escapes are greedy: a hex letter that follows one is appended as a string of its own.

std::string hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char byte : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
  }
  return out;
}

TEST(utf8_test, valid_input_has_no_error) {
  const std::vector<std::string> cases = {
      ""s,
      "plain ascii"s,
      "a\0b"s,
      "\x7F"s,
      "\xC2\x80"s,          // U+0080, smallest two-byte value
      "\xDF\xBF"s,          // U+07FF
      "\xE0\xA0\x80"s,      // U+0800, smallest three-byte value
      "\xED\x9F\xBF"s,      // U+D7FF, just below the surrogates
      "\xEE\x80\x80"s,      // U+E000, just above them
      "\xEF\xBF\xBF"s,      // U+FFFF
      "\xF0\x90\x80\x80"s,  // U+10000, smallest four-byte value
      "\xF4\x8F\xBF\xBF"s,  // U+10FFFF, the largest
      "\xE4\xB8\xAD\xF0\x9F\x98\x80x"s,
  };
  for (const auto& bytes : cases) {
    SCOPED_TRACE(hex(bytes));
    EXPECT_EQ(find_utf8_error(bytes), std::nullopt);
    const auto decoded = decode_utf8(bytes);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
    EXPECT_EQ(*decoded, bytes);
    EXPECT_EQ(decode_utf8_lossy(bytes), bytes);
  }
}

TEST(utf8_test, invalid_input_reports_valid_prefix_and_sequence_length) {
  struct Case {
    std::string bytes;
    std::size_t valid_up_to;
    std::optional<std::uint8_t> error_len;  // none: ends inside a sequence that could complete
  };
  const std::vector<Case> cases = {
      {"ab\xFF"s, 2, 1},
      {"ab\xE4\xB8"s, 2, std::nullopt},
      {"\xE4\xB8"s + "a", 0, 2},
      // Bytes that can never begin a sequence.
      {"\x80"s, 0, 1},
      {"a\xBF"s, 1, 1},
      {"\xFE"s, 0, 1},
      {"\xF8\x88\x80\x80\x80"s, 0, 1},
      // Overlong forms: the lead byte alone is the bad sequence.
      {"\xC0\x80"s, 0, 1},
      {"\xC1\xBF"s, 0, 1},
      {"\xE0\x80\x80"s, 0, 1},
      {"\xE0\x9F\xBF"s, 0, 1},
      {"\xF0\x80\x80\x80"s, 0, 1},
      {"\xF0\x8F\xBF\xBF"s, 0, 1},
      // Surrogates and values above U+10FFFF.
      {"\xED\xA0\x80"s, 0, 1},
      {"\xED\xBF\xBF"s, 0, 1},
      {"\xF4\x90\x80\x80"s, 0, 1},
      {"\xF5\x80\x80\x80"s, 0, 1},
      {"\xF7\xBF\xBF\xBF"s, 0, 1},
      // Truncated at the end, with a start that could still become valid.
      {"\xC2"s, 0, std::nullopt},
      {"\xE0"s, 0, std::nullopt},
      {"\xE0\xA0"s, 0, std::nullopt},
      {"\xF0\x9F"s, 0, std::nullopt},
      {"x\xF0\x9F\x98"s, 1, std::nullopt},
      {"\xE4\xB8\xAD\xF4\x8F\xBF"s, 3, std::nullopt},
      // Truncated at the end, but already impossible: not "incomplete".
      {"\xE0\x80"s, 0, 1},
      {"\xED\xA0"s, 0, 1},
      {"\xF0\x80"s, 0, 1},
      {"\xF4\x90"s, 0, 1},
      // A sequence broken off by a byte that cannot continue it.
      {"\xC2"s + "a", 0, 1},
      {"\xE4"s + "a\x80", 0, 1},
      {"\xF0\x9F"s + "a", 0, 2},
      {"\xF0\x9F\x98"s + "a", 0, 3},
      {"\xE4\xB8\xE4\xB8\xAD"s, 0, 2},
      {"\xF0\x9F\x98\xF0\x9F\x98\x80"s, 0, 3},
      {"\xE4\xB8\xAD\xC2\xC2\x80"s, 3, 1},
      {"a\0\xE4\xB8\0"s, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex(c.bytes));
    const auto failure = find_utf8_error(c.bytes);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->valid_up_to, c.valid_up_to);
    EXPECT_EQ(failure->error_len, c.error_len);

    const auto decoded = decode_utf8(c.bytes);
    ASSERT_FALSE(decoded.has_value());
    const auto* error = decoded.error().get<CorvaneError::Utf8>();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->bytes, c.bytes);
    EXPECT_EQ(error->valid_up_to, c.valid_up_to);
    EXPECT_EQ(error->error_len, c.error_len);
  }
}

TEST(utf8_test, ascii_runs_of_every_length_and_alignment_find_the_same_error) {
  // ASCII runs are checked a word at a time: put each case behind runs that end at, before and
  // after word and block boundaries, at every alignment of the first byte.
  struct Case {
    std::string tail;
    std::optional<std::size_t> valid_in_tail;  // none: the whole text is valid
    std::optional<std::uint8_t> error_len;
  };
  const std::vector<Case> cases = {
      {"", std::nullopt, std::nullopt},
      {"\xE4\xB8\xAD" + std::string(40, 'z'), std::nullopt, std::nullopt},
      {"\xFF", 0, 1},
      {"\x80" + std::string(40, 'z'), 0, 1},
      {"z\xE4\xB8", 1, std::nullopt},
      {"\xF0\x9F\x98" + std::string("a"), 0, 3},
      {std::string(33, 'z') + "\xC0\x80", 33, 1},
  };
  const std::vector<std::pair<std::string, std::optional<Utf8Failure> (*)(std::string_view)>>
      checkers = {{"4-byte words", &find_utf8_error_by_words<std::uint32_t>},
                  {"8-byte words", &find_utf8_error_by_words<std::uint64_t>}};
  for (const auto& [width, find_error] : checkers) {
    SCOPED_TRACE(width);
    for (std::size_t run = 0; run <= 40; ++run) {
      for (std::size_t offset = 0; offset < 8; ++offset) {
        for (const auto& c : cases) {
          const std::string buffer = std::string(offset, '#') + std::string(run, 'a') + c.tail;
          const std::string_view bytes = std::string_view(buffer).substr(offset);
          SCOPED_TRACE("run " + std::to_string(run) + ", offset " + std::to_string(offset) +
                       ", tail " + hex(c.tail));
          const auto failure = find_error(bytes);
          if (!c.valid_in_tail) {
            EXPECT_EQ(failure, std::nullopt);
            continue;
          }
          ASSERT_TRUE(failure.has_value());
          EXPECT_EQ(failure->valid_up_to, run + *c.valid_in_tail);
          EXPECT_EQ(failure->error_len, c.error_len);
        }
      }
    }
  }
}

TEST(utf8_test, decoding_errors_display_index_and_length) {
  struct Case {
    std::string bytes;
    std::string display;
  };
  const std::vector<Case> cases = {
      {"ab\xFF"s, "UTF-8 error: invalid utf-8 sequence of 1 bytes from index 2"},
      {"ab\xE4\xB8"s, "UTF-8 error: incomplete utf-8 byte sequence from index 2"},
      {"\xE4\xB8"s + "a", "UTF-8 error: invalid utf-8 sequence of 2 bytes from index 0"},
      {"0123456789\xF0\x9F\x98"s + "a",
       "UTF-8 error: invalid utf-8 sequence of 3 bytes from index 10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex(c.bytes));
    const auto decoded = decode_utf8(c.bytes);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().to_string(), c.display);
  }
}

TEST(utf8_test, lossy_decoding_replaces_each_maximal_subpart_once) {
  const std::string& r = kReplacement;
  struct Case {
    std::string bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"\xFF"s, r},
      {"\xFF\xFE"s, r + r},
      {"\xE4\xB8"s + "a", r + "a"},
      {"\xF0\x9F"s, r},
      {"ab\xE4\xB8"s, "ab" + r},
      {"\xF0\x9F\x98\xF0\x9F\x98\x80"s, r + "\xF0\x9F\x98\x80"},
      {"\xE4\xB8\xE4\xB8\xAD"s, r + "\xE4\xB8\xAD"},
      // Impossible second bytes: every byte is a subpart of its own.
      {"\xC0\xAF"s, r + r},
      {"\xE0\x80\x80"s, r + r + r},
      {"\xE0\x80"s, r + r},
      {"\xED\xA0\x80"s, r + r + r},
      {"\xF4\x90\x80\x80"s, r + r + r + r},
      {"\x80\x80\x80"s, r + r + r},
      {"a\x80"s + "b\xE4\xB8\xAD" + "c\xF0\x9F", "a" + r + "b\xE4\xB8\xAD" + "c" + r},
      {"\xC2\0"s, r + "\0"s},
      // A replacement character already in the input is left alone.
      {r + "\xFF" + r, r + r + r},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex(c.bytes));
    EXPECT_EQ(decode_utf8_lossy(c.bytes), c.text);
  }
}

}  // namespace
}  // namespace corvane
