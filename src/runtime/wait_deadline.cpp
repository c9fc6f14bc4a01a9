#include "runtime/wait_deadline.hpp"

namespace corvane {

WaitDeadline::Scope::Scope(asio::execution_context& context, Clock::time_point deadline)
    : owner_(asio::use_service<WaitDeadline>(context)) {
  owner_.deadline_ = deadline;
}

WaitDeadline::Scope::~Scope() {
  owner_.deadline_.reset();
  // The operation that was bound may be gone: nothing may reach it through the slot later.
  owner_.signal_.slot().clear();
}

void WaitDeadline::expire() {
  deadline_.reset();
  signal_.emit(asio::cancellation_type::terminal);
}

}  // namespace corvane
