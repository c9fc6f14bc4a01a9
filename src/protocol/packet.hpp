#pragma once

// A packet is a 4-byte big-endian length followed by that many payload bytes. Payloads are
// held in std::string so that a reply text can take its buffer over without a copy.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "client/error.hpp"

namespace corvane::protocol {

inline constexpr std::size_t MAX_PACKET_SIZE = 523264;  // 511 KiB

/// An Asio error as the library's I/O error; the end of the stream is "early eof".
CorvaneError io_error(const asio::error_code& ec);

/// No deadline means the read waits as long as the peer takes.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

/// The packet being received. It outlives an abandoned wait, so a read that passed its
/// deadline mid-packet loses nothing and the next read continues the same packet.
class PartialPacket {
 public:
  /// Reads what the socket has without blocking, never more than the packet still owes.
  /// Empty while the packet is incomplete and the socket has nothing more.
  std::optional<Result<std::string>> advance(asio::ip::tcp::socket& socket);
  void reset();

 private:
  std::optional<Result<std::string>> finish_header();

  std::array<std::uint8_t, 4> header_{};
  std::size_t header_size_ = 0;
  std::string payload_;
  std::size_t payload_size_ = 0;  // bytes of payload_ received so far
};

/// Reads one packet; with a deadline, a wait that passes it ends in CorvaneError::Timeout.
/// The socket is read before the deadline is looked at, so a packet complete at the deadline
/// is still taken.
asio::awaitable<Result<std::string>> read_packet(asio::ip::tcp::socket& socket,
                                                 PartialPacket& partial, Deadline deadline = {});

/// Writes one packet: length and data in one buffer, sent until none is left.
asio::awaitable<Result<void>> write_packet(asio::ip::tcp::socket& socket, std::string_view data);

}  // namespace corvane::protocol
