// Round trips and packet streams through BlockingClient, next to a plain blocking client that
// speaks the same framing, against one loopback peer thread.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <asio/use_awaitable.hpp>

#include "blocking/blocking_client.hpp"
#include "fake_peer.hpp"

namespace corvane {
namespace {

using testing::FakePeer;
using testing::PeerConnection;

// Answers "echo" with the same packet and "stream N SIZE" with N packets of SIZE bytes, until
// the client goes away.
void serve(PeerConnection& c) {
  // Each connection completes the handshake first; read_packet yields nothing once the client
  // closes, which ends the loop.
  c.shake_hands();
  while (auto command = c.read_packet()) {
    if (command->starts_with("stream ")) {
      std::size_t count = 0;
      std::size_t size = 0;
      // Numbers that fail to parse stay 0, so a malformed "stream" command sends nothing back.
      std::sscanf(command->c_str(), "stream %zu %zu", &count, &size);
      const std::string packet = testing::frame(std::string(size, 's'));
      std::string burst;
      for (std::size_t i = 0; i < count; ++i) {
        burst += packet;
        // Packets are batched into sends of at least 1 MiB, plus the remainder at the last packet:
        // 10000 framed 16-byte payloads (20 bytes each) make one 200000-byte send, while with
        // 523264-byte payloads every third packet triggers a send.
        if (burst.size() >= (1 << 20) || i + 1 == count) {
          c.send(burst);
          burst.clear();
        }
      }
    } else {
      // Any other packet, "echo" included, is returned unchanged.
      c.send_packet(*command);
    }
  }
}

// The baseline: blocking socket, recv of the length, recv of the payload.
class PlainClient {
 public:
  explicit PlainClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    std::string handshake = read();
    // The peer's handshake is sent back cut or zero-padded to 108 bytes.
    handshake.resize(108);
    write(handshake);
  }
  ~PlainClient() { ::close(fd_); }

  void write(std::string_view payload) {
    const std::string packet = testing::frame(payload);
    ::send(fd_, packet.data(), packet.size(), MSG_NOSIGNAL);
  }
  std::string read() {
    unsigned char header[4];
    read_exact(reinterpret_cast<char*>(header), 4);
    // Big-endian length: header bytes 00 00 01 02 give 258.
    const std::size_t n = std::size_t{header[0]} << 24 | std::size_t{header[1]} << 16 |
                          std::size_t{header[2]} << 8 | header[3];
    std::string payload(n, '\0');
    read_exact(payload.data(), n);
    return payload;
  }

 private:
  // Loops because recv may return fewer bytes than asked; end of stream or an error aborts the
  // benchmark process.
  void read_exact(char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::recv(fd_, data, size, 0);
      if (n <= 0) std::abort();
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  }
  int fd_;
};

void round_trip_corvane(benchmark::State& state) {
  FakePeer peer(serve);
  auto client = BlockingClient::connect(peer.address());
  auto& async = client->async_client();
  // Each iteration runs one send_command of "echo" and one read_response on the async client under
  // the blocking runtime, returning a send failure as the coroutine's result.
  for (auto _ : state) {
    auto reply = client->runtime().block_on([&]() -> asio::awaitable<Result<std::string>> {
      if (auto sent = co_await async.send_command("echo"); !sent) co_return fail(sent.error());
      co_return co_await async.read_response();
    }());
    benchmark::DoNotOptimize(reply);
  }
}

void round_trip_plain(benchmark::State& state) {
  FakePeer peer(serve);
  PlainClient client(peer.port());
  for (auto _ : state) {
    client.write("echo");
    benchmark::DoNotOptimize(client.read());
  }
}

void stream_corvane(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const auto size = static_cast<std::size_t>(state.range(1));
  FakePeer peer(serve);
  auto client = BlockingClient::connect(peer.address());
  auto& async = client->async_client();
  const std::string command = "stream " + std::to_string(count) + " " + std::to_string(size);
  for (auto _ : state) {
    client->runtime().block_on([&]() -> asio::awaitable<int> {
      co_await async.send_command(command);
      // Reads exactly count raw packets per iteration, as many as the peer sends for the command.
      for (std::size_t i = 0; i < count; ++i) {
        auto packet = co_await async.read_raw_packet();
        benchmark::DoNotOptimize(packet);
      }
      co_return 0;
    }());
  }
  // Counts payload bytes only, not the 4-byte headers: the 10000 by 16 case adds 160000 bytes per
  // iteration.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * count * size));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}

void stream_plain(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const auto size = static_cast<std::size_t>(state.range(1));
  FakePeer peer(serve);
  PlainClient client(peer.port());
  const std::string command = "stream " + std::to_string(count) + " " + std::to_string(size);
  for (auto _ : state) {
    client.write(command);
    for (std::size_t i = 0; i < count; ++i) benchmark::DoNotOptimize(client.read());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * count * size));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}

BENCHMARK(round_trip_corvane);
BENCHMARK(round_trip_plain);
// Two shapes: many 16-byte packets, and 64 packets of 511 KiB each.
BENCHMARK(stream_corvane)->Args({10000, 16})->Args({64, 511 * 1024});
BENCHMARK(stream_plain)->Args({10000, 16})->Args({64, 511 * 1024});

}  // namespace
}  // namespace corvane

BENCHMARK_MAIN();
