// The bounded TCP connect: address text to a connected socket.

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include <asio/this_coro.hpp>

#include "client/address.hpp"
#include "client/async_client.hpp"
#include "runtime/caller_cancellation.hpp"
#include "runtime/resolver_pool.hpp"
#include "runtime/with_deadline.hpp"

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

bool cancelled(const CorvaneError& error) {
  const auto* io = error.get<CorvaneError::Io>();
  return io != nullptr && io->error.os_error() == ECANCELED;
}

// Ready events of the socket now: 0 while the connect is in progress. The timeout is 0, so the
// poll never waits in the kernel; a wait goes to the run time (Socket::wait).
std::expected<short, int> events_now(const Socket& socket) {
  pollfd entry{socket.native_handle(), POLLOUT, 0};
  for (;;) {
    if (::poll(&entry, 1, 0) >= 0) return entry.revents;
    if (errno != EINTR) return std::unexpected(errno);
  }
}

asio::awaitable<Result<Socket>> connect_one(const tcp::endpoint& endpoint,
                                            Clock::time_point deadline) {
  auto opened = Socket::open(co_await asio::this_coro::executor, endpoint.protocol().family());
  if (!opened) co_return fail(CorvaneError::os(opened.error()));
  Socket socket = std::move(*opened);
  const int fd = socket.native_handle();
  if (::connect(fd, endpoint.data(), static_cast<socklen_t>(endpoint.size())) == 0) {
    co_return std::move(socket);
  }
  if (errno != EINPROGRESS) {
    const int error_number = errno;
    co_return fail(CorvaneError::os(error_number));
  }
  // Writable once the connection exists: what the server does after that, even at once, is
  // the handshake's to meet, with the data it sent before read first. A connect on loopback
  // is mostly done by the time connect returns, so the socket is looked at before a wait.
  short events = 0;
  for (;;) {
    const auto now = events_now(socket);
    if (!now) co_return fail(CorvaneError::os(now.error()));
    if ((events = *now) != 0) break;
    if (Clock::now() >= deadline) co_return fail(CorvaneError::Timeout{});
    if (auto waited = co_await socket.wait(protocol::Ready::write, deadline); !waited) {
      co_return fail(CorvaneError::os(waited.error()));
    }
  }
  if ((events & (POLLERR | POLLHUP)) == 0) co_return std::move(socket);
  int error_number = 0;
  socklen_t size = sizeof error_number;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error_number, &size) != 0) error_number = errno;
  if (error_number == 0) co_return std::move(socket);
  if (!ended_after_connecting(error_number)) co_return fail(CorvaneError::os(error_number));
  // Taking the error cleared it. After a reset the kernel reports it once the data before it
  // is read, so the stream is told to; EPIPE is a reset after the server's close, whose end of
  // stream the kernel reports instead.
  if (error_number != EPIPE) socket.hold_error(error_number);
  co_return std::move(socket);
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
  auto resolved = co_await with_deadline<std::expected<Result<Endpoints>, int>>(
      async_run_blocking<Result<Endpoints>>(executor, std::move(lookup), Deferred{}), deadline);
  // The caller's cancellation wins, also over a lookup that completed in the same turn.
  if (caller_has_cancelled(co_await asio::this_coro::cancellation_state)) {
    co_return fail(CorvaneError::os(ECANCELED));
  }
  if (!resolved && resolved.error() == ECANCELED) co_return fail(CorvaneError::Timeout{});
  if (!resolved && resolved.error() == ResolverPool::SHUT_DOWN) {
    co_return fail(CorvaneError::io_message("the run time has shut down"));
  }
  if (!resolved) co_return fail(CorvaneError::os(resolved.error()));
  co_return std::move(*resolved);
}

}  // namespace

asio::awaitable<Result<Socket>> connect_with_timeout(std::string_view addr) {
  // A caller that has already cancelled gets no lookup and no connection.
  if (caller_has_cancelled(co_await asio::this_coro::cancellation_state)) {
    co_return fail(CorvaneError::os(ECANCELED));
  }
  // One deadline for the lookup and every attempt; each wait is bounded by it.
  const auto deadline = Clock::now() + CONNECT_TIMEOUT;
  auto endpoints = co_await resolve(std::string(addr), deadline);
  if (!endpoints) co_return fail(std::move(endpoints.error()));
  if (endpoints->empty()) {
    co_return fail(CorvaneError::io_message("could not resolve to any address"));
  }
  std::optional<CorvaneError> last_error;
  for (const auto& endpoint : *endpoints) {
    auto socket = co_await connect_one(endpoint, deadline);
    // Only an address that failed by itself makes way for the next one, not the deadline or
    // the caller's cancellation.
    if (socket || socket.error().is<CorvaneError::Timeout>() || cancelled(socket.error())) {
      co_return socket;
    }
    last_error = std::move(socket.error());
  }
  co_return fail(std::move(*last_error));
}

}  // namespace corvane
