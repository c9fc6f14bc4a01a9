#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "client/file_transfer_options.hpp"

namespace corvane {

enum class TransferDirection { send, recv };

/// "cvlog" alone when args is absent; "cvlog " + args otherwise, also when args is empty.
std::string cvlog_command(std::optional<std::string_view> args);

/// "install " + "-r" / "-s" as set + the packages joined by one blank.
std::string install_command(std::span<const std::string> packages, bool replace, bool shared);

/// "uninstall " + "-k" / "-s" as set + package.
std::string uninstall_command(std::string_view package, bool keep_data, bool shared);

/// "file send " or "file recv " + option words + the device path on the side the direction names.
std::string file_transfer_command(TransferDirection direction, std::string_view local_path,
                                  std::string_view remote_path, FileTransferOptions options);

}  // namespace corvane
