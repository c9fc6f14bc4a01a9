// The bounded TCP connect: address text to a connected, non-blocking socket.

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "client/address.hpp"
#include "client/async_client.hpp"
#include "runtime/resolver_pool.hpp"
#include "runtime/wait_deadline.hpp"

namespace corvane {

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// The connect waits for the handshake to make the socket readable, so a connection that was
// made and then ended before the first packet reports it here; the connection existed, and
// no further address is tried.
bool ended_after_connecting(const CorvaneError& error) {
  const auto* io = error.get<CorvaneError::Io>();
  if (io == nullptr) return false;
  const int number = io->error.os_error();
  return number == ECONNRESET || number == ECONNABORTED || number == EPIPE;
}

asio::awaitable<Result<tcp::socket>> connect_one(const tcp::endpoint& endpoint,
                                                 Clock::time_point deadline) {
  auto executor = co_await asio::this_coro::executor;
  // Opened by hand: Asio would not set close-on-exec.
  const int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          0);
  if (fd < 0) {
    const int error_number = errno;
    co_return fail(CorvaneError::os(error_number));
  }
  tcp::socket socket(executor);
  asio::error_code ec;
  socket.assign(endpoint.protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    co_return fail(protocol::io_error(ec));
  }
  // Asio cannot know that the descriptor is non-blocking already; told once, it neither sets
  // the mode again for its waits nor lets the reads of the packet reader block.
  socket.non_blocking(true, ec);
  if (ec) co_return fail(protocol::io_error(ec));
  if (::connect(fd, endpoint.data(), static_cast<socklen_t>(endpoint.size())) != 0 &&
      errno != EINPROGRESS) {
    const int error_number = errno;
    co_return fail(CorvaneError::os(error_number));
  }
  // Waited for as readable, not writable: a failed connect reports its error there too, and
  // an established one turns readable when the handshake arrives. Waiting for writability
  // would leave the socket registered for it, and every later read wait would wake once for
  // nothing.
  {
    WaitDeadline::Scope bound(asio::query(executor, asio::execution::context), deadline);
    std::tie(ec) = co_await socket.async_wait(
        tcp::socket::wait_read, asio::bind_cancellation_slot(bound.slot(), use_tuple));
  }
  if (ec && ec != asio::error::operation_aborted) co_return fail(protocol::io_error(ec));
  int error_number = 0;
  socklen_t size = sizeof error_number;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error_number, &size) != 0) error_number = errno;
  if (error_number != 0) co_return fail(CorvaneError::os(error_number));
  if (ec) {
    // The deadline passed with nothing to read: in time only if the connection exists.
    sockaddr_storage peer{};
    socklen_t peer_size = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) {
      co_return fail(CorvaneError::Timeout{});
    }
  }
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
  WaitDeadline::Scope bound(asio::query(executor, asio::execution::context), deadline);
  auto resolved = co_await async_run_blocking<Result<Endpoints>>(
      executor, std::move(lookup), asio::bind_cancellation_slot(bound.slot(), asio::use_awaitable));
  // Cancelled only when the deadline passed.
  if (!resolved && resolved.error() == ECANCELED) co_return fail(CorvaneError::Timeout{});
  if (!resolved) co_return fail(CorvaneError::os(resolved.error()));
  co_return std::move(*resolved);
}

}  // namespace

asio::awaitable<Result<tcp::socket>> connect_with_timeout(std::string_view addr) {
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
    if (socket) co_return socket;
    if (socket.error().is<CorvaneError::Timeout>() || ended_after_connecting(socket.error())) {
      co_return socket;
    }
    last_error = std::move(socket.error());
  }
  co_return fail(std::move(*last_error));
}

}  // namespace corvane
