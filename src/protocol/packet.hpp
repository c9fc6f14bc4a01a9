#pragma once

// A packet is a 4-byte big-endian length followed by that many payload bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <asio/awaitable.hpp>

#include "client/error.hpp"
#include "client/text.hpp"
#include "protocol/deadline.hpp"
#include "protocol/socket.hpp"

namespace corvane::protocol {

inline constexpr std::size_t MAX_PACKET_SIZE = 523264;  // 511 KiB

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

/// The packet being received. It outlives a read that ends before its packet does, so a read
/// that passed its deadline mid-packet loses nothing and the next read continues the same
/// packet.
///
/// A read receives the payload straight into the caller's text. A read that ends early gives
/// its bytes back (give_back), whole and as received, and the next read takes them again before
/// the socket's, by its own rule: so the read that completes a packet decides its lead.
class PartialPacket {
 public:
  /// Receives what the socket has, never more than the packet still owes, and appends the
  /// payload to out, less the first two bytes when drop_lead says so. Without waiting: empty
  /// while the packet is incomplete and the socket has nothing more; out may then end with part
  /// of the payload. On failure out is as it was and the packet is gone.
  std::optional<Result<void>> advance(Socket& socket, Text& out, LeadFilter drop_lead);
  /// Takes this read's part of the packet back from the end of out, for the next read.
  void give_back(Text& out);
  void reset();

 private:
  static constexpr std::size_t HEADER_SIZE = 4;
  static constexpr std::size_t LEAD_SIZE = 2;
  // A payload up to this long arrives in one receive, and a dropped lead is moved out of it
  // after; the lead of a longer one is received apart, so that the rest never moves.
  static constexpr std::size_t MOVE_LIMIT = 4096;

  std::optional<Result<void>> finish_header();
  std::expected<std::size_t, int> take(Socket& socket, void* into, std::size_t wanted);
  Result<void> failed(Text& out, CorvaneError error);

  std::array<unsigned char, HEADER_SIZE> header_{};
  std::size_t header_size_ = 0;
  std::size_t length_ = 0;  // of the payload; 0 until the header is complete
  Text given_back_;         // payload bytes from the start, received by reads that ended early
  // This read's progress: payload bytes taken, those of them in out, and the lead when it is
  // received apart (held while it may be dropped; a payload that is nothing but a dropped lead
  // never makes out grow).
  std::size_t taken_ = 0;
  std::size_t in_out_ = 0;
  std::array<char, LEAD_SIZE> lead_{};
};

/// Reads one packet and appends its payload to out, less the first two bytes when drop_lead
/// says so; with a deadline, a wait that passes it ends in CorvaneError::Timeout. The socket
/// is read before the deadline is looked at, so a packet complete at the deadline is still
/// taken. On every failure out is as it was.
asio::awaitable<Result<void>> read_packet_into(Socket& socket, PartialPacket& partial, Text& out,
                                               Deadline deadline = {},
                                               LeadFilter drop_lead = nullptr);

/// Reads one packet into a payload of its own.
asio::awaitable<Result<Text>> read_packet(Socket& socket, PartialPacket& partial,
                                          Deadline deadline = {});

/// Writes one packet: length and data in one buffer, sent until none is left. A write that
/// ends while it waits, with part of its packet sent, abandons the socket (Socket::abandon).
asio::awaitable<Result<void>> write_packet(Socket& socket, std::string_view data);

}  // namespace corvane::protocol
