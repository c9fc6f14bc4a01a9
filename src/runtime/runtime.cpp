#include "runtime/runtime.hpp"

#include <asio/steady_timer.hpp>
#include <asio/system_error.hpp>

#include "runtime/resolver_pool.hpp"

namespace corvane {

namespace {
thread_local bool inside_runtime = false;
}

Runtime::Runtime() : context_(1), loop_(asio::use_service<LoopThread>(context_)) {}

Result<std::unique_ptr<Runtime>> Runtime::create() {
  try {
    std::unique_ptr<Runtime> runtime(new Runtime());
    // Asio makes its epoll instance and eventfd on first use; make them now, so that a
    // refusal is this error and not a failure in the middle of an operation.
    asio::steady_timer(runtime->context_);
    return runtime;
  } catch (const asio::system_error& error) {
    return fail(CorvaneError::os(error.code().value()));
  }
}

Runtime::~Runtime() { shutdown(); }

Runtime::Entered::Entered() {
  if (inside_runtime) {
    throw InternalFailure(
        "Cannot start a runtime from within a runtime. This happens because a function "
        "attempted to block the current thread while the thread is being used to drive "
        "asynchronous tasks.");
  }
  inside_runtime = true;
}

Runtime::Entered::~Entered() { inside_runtime = false; }

void Runtime::run_until(const bool& done) {
  context_.restart();
  // Each run_one waits in epoll for the next socket event or the earliest timer of this run
  // time, whichever comes first. The operation's own work keeps it from running out while the
  // operation lasts, so 0 means the run time was stopped.
  while (!done) {
    if (context_.run_one() == 0) {
      throw InternalFailure("the run time was stopped before the operation completed");
    }
  }
}

void Runtime::end_abandoned(const bool& done) noexcept {
  if (done) return;
  // Cancelled, each wait of the operation ends at once; the operation returns or throws at its
  // next step. Meanwhile a further failure of the loop is dropped (the first one is reported),
  // and a further stop is undone: the operation must end before the call does.
  cancel_.emit(asio::cancellation_type::terminal);
  for (;;) {
    context_.restart();
    bool ran = false;
    try {
      while (!done && context_.run_one() != 0) ran = true;
    } catch (...) {
      ran = true;
    }
    // Nothing to run at all: no work is left that could resume the operation.
    if (done || !ran) return;
  }
}

void Runtime::shutdown() {
  context_.stop();
  // Made if need be, so that a lookup after this one ends at once, also in a run time that
  // has made none before.
  asio::use_service<ResolverPool>(context_).shutdown();
}

}  // namespace corvane
