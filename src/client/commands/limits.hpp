#pragma once

#include <array>
#include <chrono>
#include <string_view>

namespace corvane {

// Each limit bounds one wait for one reply, never a whole operation.
inline constexpr auto SHELL_READ_TIMEOUT = std::chrono::seconds(5);
inline constexpr auto SHELL_DRAIN_TIMEOUT = std::chrono::milliseconds(100);
inline constexpr auto CVLOG_READ_TIMEOUT = std::chrono::seconds(5);
inline constexpr auto INSTALL_READ_TIMEOUT = std::chrono::seconds(30);
inline constexpr auto FILE_TRANSFER_READ_TIMEOUT = std::chrono::seconds(60);

/// A reply holding one of these (case-sensitive, in that reply alone) ends the read loop.
inline constexpr std::array<std::string_view, 4> INSTALL_END_MARKERS = {"Success", "success",
                                                                        "Fail", "fail"};
inline constexpr std::array<std::string_view, 4> TRANSFER_END_MARKERS = {
    "FileTransfer finish", "Transfer finish", "[Fail]", "fail"};

}  // namespace corvane
