#pragma once

// A packet is a 4-byte big-endian length followed by that many payload bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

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

/// The packet being received. It outlives an abandoned wait, so a read that passed its
/// deadline mid-packet loses nothing and the next read continues the same packet.
class PartialPacket {
 public:
  /// Receives what the socket has, never more than the packet still owes, and appends the
  /// payload to out, less the first two bytes when drop_lead says so. Without waiting: empty
  /// while the packet is incomplete and the socket has nothing more; out may then end with part
  /// of the payload. On failure out is as it was.
  std::optional<Result<void>> advance(Socket& socket, Text& out, Receive mode,
                                      LeadFilter drop_lead = nullptr);
  /// Takes the part received so far back from the end of out, for the next read to continue.
  void keep(Text& out);
  /// Called as a read starts. Only a read unwound by an internal failure leaves part of a
  /// payload in a text that is gone; that packet cannot be completed, and is dropped.
  void forget_lost_payload();
  void reset();

 private:
  static constexpr std::size_t HEADER_SIZE = 4;
  static constexpr std::size_t LEAD_SIZE = 2;
  // A payload up to this long arrives in one receive, and a dropped lead is moved out of it
  // after; the lead of a longer one is received apart, so that the rest never moves.
  static constexpr std::size_t MOVE_LIMIT = 4096;

  std::optional<Result<void>> finish_header(LeadFilter drop_lead);
  void finish_lead(Text& out, LeadFilter drop_lead);
  void settle_lead(Text& out, LeadFilter drop_lead);
  Result<void> failed(Text& out, CorvaneError error);
  std::string_view lead() const {
    return {reinterpret_cast<const char*>(prefix_.data() + HEADER_SIZE), lead_size_};
  }

  // The length, then the payload's first bytes when they are received apart: a payload that
  // may be nothing but a dropped lead is held here, so that it never makes out grow.
  std::array<unsigned char, HEADER_SIZE + LEAD_SIZE> prefix_{};
  std::size_t prefix_size_ = 0;
  std::size_t length_ = 0;     // of the payload; 0 until the header is complete
  std::size_t lead_size_ = 0;  // payload bytes held in prefix_
  bool lead_dropped_ = false;
  std::size_t body_received_ = 0;
  std::size_t in_out_ = 0;  // bytes of this packet at the end of the caller's text
  Text kept_;               // bytes of this packet taken back from a text by keep
};

/// Reads one packet and appends its payload to out, less the first two bytes when drop_lead
/// says so; with a deadline, a wait that passes it ends in CorvaneError::Timeout. The socket
/// is read before the deadline is looked at, so a packet complete at the deadline is still
/// taken. On every failure out is as it was.
Result<void> read_packet_into(Socket& socket, PartialPacket& partial, Text& out,
                              Deadline deadline = {}, LeadFilter drop_lead = nullptr);

/// Reads one packet into a payload of its own.
Result<Text> read_packet(Socket& socket, PartialPacket& partial, Deadline deadline = {});

/// Writes one packet: length and data in one buffer, sent until none is left.
Result<void> write_packet(Socket& socket, std::string_view data);

}  // namespace corvane::protocol
