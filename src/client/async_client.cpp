/*
 * Runs one client connection from socket to ready stream. connect_with_timeout supplies a socket,
 * and replace_stream installs it while clearing partial_ and connected_. handshake then reads the
 * server's opening record, checks its banner, takes the channel id and writes the record back with
 * the key area replaced by the key or by zeros. Only a successful handshake write sets connected_,
 * and ready() gates every later send and read. Reads share partial_, which keeps a packet cut off
 * by a deadline for the next read on the same stream, so it is cleared whenever the stream
 * changes.
 */
#include "client/async_client.hpp"

#include <algorithm>
#include <cstring>

#include <asio/this_coro.hpp>

#include "client/utf8.hpp"
#include "runtime/caller_cancellation.hpp"

namespace corvane {

namespace {

// Compared against the first bytes of the banner only; any remaining banner bytes are echoed back
// unchecked.
constexpr std::string_view BANNER_MAGIC = "CRVN DCN";

// The first two payload bytes form a little-endian code, e.g. bytes 0xE9 0x03 give 0xE9 | 0x03 <<
// 8 = 1001, which is in the list.
bool leads_with_prefixed_command_code(char first, char second) {
  const auto code = static_cast<std::uint16_t>(static_cast<unsigned char>(first) |
                                               static_cast<unsigned char>(second) << 8);
  return std::ranges::find(PREFIXED_COMMAND_CODES, code) != PREFIXED_COMMAND_CODES.end();
}

template <std::size_t N>
void append(std::string& out, const std::array<std::uint8_t, N>& bytes) {
  out.append(reinterpret_cast<const char*>(bytes.data()), N);
}

}  // namespace

// 12 banner bytes plus 32 key bytes make exactly MIN_HANDSHAKE_SIZE, so the reserve covers the
// whole result.
std::string HandshakeRecord::to_short_bytes() const {
  std::string out;
  out.reserve(MIN_HANDSHAKE_SIZE);
  append(out, banner);
  append(out, key_area);
  return out;
}

// Adds the 64-byte tail for 108 bytes in all.
std::string HandshakeRecord::to_bytes() const {
  std::string out = to_short_bytes();
  out.reserve(HANDSHAKE_RECORD_SIZE);
  append(out, tail);
  return out;
}

// The client lives only in this frame until the handshake succeeds, so a failure destroys it and
// its socket.
asio::awaitable<Result<AsyncClient>> AsyncClient::connect(std::string addr) {
  AsyncClient client(std::move(addr));
  if (auto connected = co_await client.connect_server(); !connected) {
    co_return fail(std::move(connected.error()));
  }
  co_return std::move(client);
}

void AsyncClient::replace_stream(std::optional<protocol::Socket> stream) {
  // Destroying the socket closes it without a shutdown first.
  stream_.reset();
  stream_ = std::move(stream);
  partial_.reset();
  // Connected means shaken hands on this stream: only the handshake's reply sets it again.
  connected_ = false;
}

asio::awaitable<Result<void>> AsyncClient::connect_server() {
  auto socket = co_await connect_with_timeout(addr_);
  if (!socket) co_return fail(std::move(socket.error()));
  replace_stream(std::move(*socket));
  co_return co_await handshake(std::nullopt);
}

asio::awaitable<Result<void>> AsyncClient::handshake(std::optional<std::string_view> key) {
  // A stream ended by a write cut short is no stream to shake hands on.
  if (!stream_ || stream_->abandoned()) co_return fail(CorvaneError::NotConnected{});
  // A caller that has already cancelled would have the banner taken and no reply sent.
  if (caller_has_cancelled(co_await asio::this_coro::cancellation_state)) {
    co_return fail(CorvaneError::os(ECANCELED));
  }
  // No deadline is passed, so this waits as long as the server takes to send its record.
  auto packet = co_await protocol::read_packet(*stream_, partial_);
  if (!packet) co_return fail(std::move(packet.error()));
  const std::string_view payload = *packet;
  // Fewer than 44 bytes cannot hold banner and key area, e.g. a 40-byte payload gives "expected at
  // least 44, got 40".
  if (payload.size() < MIN_HANDSHAKE_SIZE) {
    co_return fail(CorvaneError::protocol("Handshake data too short: expected at least " +
                                          std::to_string(MIN_HANDSHAKE_SIZE) + ", got " +
                                          std::to_string(payload.size())));
  }
  HandshakeRecord record;
  std::memcpy(record.banner.data(), payload.data(), record.banner.size());
  // Offsets follow the layout: the key area starts after the 12 banner bytes, and the tail after
  // 12 + 32 = 44.
  std::memcpy(record.key_area.data(), payload.data() + 12, record.key_area.size());
  // A payload of 44 to 107 bytes leaves the tail zeroed and is answered in the short form; bytes
  // past 108 are ignored.
  if (payload.size() >= HANDSHAKE_RECORD_SIZE) {
    std::memcpy(record.tail.data(), payload.data() + 44, record.tail.size());
  }
  if (std::memcmp(record.banner.data(), BANNER_MAGIC.data(), BANNER_MAGIC.size()) != 0) {
    co_return fail(CorvaneError::InvalidBanner{{record.banner.begin(), record.banner.end()}});
  }
  // The channel id is the first 4 key-area bytes read big-endian, taken before the area is
  // cleared.
  channel_id_ = protocol::load_be32(record.key_area.data());
  // Without a key the reply carries 32 zero bytes, not the server's key area.
  record.key_area.fill(0);
  if (key) {
    // A key longer than 32 bytes is cut to 32 in the record and a shorter one stays zero-padded,
    // while connect_key_ keeps the whole key.
    std::memcpy(record.key_area.data(), key->data(), std::min(key->size(), record.key_area.size()));
    connect_key_ = std::string(*key);
  }
  // The reply has the same form as the record received, short or full.
  const std::string reply = payload.size() >= HANDSHAKE_RECORD_SIZE ? record.to_bytes()
                                                                     : record.to_short_bytes();
  if (auto sent = co_await protocol::write_packet(*stream_, reply); !sent) co_return sent;
  // Set only after the write succeeded, so a failed reply leaves the client not ready.
  connected_ = true;
  co_return Result<void>{};
}

asio::awaitable<Result<void>> AsyncClient::connect_device(std::string_view device_id) {
  // Unlike connect_server, the old stream is gone before connecting, so a failed connect leaves
  // the client with no stream.
  if (stream_) replace_stream(std::nullopt);
  auto socket = co_await connect_with_timeout(addr_);
  if (!socket) co_return fail(std::move(socket.error()));
  replace_stream(std::move(*socket));
  co_return co_await handshake(device_id);
}

asio::awaitable<Result<void>> AsyncClient::send_command(std::string_view command) {
  if (!ready()) co_return fail(CorvaneError::NotConnected{});
  co_return co_await protocol::write_packet(*stream_, command);
}

asio::awaitable<Result<Text>> AsyncClient::read_raw_packet(Deadline deadline) {
  if (!ready()) co_return fail(CorvaneError::NotConnected{});
  co_return co_await protocol::read_packet(*stream_, partial_, deadline);
}

asio::awaitable<Result<Text>> AsyncClient::read_response(Deadline deadline) {
  Text text;
  if (auto read = co_await append_response(text, deadline); !read) {
    co_return fail(std::move(read.error()));
  }
  co_return text;
}

asio::awaitable<Result<std::size_t>> AsyncClient::append_response(Text& out, Deadline deadline) {
  if (!ready()) co_return fail(CorvaneError::NotConnected{});
  const std::size_t start = out.size();
  auto read = co_await protocol::read_packet_into(*stream_, partial_, out, deadline,
                                                  &leads_with_prefixed_command_code);
  if (!read) co_return fail(std::move(read.error()));
  // Only the appended part is checked and measured, e.g. out holding 10 bytes plus 5 new gives a
  // 5-byte reply.
  const std::string_view reply = out.view().substr(start);
  if (auto error = utf8_error(reply)) {
    // Truncating back to start undoes the append, keeping text collected by earlier calls.
    out.truncate(start);
    co_return fail(std::move(*error));
  }
  co_return reply.size();
}

}  // namespace corvane
