// The bounded TCP connect: address text to a connected, non-blocking socket.

#include <arpa/inet.h>
#include <sys/socket.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "client/async_client.hpp"
#include "runtime/resolver_pool.hpp"

namespace corvane {

namespace {

using asio::ip::tcp;
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

std::optional<std::uint16_t> literal_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// "a.b.c.d:port" or "[v6]:port"; anything else is left to the resolver.
std::optional<tcp::endpoint> literal_socket_address(std::string_view addr) {
  const auto colon = addr.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto port = literal_port(addr.substr(colon + 1));
  if (!port) return std::nullopt;
  std::string host(addr.substr(0, colon));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6) != 1) {
      return std::nullopt;
    }
    asio::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), &v6, bytes.size());
    return tcp::endpoint(asio::ip::address_v6(bytes), *port);
  }
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) != 1) return std::nullopt;
  return tcp::endpoint(asio::ip::address_v4(ntohl(v4.s_addr)), *port);
}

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
    co_return fail(CorvaneError::os(ec.value()));
  }
  std::tie(ec) = co_await socket.async_connect(endpoint, use_tuple);
  if (ec) co_return fail(CorvaneError::os(ec.value()));
  socket.non_blocking(true, ec);
  if (ec) co_return fail(CorvaneError::os(ec.value()));
  co_return std::move(socket);
}

asio::awaitable<Result<tcp::socket>> connect_unbounded(std::string addr) {
  Endpoints endpoints;
  if (auto literal = literal_socket_address(addr)) {
    endpoints.push_back(*literal);
  } else {
    auto executor = co_await asio::this_coro::executor;
    auto& context = static_cast<asio::io_context&>(asio::query(executor, asio::execution::context));
    auto resolved = co_await async_lookup_host(context, std::move(addr), asio::use_awaitable);
    if (!resolved) co_return fail(std::move(resolved.error()));
    endpoints = std::move(*resolved);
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
