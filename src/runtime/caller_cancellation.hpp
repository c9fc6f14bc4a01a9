#pragma once

#include <asio/cancellation_state.hpp>
#include <asio/cancellation_type.hpp>

namespace corvane {

/// True once the caller's cancellation has reached the operation's coroutine (through its
/// state's filter: terminal only, unless the caller has set another). From then on Asio throws
/// it at the next co_await of any coroutine or operation, so a wait that sees it ends the
/// operation with ECANCELED at once, and every step returns that error without awaiting more.
inline bool caller_has_cancelled(const asio::cancellation_state& state) {
  return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace corvane
