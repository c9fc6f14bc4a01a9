// The bounded TCP connect: address text to a connected socket.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "client/address.hpp"
#include "client/async_client.hpp"
#include "runtime/resolver_pool.hpp"
#include "runtime/wait_deadline.hpp"

namespace corvane {

namespace {

using asio::ip::tcp;
using protocol::Socket;
using Clock = std::chrono::steady_clock;

// A connection that was made and then ended before the connect looked reports the end in
// SO_ERROR as well; no failed attempt gives these numbers. Such a connection existed: the
// connect has succeeded, no further address is tried, and the handshake meets the end.
bool ended_after_connecting(int error_number) {
  return error_number == ECONNRESET || error_number == ECONNABORTED || error_number == EPIPE;
}

// The connect is bounded, so it needs a non-blocking descriptor; once connected, a wait
// without a limit is a blocking receive or send (see Socket).
Result<Socket> blocking(Socket socket) {
  if (::fcntl(socket.native_handle(), F_SETFL, 0) != 0) {
    const int error_number = errno;
    return fail(CorvaneError::os(error_number));
  }
  return socket;
}

Result<Socket> connect_one(const tcp::endpoint& endpoint, Clock::time_point deadline) {
  const int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          0);
  if (fd < 0) {
    const int error_number = errno;
    return fail(CorvaneError::os(error_number));
  }
  Socket socket(fd);
  if (::connect(fd, endpoint.data(), static_cast<socklen_t>(endpoint.size())) == 0) {
    return blocking(std::move(socket));
  }
  if (errno != EINPROGRESS) {
    const int error_number = errno;
    return fail(CorvaneError::os(error_number));
  }
  // Writable once the connection exists: what the server does after that, even at once, is
  // the handshake's to meet, with the data it sent before read first.
  const auto events = socket.wait(protocol::Ready::write, deadline);
  if (!events) return fail(CorvaneError::os(events.error()));
  if (*events == 0) return fail(CorvaneError::Timeout{});
  if ((*events & (POLLERR | POLLHUP)) == 0) return blocking(std::move(socket));
  int error_number = 0;
  socklen_t size = sizeof error_number;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error_number, &size) != 0) error_number = errno;
  if (error_number == 0) return blocking(std::move(socket));
  if (!ended_after_connecting(error_number)) return fail(CorvaneError::os(error_number));
  // Taking the error cleared it. After a reset the kernel reports it once the data before it
  // is read, so the stream is told to; EPIPE is a reset after the server's close, whose end of
  // stream the kernel reports instead.
  if (error_number != EPIPE) socket.hold_error(error_number);
  return blocking(std::move(socket));
}

asio::awaitable<Result<Endpoints>> resolve(std::string addr, Clock::time_point deadline) {
  if (auto literal = literal_socket_address(addr)) co_return Endpoints{*literal};
  auto executor = co_await asio::this_coro::executor;
  // Every text that is not a literal goes to the pool, malformed ones too: lookup_host
  // refuses them there.
  // Named, not a temporary of the co_await expression: g++ 12 destroys those wrongly.
  std::move_only_function<Result<Endpoints>()> lookup = [addr = std::move(addr)] {
    return lookup_host(addr);
  };
  WaitDeadline::Scope bound(asio::query(executor, asio::execution::context), deadline);
  auto resolved = co_await async_run_blocking<Result<Endpoints>>(
      executor, std::move(lookup), asio::bind_cancellation_slot(bound.slot(), asio::use_awaitable));
  // Cancelled only when the deadline passed.
  if (!resolved && resolved.error() == ECANCELED) co_return fail(CorvaneError::Timeout{});
  if (!resolved) co_return fail(CorvaneError::os(resolved.error()));
  co_return std::move(*resolved);
}

}  // namespace

asio::awaitable<Result<Socket>> connect_with_timeout(std::string_view addr) {
  // One deadline for the lookup and every attempt; each wait is bounded by it.
  const auto deadline = Clock::now() + CONNECT_TIMEOUT;
  auto endpoints = co_await resolve(std::string(addr), deadline);
  if (!endpoints) co_return fail(std::move(endpoints.error()));
  if (endpoints->empty()) {
    co_return fail(CorvaneError::io_message("could not resolve to any address"));
  }
  std::optional<CorvaneError> last_error;
  for (const auto& endpoint : *endpoints) {
    auto socket = connect_one(endpoint, deadline);
    if (socket || socket.error().is<CorvaneError::Timeout>()) co_return socket;
    last_error = std::move(socket.error());
  }
  co_return fail(std::move(*last_error));
}

}  // namespace corvane
