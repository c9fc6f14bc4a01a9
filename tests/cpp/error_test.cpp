/*
 * Checks CorvaneError in four ways: the display text of each variant, the fixed position of each
 * alternative in its variant, the appending form of to_string, and when IoError keeps an OS error
 * number.
 */
#include "client/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace corvane {
namespace {

// OS errors show the system message and then the number, 111 being the Linux value of
// ECONNREFUSED. Banner bytes print as unsigned decimals in brackets. Utf8 takes the bytes, the
// index of the bad sequence and its length; with no length the text calls the sequence incomplete.
// Index 4294967295 prints in full, with no wrap.
TEST(error_test, every_variant_has_its_display_text) {
  struct Case {
    CorvaneError error;
    std::string display;
  };
  const std::vector<Case> cases = {
      {CorvaneError::os(ECONNREFUSED), "I/O error: Connection refused (os error 111)"},
      {CorvaneError::io_message("early eof"), "I/O error: early eof"},
      {CorvaneError::io_message("write zero"), "I/O error: write zero"},
      {CorvaneError::protocol("Invalid file path"), "Protocol error: Invalid file path"},
      {CorvaneError::HandshakeFailed{"bad key"}, "Handshake failed: bad key"},
      {CorvaneError::NotConnected{}, "Not connected to Corvane server"},
      {CorvaneError::InvalidBanner{{67, 82, 86, 78, 32, 68, 67, 88, 0, 0, 0, 0}},
       "Invalid banner: expected 'CRVN DCN', got [67, 82, 86, 78, 32, 68, 67, 88, 0, 0, 0, 0]"},
      // Bytes are unsigned: 255 must not come out as -1.
      {CorvaneError::InvalidBanner{{255, 128, 10}},
       "Invalid banner: expected 'CRVN DCN', got [255, 128, 10]"},
      {CorvaneError::InvalidBanner{{}}, "Invalid banner: expected 'CRVN DCN', got []"},
      {CorvaneError::Buffer{"Data too long"}, "Buffer error: Data too long"},
      {CorvaneError::CommandFailed{"[Fail]"}, "Command failed: [Fail]"},
      {CorvaneError::Timeout{}, "Operation timed out"},
      {CorvaneError::DeviceNotFound{"emulator-1"}, "Device not found: emulator-1"},
      {CorvaneError::Utf8{"ab\xFF", 2, 1},
       "UTF-8 error: invalid utf-8 sequence of 1 bytes from index 2"},
      {CorvaneError::Utf8{"ab\xE4\xB8", 2, std::nullopt},
       "UTF-8 error: incomplete utf-8 byte sequence from index 2"},
      {CorvaneError::Utf8{"", 4294967295u, 3},
       "UTF-8 error: invalid utf-8 sequence of 3 bytes from index 4294967295"},
      // Payloads are shown as they stand: no quotes, no trimming.
      {CorvaneError::protocol(""), "Protocol error: "},
      {CorvaneError::protocol(" a\n"), "Protocol error:  a\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_EQ(c.error.to_string(), c.display);
  }
}

// Code that switches on index() depends on these positions, so moving an alternative within the
// variant breaks this test.
TEST(error_test, variant_order_is_fixed) {
  EXPECT_EQ(CorvaneError::os(1).value().index(), 0u);
  EXPECT_EQ(CorvaneError::protocol("").value().index(), 1u);
  EXPECT_EQ(CorvaneError(CorvaneError::HandshakeFailed{}).value().index(), 2u);
  EXPECT_EQ(CorvaneError(CorvaneError::NotConnected{}).value().index(), 3u);
  EXPECT_EQ(CorvaneError(CorvaneError::InvalidBanner{}).value().index(), 4u);
  EXPECT_EQ(CorvaneError(CorvaneError::Buffer{}).value().index(), 5u);
  EXPECT_EQ(CorvaneError(CorvaneError::CommandFailed{}).value().index(), 6u);
  EXPECT_EQ(CorvaneError(CorvaneError::Timeout{}).value().index(), 7u);
  EXPECT_EQ(CorvaneError(CorvaneError::DeviceNotFound{}).value().index(), 8u);
  EXPECT_EQ(CorvaneError(CorvaneError::Utf8{"", 0, std::nullopt}).value().index(), 9u);
}

// The overload taking a string appends to it and neither clears it nor adds a separator, so two
// calls run together.
TEST(error_test, to_string_appends_to_what_is_there) {
  std::string out = "prefix|";
  CorvaneError(CorvaneError::Timeout{}).to_string(out);
  CorvaneError::os(ECONNREFUSED).to_string(out);
  EXPECT_EQ(out, "prefix|Operation timed outI/O error: Connection refused (os error 111)");
}

// os_error gives 0 for an error built from a message alone. The from_os text adds "(os error N)"
// after the system message.
TEST(error_test, io_error_keeps_the_os_number_only_when_it_has_one) {
  EXPECT_EQ(IoError::from_os(ECONNRESET).os_error(), ECONNRESET);
  EXPECT_EQ(IoError::from_os(ECONNRESET).to_string(), "Connection reset by peer (os error 104)");
  EXPECT_EQ(IoError::with_message("invalid socket address").os_error(), 0);
  EXPECT_EQ(IoError::with_message("invalid socket address").to_string(), "invalid socket address");
}

}  // namespace
}  // namespace corvane
