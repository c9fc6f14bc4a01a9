#pragma once

#include <optional>
#include <utility>

#include <asio/detail/call_stack.hpp>
#include <asio/detail/scheduler.hpp>
#include <asio/detail/scheduler_thread_info.hpp>
#include <asio/execution_context.hpp>

namespace corvane {

/// The state of the thread inside a run time's loop, kept for the run time's life. Asio's
/// scheduler makes a fresh one for each run_one and frees its cache of coroutine frames at the
/// end, so an operation that had to wait would give its frames back there, and the next call
/// would allocate them all again. Only Runtime makes one; a plain io_context has none.
class LoopThread : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit LoopThread(asio::execution_context& context);

  /// The thread counts as inside the scheduler's loop for the scope's lifetime, with this
  /// state: an operation starts at once instead of being queued (a queued start costs a
  /// non-blocking poll of the reactor), coroutine frames come from and go back to this state's
  /// cache, and what is posted meanwhile is handed to the scheduler at the end.
  class Scope {
   public:
    explicit Scope(LoopThread& loop);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    using CallStack =
        asio::detail::call_stack<asio::detail::thread_context, asio::detail::thread_info_base>;
    LoopThread& loop_;
    std::optional<CallStack::context> mark_;
  };

  /// Runs the upcall of a completion that resumes an operation in a Scope; what a handler run
  /// inline there threw is thrown on, as the scheduler's own loop would.
  template <class Upcall>
  void run(Upcall&& upcall) {
    {
      Scope scope(*this);
      std::forward<Upcall>(upcall)();
    }
    rethrow_pending_exception();
  }

  /// What a handler run in a Scope threw, as the scheduler's own loop would rethrow it.
  void rethrow_pending_exception() { thread_.rethrow_pending_exception(); }

 private:
  void shutdown() override {}

  asio::detail::scheduler& scheduler_;
  asio::detail::scheduler_thread_info thread_;
};

}  // namespace corvane
