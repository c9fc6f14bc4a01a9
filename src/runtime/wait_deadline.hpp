#pragma once

#include <chrono>
#include <optional>

#include <asio/cancellation_signal.hpp>
#include <asio/execution_context.hpp>

namespace corvane {

/// The deadline of the one wait in progress on a run time. The run time's loop blocks at most
/// until it and then cancels the wait, so a bounded wait needs no timer object: no timer queue
/// entry, no wake-up of the reactor to re-read its timeout, no race of two operations.
class WaitDeadline : public asio::execution_context::service {
 public:
  using Clock = std::chrono::steady_clock;
  static inline asio::execution_context::id id;

  explicit WaitDeadline(asio::execution_context& context) : service(context) {}

  /// Bounds the waits of its lifetime by deadline: bind slot() to each of them. One scope at a
  /// time on a run time (checked in debug builds).
  class Scope {
   public:
    Scope(asio::execution_context& context, Clock::time_point deadline);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    asio::cancellation_slot slot() { return owner_.signal_.slot(); }

   private:
    WaitDeadline& owner_;
  };

  /// The deadline of the wait in progress, if it has one.
  const std::optional<Clock::time_point>& deadline() const { return deadline_; }
  /// Cancels the wait in progress; called by the run time's loop once the deadline has passed.
  void expire();

 private:
  void shutdown() override {}

  std::optional<Clock::time_point> deadline_;
  asio::cancellation_signal signal_;
};

}  // namespace corvane
