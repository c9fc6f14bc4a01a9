#pragma once

#include <chrono>
#include <optional>

namespace corvane::protocol {

/// No deadline means the wait lasts as long as the peer takes.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

}  // namespace corvane::protocol
