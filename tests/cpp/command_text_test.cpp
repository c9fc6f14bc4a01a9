#include "client/commands/command_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

TEST(command_text_test, cvlog_tells_absent_from_empty_arguments) {
  EXPECT_EQ(cvlog_command(std::nullopt), "cvlog");
  EXPECT_EQ(cvlog_command(""), "cvlog ");
  EXPECT_EQ(cvlog_command("-t MyTag"), "cvlog -t MyTag");
}

TEST(command_text_test, package_commands_for_every_flag_combination) {
  struct Case {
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
  EXPECT_EQ(install_command({}, false, false), "install ");
  EXPECT_EQ(install_command({}, true, false), "install -r ");
  const std::vector<std::string> odd = {"with blank.hap", "", "\"q\""};
  EXPECT_EQ(install_command(odd, false, true), "install -s with blank.hap  \"q\"");
  EXPECT_EQ(uninstall_command("", false, false), "uninstall ");
  EXPECT_EQ(uninstall_command("com.a b", true, true), "uninstall -k -s com.a b");
}

TEST(command_text_test, file_transfer_words_follow_the_flag_record_order) {
  struct Case {
    FileTransferOptions options;
    std::string send;
  };
  const std::vector<Case> cases = {
      {{}, "file send l r"},
      {{.hold_timestamp = true}, "file send -a l r"},
      {{.sync_mode = true}, "file send -sync l r"},
      {{.compress = true}, "file send -z l r"},
      {{.mode_sync = true}, "file send -m l r"},
      {{.flag_b = true}, "file send -b l r"},
      {{.sync_mode = true, .compress = true}, "file send -sync -z l r"},
      {{true, true, true, true, true}, "file send -a -sync -z -m -b l r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.send);
    EXPECT_EQ(file_transfer_command(TransferDirection::send, "l", "r", c.options), c.send);
    // Receiving names the device path first.
    std::string recv = c.send;
    recv.replace(5, 4, "recv");
    recv.replace(recv.size() - 3, 3, "r l");
    EXPECT_EQ(file_transfer_command(TransferDirection::recv, "l", "r", c.options), recv);
  }
}

TEST(command_text_test, file_transfer_options_sit_between_head_and_paths) {
  for (unsigned mask = 0; mask < 32; ++mask) {
    const FileTransferOptions options{.hold_timestamp = (mask & 1) != 0,
                                      .sync_mode = (mask & 2) != 0,
                                      .compress = (mask & 4) != 0,
                                      .mode_sync = (mask & 8) != 0,
                                      .flag_b = (mask & 16) != 0};
    const std::string words = mask == 0 ? "" : options.to_flags() + " ";
    EXPECT_EQ(file_transfer_command(TransferDirection::send, "/a b", "c", options),
              "file send " + words + "/a b c");
    EXPECT_EQ(file_transfer_command(TransferDirection::recv, "/a b", "c", options),
              "file recv " + words + "c /a b");
  }
}

}  // namespace
}  // namespace corvane
