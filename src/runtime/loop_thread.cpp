/*
 * Keeps one scheduler thread state for the run time's whole life. A Scope marks the thread as
 * inside the scheduler's loop with that state, and when the Scope ends it hands whatever was
 * queued there back to the scheduler.
 */
#include "runtime/loop_thread.hpp"

namespace corvane {

LoopThread::LoopThread(asio::execution_context& context)
    : service(context), scheduler_(asio::use_service<asio::detail::scheduler>(context)) {
  thread_.private_outstanding_work = 0;
}

LoopThread::Scope::Scope(LoopThread& loop) : loop_(loop) {
  mark_.emplace(static_cast<asio::detail::thread_context*>(&loop.scheduler_),
                static_cast<asio::detail::thread_info_base&>(loop.thread_));
}

LoopThread::Scope::~Scope() {
  // Unmarked first, so that the hand-over below reaches the enclosing run_one's state, if there is
  // one, and not this one.
  mark_.reset();
  auto& thread = loop_.thread_;
  if (!thread.private_op_queue.empty() || thread.private_outstanding_work != 0) {
    // Inside a run_one, this hands them to that call's own state.
    loop_.scheduler_.post_immediate_completions(
        static_cast<std::size_t>(thread.private_outstanding_work), thread.private_op_queue, false);
    thread.private_outstanding_work = 0;
  }
}

}  // namespace corvane
