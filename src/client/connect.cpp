// The bounded TCP connect: address text to a connected, non-blocking socket.

#include <sys/socket.h>
#include <unistd.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "client/address.hpp"
#include "client/async_client.hpp"
#include "runtime/resolver_pool.hpp"

namespace corvane {

namespace {

using asio::ip::tcp;
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

asio::awaitable<Result<tcp::socket>> connect_one(const tcp::endpoint& endpoint) {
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
  std::tie(ec) = co_await socket.async_connect(endpoint, use_tuple);
  if (ec) co_return fail(protocol::io_error(ec));
  socket.non_blocking(true, ec);
  if (ec) co_return fail(protocol::io_error(ec));
  co_return std::move(socket);
}

asio::awaitable<Result<tcp::socket>> connect_unbounded(std::string addr) {
  Endpoints endpoints;
  if (auto literal = literal_socket_address(addr)) {
    endpoints.push_back(*literal);
  } else {
    auto executor = co_await asio::this_coro::executor;
    auto& context = static_cast<asio::io_context&>(asio::query(executor, asio::execution::context));
    // Every text that is not a literal goes to the pool, malformed ones too: lookup_host
    // refuses them there.
    // Named, not a temporary of the co_await expression: g++ 12 destroys those wrongly.
    std::move_only_function<Result<Endpoints>()> lookup = [addr = std::move(addr)] {
      return lookup_host(addr);
    };
    auto resolved = co_await async_run_blocking<Result<Endpoints>>(context, std::move(lookup),
                                                                   asio::use_awaitable);
    // Abandoned only when the connect deadline passed; that result wins the race anyway.
    if (!resolved && resolved.error() == ECANCELED) co_return fail(CorvaneError::Timeout{});
    if (!resolved) co_return fail(CorvaneError::os(resolved.error()));
    if (!*resolved) co_return fail(std::move(resolved->error()));
    endpoints = std::move(**resolved);
  }
  if (endpoints.empty()) co_return fail(CorvaneError::io_message("could not resolve to any address"));
  std::optional<CorvaneError> last_error;
  for (const auto& endpoint : endpoints) {
    auto socket = co_await connect_one(endpoint);
    if (socket) co_return socket;
    last_error = std::move(socket.error());
  }
  co_return fail(std::move(*last_error));
}

}  // namespace

asio::awaitable<Result<tcp::socket>> connect_with_timeout(std::string_view addr) {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer deadline(executor, std::chrono::steady_clock::now() + CONNECT_TIMEOUT);
  auto outcome = co_await (connect_unbounded(std::string(addr)) || deadline.async_wait(use_tuple));
  if (outcome.index() == 1) co_return fail(CorvaneError::Timeout{});
  co_return std::move(std::get<0>(outcome));
}

}  // namespace corvane
