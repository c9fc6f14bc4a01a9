#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "client/error.hpp"
#include "client/file_transfer_options.hpp"
#include "client/forward_node.hpp"
#include "client/text.hpp"
#include "protocol/packet.hpp"

namespace corvane {

using protocol::Deadline;

inline constexpr auto CONNECT_TIMEOUT = std::chrono::seconds(10);
inline constexpr std::size_t MIN_HANDSHAKE_SIZE = 44;
inline constexpr std::size_t HANDSHAKE_RECORD_SIZE = 108;

/// Reply codes that the server may put, little-endian, in front of a reply payload.
inline constexpr std::array<std::uint16_t, 20> PREFIXED_COMMAND_CODES = {
    0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 13, 14, 1001, 1002, 1003, 2000, 2001, 3000, 3003, 3004};

/// The connection-opening record, as the server sent it and as the client answers it.
struct HandshakeRecord {
  std::array<std::uint8_t, 12> banner{};
  std::array<std::uint8_t, 32> key_area{};
  std::array<std::uint8_t, 64> tail{};

  std::string to_short_bytes() const;  // banner + key area: 44 bytes
  std::string to_bytes() const;        // banner + key area + tail: 108 bytes
};

/// Deadline for a wait that starts now.
inline Deadline deadline_after(std::chrono::steady_clock::duration limit) {
  return std::chrono::steady_clock::now() + limit;
}

/// A bounded TCP connect to an address text: literal socket addresses directly, anything else
/// through the run time's resolver pool; every resolved address is tried in order.
asio::awaitable<Result<protocol::Socket>> connect_with_timeout(std::string_view addr);

/// One connection to a Corvane server. Every operation takes the client exclusively; string
/// views passed in must outlive the operation.
class AsyncClient {
 public:
  /// Connects to addr and shakes hands without a key; no client remains on failure.
  static asio::awaitable<Result<AsyncClient>> connect(std::string addr);

  /// Connects afresh and shakes hands without a key. A connect that fails leaves the client as
  /// it was; once the new connection has replaced the old one, the client is not connected
  /// until its handshake completes.
  asio::awaitable<Result<void>> connect_server();
  asio::awaitable<Result<void>> handshake(std::optional<std::string_view> key);
  /// Drops the current connection first, then reconnects with device_id as the key.
  asio::awaitable<Result<void>> connect_device(std::string_view device_id);

  asio::awaitable<Result<void>> send_command(std::string_view command);
  /// The next packet's payload; a passed deadline gives CorvaneError::Timeout and keeps the
  /// partly received packet for the next read.
  asio::awaitable<Result<Text>> read_raw_packet(Deadline deadline = {});
  /// The next packet as strict UTF-8 text, less a leading reply code.
  asio::awaitable<Result<Text>> read_response(Deadline deadline = {});
  /// read_response appending to out, so that a reply loop receives each payload straight into
  /// its collected text; gives the length of the reply text. On failure out is as it was.
  asio::awaitable<Result<std::size_t>> append_response(Text& out, Deadline deadline = {});

  asio::awaitable<Result<std::vector<std::string>>> list_targets();
  asio::awaitable<Result<Text>> wait_for_device();

  asio::awaitable<Result<Text>> shell(std::string_view command);
  asio::awaitable<Result<Text>> cvlog(std::optional<std::string_view> args);

  asio::awaitable<Result<Text>> fport(ForwardNode local, ForwardNode remote);
  asio::awaitable<Result<Text>> rport(ForwardNode remote, ForwardNode local);
  /// Runs on a short-lived connection of its own; this client's connection is not touched.
  asio::awaitable<Result<Text>> fport_remove(std::string_view task_str);

  asio::awaitable<Result<Text>> install(std::span<const std::string> packages, bool replace,
                                        bool shared);
  asio::awaitable<Result<Text>> uninstall(std::string_view package, bool keep_data, bool shared);

  asio::awaitable<Result<Text>> file_send(std::string_view local_path, std::string_view remote_path,
                                          FileTransferOptions options);
  asio::awaitable<Result<Text>> file_recv(std::string_view remote_path, std::string_view local_path,
                                          FileTransferOptions options);

  const std::string& addr() const { return addr_; }
  const std::optional<std::string>& connect_key() const { return connect_key_; }
  std::uint32_t channel_id() const { return channel_id_; }
  /// False also once a write cut short has ended the stream.
  bool connected() const { return ready(); }
  bool has_stream() const { return stream_.has_value(); }

 private:
  explicit AsyncClient(std::string addr) : addr_(std::move(addr)) {}
  bool ready() const { return connected_ && stream_.has_value() && !stream_->abandoned(); }
  void replace_stream(std::optional<protocol::Socket> stream);

  std::optional<protocol::Socket> stream_;
  std::string addr_;
  std::optional<std::string> connect_key_;
  std::uint32_t channel_id_ = 0;
  bool connected_ = false;
  protocol::PartialPacket partial_;  // belongs to stream_
};

}  // namespace corvane
