#pragma once

#include <chrono>
#include <optional>

namespace corvane::protocol {

/// No deadline means the wait lasts as long as the peer takes.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

/// True once a deadline that there is has come.
inline bool passed(const Deadline& deadline) {
  return deadline && std::chrono::steady_clock::now() >= *deadline;
}

}  // namespace corvane::protocol
