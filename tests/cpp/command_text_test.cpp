/*
 * Checks the exact command strings the builders return, blanks and flag order included, so a
 * change of spacing, flag order or argument order fails here. It covers the cvlog arguments,
 * install and uninstall flags with their package lists, and the file transfer flags with their
 * paths.
 */
#include "client/commands/command_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

// An absent argument gives the bare word, while an empty one still adds the separating blank, so
// "cvlog" and "cvlog " must stay different.
TEST(command_text_test, cvlog_tells_absent_from_empty_arguments) {
  EXPECT_EQ(cvlog_command(std::nullopt), "cvlog");
  EXPECT_EQ(cvlog_command(""), "cvlog ");
  EXPECT_EQ(cvlog_command("-t MyTag"), "cvlog -t MyTag");
}

TEST(command_text_test, package_commands_for_every_flag_combination) {
  struct Case {
    // One boolean drives -r for install and -k for uninstall, and that flag always comes before
    // -s; for example {true, true} gives "install -r -s a b".
    bool first;  // replace for install, keep_data for uninstall
    bool shared;
    std::string install;
    std::string uninstall;
  };
  const std::vector<Case> cases = {
      {false, false, "install a b", "uninstall p"},
      {true, false, "install -r a b", "uninstall -k p"},
      {false, true, "install -s a b", "uninstall -s p"},
      {true, true, "install -r -s a b", "uninstall -k -s p"},
  };
  const std::vector<std::string> packages = {"a", "b"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.install);
    EXPECT_EQ(install_command(packages, c.first, c.shared), c.install);
    EXPECT_EQ(uninstall_command("p", c.first, c.shared), c.uninstall);
  }
}

TEST(command_text_test, package_texts_go_in_unchanged) {
  // Package texts are joined by single blanks with no quoting or escaping: an empty list leaves
  // the trailing blank, and the empty middle entry of odd yields two blanks in a row.
  EXPECT_EQ(install_command({}, false, false), "install ");
  EXPECT_EQ(install_command({}, true, false), "install -r ");
  const std::vector<std::string> odd = {"with blank.hap", "", "\"q\""};
  EXPECT_EQ(install_command(odd, false, true), "install -s with blank.hap  \"q\"");
  EXPECT_EQ(uninstall_command("", false, false), "uninstall ");
  EXPECT_EQ(uninstall_command("com.a b", true, true), "uninstall -k -s com.a b");
}

// Receiving names the device path first; the words sit between the head and the paths.
TEST(command_text_test, file_transfer_words_follow_the_flag_record_order) {
  struct Case {
    FileTransferOptions options;
    std::string send;
    std::string recv;
  };
  // The flags come out in the fixed order -a, -sync, -z, -m, -b, whichever fields are set. Send
  // puts "/a b" before "c" and recv puts "c" first. The last case sets all five fields by
  // position, so it also depends on the field order of FileTransferOptions.
  const std::vector<Case> cases = {
      {{}, "file send /a b c", "file recv c /a b"},
      {{.hold_timestamp = true}, "file send -a /a b c", "file recv -a c /a b"},
      {{.sync_mode = true}, "file send -sync /a b c", "file recv -sync c /a b"},
      {{.compress = true}, "file send -z /a b c", "file recv -z c /a b"},
      {{.mode_sync = true}, "file send -m /a b c", "file recv -m c /a b"},
      {{.flag_b = true}, "file send -b /a b c", "file recv -b c /a b"},
      {{.sync_mode = true, .compress = true}, "file send -sync -z /a b c",
       "file recv -sync -z c /a b"},
      {{.hold_timestamp = true, .flag_b = true}, "file send -a -b /a b c",
       "file recv -a -b c /a b"},
      {{.compress = true, .mode_sync = true, .flag_b = true}, "file send -z -m -b /a b c",
       "file recv -z -m -b c /a b"},
      {{.hold_timestamp = true, .sync_mode = true, .mode_sync = true},
       "file send -a -sync -m /a b c", "file recv -a -sync -m c /a b"},
      {{true, true, true, true, true}, "file send -a -sync -z -m -b /a b c",
       "file recv -a -sync -z -m -b c /a b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.send);
    EXPECT_EQ(file_transfer_command(TransferDirection::send, "/a b", "c", c.options), c.send);
    EXPECT_EQ(file_transfer_command(TransferDirection::recv, "/a b", "c", c.options), c.recv);
  }
}

}  // namespace
}  // namespace corvane
