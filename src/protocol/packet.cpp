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
  auto [ec] =
      co_await socket.async_wait(what, asio::bind_cancellation_slot(bound.slot(), use_tuple));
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
  length_ = 0;
  received_ = 0;
  kept_ = std::string();
}

void PartialPacket::keep(std::string& out) {
  const std::size_t in_out = received_ - kept_.size();
  if (in_out == 0) return;
  kept_.assign(out, out.size() - in_out);
  out.resize(out.size() - in_out);
}

void PartialPacket::forget_lost_payload() {
  if (received_ != kept_.size()) reset();
}

std::optional<Result<void>> PartialPacket::finish_header() {
  const std::uint32_t length = load_be32(header_.data());
  if (length == 0) {
    reset();
    return fail(CorvaneError::protocol("Received zero-length packet"));
  }
  if (length > MAX_PACKET_SIZE) {
    reset();
    return fail(CorvaneError::protocol("Packet size " + std::to_string(length) +
                                       " exceeds maximum " + std::to_string(MAX_PACKET_SIZE)));
  }
  length_ = length;
  received_ = 0;
  return std::nullopt;
}

std::optional<Result<void>> PartialPacket::advance(tcp::socket& socket, std::string& out,
                                                   LeadFilter drop_lead) {
  for (;;) {
    asio::error_code ec;
    if (header_size_ < header_.size()) {
      const std::size_t n = socket.read_some(
          asio::buffer(header_.data() + header_size_, header_.size() - header_size_), ec);
      if (ec == asio::error::would_block) return std::nullopt;
      if (ec) {
        reset();
        return fail(io_error(ec));
      }
      header_size_ += n;
      if (header_size_ < header_.size()) continue;
      if (auto refused = finish_header()) return refused;
      continue;
    }
    // A payload that may be nothing but a dropped lead is held back until it is complete, so
    // that it never makes out grow; any other is received straight into out: no zero fill, no
    // buffer of the packet's own, no copy.
    const bool hold = drop_lead && length_ <= 2;
    if (!hold && !kept_.empty()) {
      out += kept_;
      kept_ = std::string();
    }
    std::string& into = hold ? kept_ : out;
    const std::size_t old = into.size();
    const std::size_t missing = length_ - received_;
    into.resize_and_overwrite(old + missing, [&](char* data, std::size_t) {
      const std::size_t n = socket.read_some(asio::buffer(data + old, missing), ec);
      return ec ? old : old + n;
    });
    if (ec == asio::error::would_block) return std::nullopt;
    if (ec) {
      out.resize(out.size() - (received_ - kept_.size()));
      reset();
      return fail(io_error(ec));
    }
    received_ += into.size() - old;
    if (received_ < length_) continue;
    if (hold) {
      if (length_ < 2 || !drop_lead(kept_[0], kept_[1])) out += kept_;
    } else if (drop_lead && length_ >= 2) {
      const std::size_t start = out.size() - length_;
      if (drop_lead(out[start], out[start + 1])) out.erase(start, 2);
    }
    reset();
    return Result<void>{};
  }
}

asio::awaitable<Result<void>> read_packet_into(tcp::socket& socket, PartialPacket& partial,
                                               std::string& out, Deadline deadline,
                                               LeadFilter drop_lead) {
  partial.forget_lost_payload();
  for (;;) {
    if (auto outcome = partial.advance(socket, out, drop_lead)) co_return std::move(*outcome);
    if (passed(deadline)) {
      partial.keep(out);
      co_return fail(CorvaneError::Timeout{});
    }
    if (auto ec = co_await wait_ready(socket, tcp::socket::wait_read, deadline)) {
      partial.keep(out);
      co_return fail(io_error(ec));
    }
  }
}

asio::awaitable<Result<std::string>> read_packet(tcp::socket& socket, PartialPacket& partial,
                                                 Deadline deadline) {
  std::string payload;
  if (auto read = co_await read_packet_into(socket, partial, payload, deadline); !read) {
    co_return fail(std::move(read.error()));
  }
  co_return payload;
}

asio::awaitable<Result<void>> write_packet(tcp::socket& socket, std::string_view data) {
  if (data.size() > MAX_PACKET_SIZE) {
    co_return fail(CorvaneError::Buffer{"Data size " + std::to_string(data.size()) +
                                        " exceeds maximum packet size " +
                                        std::to_string(MAX_PACKET_SIZE)});
  }
  std::string packet;
  // g++ 12 hands the capacity, not the size asked for, to the callback.
  packet.resize_and_overwrite(4 + data.size(), [&data](char* bytes, std::size_t) {
    store_be32(static_cast<std::uint32_t>(data.size()), bytes);
    data.copy(bytes + 4, data.size());
    return 4 + data.size();
  });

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
