#include "protocol/packet.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include "runtime/wait_deadline.hpp"

namespace corvane::protocol {

namespace {

using asio::ip::tcp;
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// Waits for the socket to become ready, or for the deadline; the caller looks at the
// socket first and the clock second, so which one ended the wait does not matter.
asio::awaitable<asio::error_code> wait_ready(tcp::socket& socket, tcp::socket::wait_type what,
                                             const Deadline& deadline) {
  if (!deadline) {
    auto [ec] = co_await socket.async_wait(what, use_tuple);
    co_return ec;
  }
  WaitDeadline::Scope bound(asio::query(socket.get_executor(), asio::execution::context),
                            *deadline);
  auto [ec] = co_await socket.async_wait(what, asio::bind_cancellation_slot(bound.slot(), use_tuple));
  if (ec == asio::error::operation_aborted) co_return asio::error_code{};
  co_return ec;
}

bool passed(const Deadline& deadline) {
  return deadline && std::chrono::steady_clock::now() >= *deadline;
}

}  // namespace

CorvaneError io_error(const asio::error_code& ec) {
  if (ec == asio::error::eof) return CorvaneError::io_message("early eof");
  if (ec.category() == asio::system_category()) return CorvaneError::os(ec.value());
  return CorvaneError::io_message(ec.message());
}

void PartialPacket::reset() {
  header_size_ = 0;
  payload_size_ = 0;
  payload_.clear();
}

std::optional<Result<std::string>> PartialPacket::finish_header() {
  const std::size_t length = std::size_t{header_[0]} << 24 | std::size_t{header_[1]} << 16 |
                             std::size_t{header_[2]} << 8 | std::size_t{header_[3]};
  if (length == 0) {
    reset();
    return fail(CorvaneError::protocol("Received zero-length packet"));
  }
  if (length > MAX_PACKET_SIZE) {
    reset();
    return fail(CorvaneError::protocol("Packet size " + std::to_string(length) +
                                       " exceeds maximum " + std::to_string(MAX_PACKET_SIZE)));
  }
  // recv fills it at once; no zero fill first. (g++ 12 hands the capacity, not the
  // requested size, to the callback: return the length itself.)
  payload_.resize_and_overwrite(length, [length](char*, std::size_t) { return length; });
  payload_size_ = 0;
  return std::nullopt;
}

std::optional<Result<std::string>> PartialPacket::advance(tcp::socket& socket) {
  for (;;) {
    const bool in_header = header_size_ < header_.size();
    const asio::mutable_buffer missing =
        in_header ? asio::buffer(header_.data() + header_size_, header_.size() - header_size_)
                  : asio::buffer(payload_.data() + payload_size_, payload_.size() - payload_size_);
    asio::error_code ec;
    const std::size_t n = socket.read_some(missing, ec);
    if (ec == asio::error::would_block) return std::nullopt;
    if (ec) {
      reset();
      return fail(io_error(ec));
    }
    if (in_header) {
      header_size_ += n;
      if (header_size_ < header_.size()) continue;
      if (auto refused = finish_header()) return refused;
    } else {
      payload_size_ += n;
      if (payload_size_ < payload_.size()) continue;
      std::string packet = std::move(payload_);
      reset();
      return packet;
    }
  }
}

asio::awaitable<Result<std::string>> read_packet(tcp::socket& socket, PartialPacket& partial,
                                                 Deadline deadline) {
  for (;;) {
    if (auto outcome = partial.advance(socket)) co_return std::move(*outcome);
    if (passed(deadline)) co_return fail(CorvaneError::Timeout{});
    if (auto ec = co_await wait_ready(socket, tcp::socket::wait_read, deadline)) {
      co_return fail(io_error(ec));
    }
  }
}

asio::awaitable<Result<void>> write_packet(tcp::socket& socket, std::string_view data) {
  if (data.size() > MAX_PACKET_SIZE) {
    co_return fail(CorvaneError::Buffer{"Data size " + std::to_string(data.size()) +
                                        " exceeds maximum packet size " +
                                        std::to_string(MAX_PACKET_SIZE)});
  }
  const auto size = static_cast<std::uint32_t>(data.size());
  std::string packet;
  packet.reserve(4 + data.size());
  packet += static_cast<char>(size >> 24);
  packet += static_cast<char>(size >> 16 & 0xFF);
  packet += static_cast<char>(size >> 8 & 0xFF);
  packet += static_cast<char>(size & 0xFF);
  packet += data;

  std::string_view rest = packet;
  while (!rest.empty()) {
    asio::error_code ec;
    // Asio sends with MSG_NOSIGNAL: a closed peer is EPIPE, never SIGPIPE.
    const std::size_t n = socket.write_some(asio::buffer(rest.data(), rest.size()), ec);
    if (ec == asio::error::would_block) {
      if (auto wait_ec = co_await wait_ready(socket, tcp::socket::wait_write, std::nullopt)) {
        co_return fail(io_error(wait_ec));
      }
      continue;
    }
    if (ec) co_return fail(io_error(ec));
    if (n == 0) co_return fail(CorvaneError::io_message("write zero"));
    rest.remove_prefix(n);
  }
  co_return Result<void>{};
}

}  // namespace corvane::protocol
