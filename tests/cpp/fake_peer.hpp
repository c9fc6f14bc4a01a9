#pragma once

// A loopback Corvane server for tests: each accepted connection runs a script (a function of
// PeerConnection) on the peer's thread, with blocking sockets.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "protocol/socket.hpp"

namespace corvane::testing {

/// Frames a payload: 4-byte big-endian length, then the bytes.
std::string frame(std::string_view payload);

/// A server handshake payload: "CRVN DCN" + 4 free bytes, channel id, then bytes i % 256.
std::string handshake_payload(std::size_t size = 108, std::uint32_t channel_id = 0,
                              std::string_view banner = std::string_view("CRVN DCN\x01\x02\x03\x04", 12));

class PeerConnection {
 public:
  explicit PeerConnection(int fd) : fd_(fd) {}
  ~PeerConnection();
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  void send(std::string_view bytes);
  void send_packet(std::string_view payload) { send(frame(payload)); }
  /// Sends payload prefixed by a little-endian reply code.
  void send_reply(std::uint16_t code, std::string_view text);
  /// Reads exactly n raw bytes; empty optional when the client closed first.
  std::optional<std::string> read_bytes(std::size_t n);
  /// Reads one packet; empty optional when the client closed first.
  std::optional<std::string> read_packet();
  /// Every byte the client sends until it closes its end.
  std::string read_until_close();
  /// Sends a handshake and returns the client's answer.
  std::string shake_hands(std::string_view payload = handshake_payload());
  void sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }
  /// True once the client has closed its end (read returns 0).
  bool wait_for_close(std::chrono::milliseconds limit = std::chrono::seconds(5));
  void close();
  /// Sends a FIN and keeps the descriptor (a later reset still sends its RST).
  void shutdown_write();
  /// Closes with SO_LINGER {on, 0}: the connection ends with an RST instead of a FIN.
  void reset();

 private:
  bool read_exact(char* data, std::size_t size);
  int fd_;
};

class FakePeer {
 public:
  using Script = std::function<void(PeerConnection&)>;

  /// one_after_another: a script runs only once the one before it has ended. side_by_side:
  /// each connection's script gets a thread of its own, for a client that holds one connection
  /// open while it uses another.
  enum class Serving { one_after_another, side_by_side };
  /// narrow: a small receive buffer and small segments, so that a long packet waits in the
  /// client until the script reads it.
  enum class Receiving { as_usual, narrow };

  /// Listens on 127.0.0.1 and serves one script per accepted connection, in order.
  explicit FakePeer(std::vector<Script> scripts, Serving serving = Serving::one_after_another,
                    Receiving receiving = Receiving::as_usual);
  explicit FakePeer(Script script, Receiving receiving = Receiving::as_usual)
      : FakePeer(std::vector<Script>{std::move(script)}, Serving::one_after_another, receiving) {}
  ~FakePeer();  // joins the serving thread

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::uint16_t port() const { return port_; }
  /// Stops accepting: later connects are refused. Safe from inside a script.
  void close_listener();
  /// Waits until every script has run.
  void join();

 private:
  void serve(std::vector<Script> scripts, Serving serving);
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

/// A socket connected to the peer and registered with the executor's reactor, for tests below
/// the client.
protocol::Socket connected_socket(const asio::any_io_executor& executor, const FakePeer& peer);

/// A listener on 127.0.0.1 with backlog 0 whose accept queue is already full: it drops further
/// SYNs, so a connect to it never completes.
class FullListener {
 public:
  FullListener();
  ~FullListener();
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int listener_ = -1;
  int filler_ = -1;
  std::uint16_t port_ = 0;
};

/// Runs one operation on the context to its end and gives its value.
template <class T>
T run_to_end(asio::io_context& io, asio::awaitable<T> operation) {
  std::optional<T> value;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { value.emplace(co_await std::move(operation)); },
      asio::detached);
  io.restart();
  io.run();
  return std::move(*value);
}

/// A port on 127.0.0.1 where nothing listens.
std::uint16_t closed_port();

/// Threads of this process, from /proc/self/task.
std::size_t process_thread_count();

}  // namespace corvane::testing
