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

/// The length as it stands on the wire: 4 bytes, most significant first.
inline std::uint32_t load_be32(const unsigned char* bytes) {
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
         std::uint32_t{bytes[2]} << 8 | std::uint32_t{bytes[3]};
}
inline void store_be32(std::uint32_t value, char* bytes) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (24 - 8 * i) & 0xFF);
}

/// Tells from the first two payload bytes whether a read drops them.
using LeadFilter = bool (*)(char first, char second);

/// The packet being received. It outlives an abandoned wait, so a read that passed its
/// deadline mid-packet loses nothing and the next read continues the same packet.
class PartialPacket {
 public:
  /// Reads what the socket has without blocking, never more than the packet still owes, and
  /// appends the payload to out, less the first two bytes when drop_lead says so. Empty while
  /// the packet is incomplete and the socket has nothing more; out may then end with part of
  /// the payload.
  std::optional<Result<void>> advance(asio::ip::tcp::socket& socket, std::string& out,
                                      LeadFilter drop_lead = nullptr);
  /// Takes the part received so far back from the end of out, for the next read to continue.
  void keep(std::string& out);
  /// Called as a read starts. Only a read unwound by an internal failure leaves part of a
  /// payload in a text that is gone; that packet cannot be completed, and is dropped.
  void forget_lost_payload();
  void reset();

 private:
  std::optional<Result<void>> finish_header();

  std::array<unsigned char, 4> header_{};
  std::size_t header_size_ = 0;
  std::size_t length_ = 0;    // of the payload, once the header is complete
  std::size_t received_ = 0;  // payload bytes taken from the socket so far
  std::string kept_;          // received payload bytes not in the caller's text
};

/// Reads one packet and appends its payload to out, less the first two bytes when drop_lead
/// says so; with a deadline, a wait that passes it ends in CorvaneError::Timeout. The socket
/// is read before the deadline is looked at, so a packet complete at the deadline is still
/// taken. On every failure out is as it was.
asio::awaitable<Result<void>> read_packet_into(asio::ip::tcp::socket& socket,
                                               PartialPacket& partial, std::string& out,
                                               Deadline deadline = {},
                                               LeadFilter drop_lead = nullptr);

/// Reads one packet into a payload of its own.
asio::awaitable<Result<std::string>> read_packet(asio::ip::tcp::socket& socket,
                                                 PartialPacket& partial, Deadline deadline = {});

/// Writes one packet: length and data in one buffer, sent until none is left.
asio::awaitable<Result<void>> write_packet(asio::ip::tcp::socket& socket, std::string_view data);

}  // namespace corvane::protocol
