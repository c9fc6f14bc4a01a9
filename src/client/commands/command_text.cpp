/*
 * Builds the command texts sent to the server: a head word, then option words through
 * with_options, then the operands separated by single blanks.
 */
#include "client/commands/command_text.hpp"

#include "client/option_words.hpp"

namespace corvane {

namespace {

// The head ends in a blank; option words, when any, get one blank after them, so no double
// blank arises when there are none.
std::string with_options(std::string_view head, std::string_view options) {
  std::string command(head);
  if (!options.empty()) {
    command += options;
    command += ' ';
  }
  return command;
}

}  // namespace

std::string cvlog_command(std::optional<std::string_view> args) {
  if (!args) return "cvlog";
  return "cvlog " + std::string(*args);
}

std::string install_command(std::span<const std::string> packages, bool replace, bool shared) {
  // E.g. replace set, shared not, packages {"a", "b"} gives "install -r a b"; with no packages the
  // text ends in the head's blank.
  std::string command = with_options("install ", option_words({{replace, "-r"}, {shared, "-s"}}));
  for (std::size_t i = 0; i < packages.size(); ++i) {
    if (i > 0) command += ' ';
    command += packages[i];
  }
  return command;
}

std::string uninstall_command(std::string_view package, bool keep_data, bool shared) {
  return with_options("uninstall ", option_words({{keep_data, "-k"}, {shared, "-s"}})) +
         std::string(package);
}

std::string file_transfer_command(TransferDirection direction, std::string_view local_path,
                                  std::string_view remote_path, FileTransferOptions options) {
  const bool send = direction == TransferDirection::send;
  std::string command = with_options(send ? "file send " : "file recv ", options.to_flags());
  // Operands go source first: send gives local then remote, recv gives remote then local.
  command += send ? local_path : remote_path;
  command += ' ';
  command += send ? remote_path : local_path;
  return command;
}

}  // namespace corvane
