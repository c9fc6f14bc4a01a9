#pragma once

#include <cstddef>
#include <expected>
#include <utility>

#include "protocol/deadline.hpp"

namespace corvane::protocol {

/// Readiness that a wait asks for.
enum class Ready : short { read, write };

/// How a receive meets a socket that has nothing to give.
enum class Receive { without_waiting, waiting };

/// The client's end of one TCP connection: a close-on-exec descriptor, owned, in blocking mode
/// once connected.
///
/// Its waits are made in the kernel, on the descriptor itself: the run time drives one
/// operation at a time on the calling thread, so such a wait holds up nothing else. A wait with
/// no limit is the receive or send itself, which returns once there is something to take or
/// room to give; a bounded read receives without waiting first and then waits in ppoll with
/// the deadline as the timeout. A reactor registration would cost an epoll_ctl per wait, and a
/// registration for writability that outlives the connect. Nothing is read ahead: a receive
/// asks for what the caller names.
class Socket {
 public:
  /// Takes over an open descriptor.
  explicit Socket(int fd) noexcept : fd_(fd) {}
  Socket(Socket&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), held_error_(std::exchange(other.held_error_, 0)) {}
  Socket& operator=(Socket&& other) noexcept;
  /// Closes the descriptor, with no shutdown first.
  ~Socket();

  int native_handle() const { return fd_; }

  /// Bytes received (0: the peer has ended the stream), or the error number; without waiting,
  /// EAGAIN when the socket has nothing to give now.
  std::expected<std::size_t, int> receive(void* data, std::size_t size, Receive mode);
  /// Bytes sent, waiting for room when the socket has none, or the error number. A peer that
  /// is gone is EPIPE, never SIGPIPE.
  std::expected<std::size_t, int> send(const void* data, std::size_t size);
  /// Returns once the socket is ready, has an error or end of stream to report, or the deadline
  /// (when there is one) has passed: the poll events, 0 at the deadline. Only a failure of the
  /// wait itself is an error number. A reader tries the socket again first and looks at the
  /// clock second, so it need not look at the events.
  std::expected<short, int> wait(Ready what, Deadline deadline);

  /// An error that the connect took from the socket although the connection existed; the
  /// stream reports it where the kernel would have, once what was received before it is read.
  void hold_error(int error_number) { held_error_ = error_number; }

 private:
  int fd_ = -1;
  int held_error_ = 0;
};

}  // namespace corvane::protocol
