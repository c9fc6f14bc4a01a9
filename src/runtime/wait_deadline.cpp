#include "runtime/wait_deadline.hpp"

#include <cassert>

namespace corvane {

WaitDeadline::Scope::Scope(asio::execution_context& context, Clock::time_point deadline)
    : owner_(asio::use_service<WaitDeadline>(context)) {
  // A second scope would overwrite the first one's deadline and clear its slot on the way out.
  assert(!owner_.deadline_ && "one bounded wait at a time on a run time");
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
