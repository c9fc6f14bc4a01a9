#pragma once

#include <cstddef>
#include <expected>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
// Before the reactor: without io_context.hpp first, the reactor's header leaves the scheduler's
// implementation without the reactor's declaration (Asio 1.38 then fails to build).
#include <asio/io_context.hpp>
#include <asio/detail/reactor.hpp>

#include "protocol/deadline.hpp"

namespace corvane {
class LoopThread;
}

namespace corvane::protocol {

/// Readiness that a wait asks for.
enum class Ready { read, write };

/// The client's end of one TCP connection: a non-blocking, close-on-exec descriptor, owned, on
/// the reactor of the run time (or io_context) that opened it, which must outlive it.
///
/// Receives and sends never wait: they take or give what the kernel has room for now. A caller
/// that meets EAGAIN suspends in wait() until the reactor reports the socket ready, so other
/// operations on the same run time go on meanwhile. The first wait registers the socket with
/// the reactor, edge-triggered for readability, and later read waits cost no system call of
/// their own; writability is added only for the time of a wait that needs it, so that read
/// waits are not woken by every acknowledgement. Nothing is read ahead: a receive asks for what
/// the caller names.
class Socket {
 public:
  /// A new TCP socket of the address family, registered with the executor's reactor; or the
  /// error number.
  static std::expected<Socket, int> open(const asio::any_io_executor& executor, int family);

  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  /// Deregisters and closes the descriptor, with no shutdown first.
  ~Socket();

  int native_handle() const { return fd_; }

  /// Bytes received (0: the peer has ended the stream), or the error number; EAGAIN when the
  /// socket has nothing to give now.
  std::expected<std::size_t, int> receive(void* data, std::size_t size);
  /// Bytes sent, or the error number; EAGAIN when the socket has no room now. A peer that is
  /// gone is EPIPE, never SIGPIPE.
  std::expected<std::size_t, int> send(const void* data, std::size_t size);

  /// Suspends until the reactor reports the socket ready, has an error or end of stream to
  /// report, or the deadline (when there is one) has passed; it may also end early. The caller
  /// tries the socket again first and looks at the clock second. Only a failure of the wait
  /// itself is an error number, and ECANCELED the caller's cancellation: one that came before
  /// the wait, during it or in the same turn as its readiness or its deadline.
  asio::awaitable<std::expected<void, int>> wait(Ready what, Deadline deadline);

  /// Ends the stream both ways at once and for good: a packet cut short has left it without
  /// packet boundaries, so its server would read whatever followed as part of that packet.
  void abandon() noexcept;
  bool abandoned() const { return abandoned_; }

  /// An error that the connect took from the socket although the connection existed; the
  /// stream reports it where the kernel would have, once what was received before it is read.
  void hold_error(int error_number) { held_error_ = error_number; }

 private:
  using Reactor = asio::detail::reactor;

  Socket(int fd, Reactor& reactor, asio::any_io_executor executor) noexcept
      : fd_(fd), reactor_(&reactor), executor_(std::move(executor)) {}
  void close() noexcept;
  void unregister();

  template <class Token>
  auto async_ready(Ready what, Token&& token);

  int fd_ = -1;
  Reactor* reactor_ = nullptr;
  Reactor::per_descriptor_data registration_ = nullptr;  // made by the first wait that needs it
  asio::any_io_executor executor_;
  LoopThread* loop_ = nullptr;  // the run time's, when a Runtime drives the socket
  int held_error_ = 0;
  bool abandoned_ = false;
  int registration_error_ = 0;  // of the wait in progress
};

}  // namespace corvane::protocol
