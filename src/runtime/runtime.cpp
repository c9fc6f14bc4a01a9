#include "runtime/runtime.hpp"

#include <asio/steady_timer.hpp>
#include <asio/system_error.hpp>

#include "runtime/resolver_pool.hpp"

namespace corvane {

namespace {
thread_local bool inside_runtime = false;
}

Runtime::Runtime()
    : context_(1),
      scheduler_(asio::use_service<asio::detail::scheduler>(context_)) {
  start_thread_.private_outstanding_work = 0;
}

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

Runtime::InsideLoop::InsideLoop(Runtime& runtime) : runtime_(runtime) {
  mark_.emplace(static_cast<asio::detail::thread_context*>(&runtime.scheduler_),
                static_cast<asio::detail::thread_info_base&>(runtime.start_thread_));
}

Runtime::InsideLoop::~InsideLoop() {
  mark_.reset();
  auto& start = runtime_.start_thread_;
  if (!start.private_op_queue.empty() || start.private_outstanding_work != 0) {
    runtime_.scheduler_.post_immediate_completions(
        static_cast<std::size_t>(start.private_outstanding_work), start.private_op_queue, false);
    start.private_outstanding_work = 0;
  }
}

void Runtime::run_until(const bool& done) {
  context_.restart();
  // Each run_one waits in epoll for the next socket event or the earliest timer of this run
  // time, whichever comes first.
  while (!done) {
    if (context_.run_one() == 0) {
      throw InternalFailure("the run time ran out of work before the operation completed");
    }
  }
}

void Runtime::shutdown() {
  context_.stop();
  if (asio::has_service<ResolverPool>(context_)) {
    asio::use_service<ResolverPool>(context_).shutdown();
  }
}

}  // namespace corvane
