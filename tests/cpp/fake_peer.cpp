#include "fake_peer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

namespace corvane::testing {

// Writes a big-endian length, then the payload: 300 bytes give the header 0, 0, 1, 44. Only the
// low 32 bits of the size are kept by the cast.
std::string frame(std::string_view payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16 & 0xFF),
                  static_cast<char>(n >> 8 & 0xFF), static_cast<char>(n & 0xFF)};
  out += payload;
  return out;
}

// Built in three passes, each overwriting the last: bytes i % 256, then the banner clipped to
// size, then the channel id big-endian at bytes 12 to 15. With the default 108 bytes and channel
// 258, bytes 12 to 15 are 0, 0, 1, 2, and bytes 16 to 107 keep their values 16 to 107. A size
// below 16 loses part of the id.
std::string handshake_payload(std::size_t size, std::uint32_t channel_id,
                              std::string_view banner) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i % 256);
  for (std::size_t i = 0; i < banner.size() && i < size; ++i) out[i] = banner[i];
  const char id[4] = {static_cast<char>(channel_id >> 24), static_cast<char>(channel_id >> 16),
                      static_cast<char>(channel_id >> 8), static_cast<char>(channel_id)};
  for (std::size_t i = 0; i < 4 && 12 + i < size; ++i) out[12 + i] = id[i];
  return out;
}

PeerConnection::~PeerConnection() { close(); }

// Idempotent: fd_ is set to -1, so a second call and the destructor do nothing.
void PeerConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Only the write side ends; reads still work and fd_ stays open.
void PeerConnection::shutdown_write() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

// A zero linger timeout makes close discard unsent data and send an RST.
void PeerConnection::reset() {
  if (fd_ < 0) return;
  const linger option{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &option, sizeof option);
  close();
}

// Loops over partial sends. MSG_NOSIGNAL turns a write to a closed client into an error return
// instead of a SIGPIPE that would end the test process.
void PeerConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;  // the client went away; the test sees it on its side
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The code goes low byte first: code 258 gives bytes 2 then 1, followed by the text.
void PeerConnection::send_reply(std::uint16_t code, std::string_view text) {
  std::string payload{static_cast<char>(code & 0xFF), static_cast<char>(code >> 8)};
  payload += text;
  send_packet(payload);
}

// Loops until size bytes arrive. Returns false on EOF or error, leaving the buffer partly filled.
bool PeerConnection::read_exact(char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd_, data, size, 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::string> PeerConnection::read_bytes(std::size_t n) {
  std::string bytes(n, '\0');
  if (!read_exact(bytes.data(), n)) return std::nullopt;
  return bytes;
}

// Decodes the big-endian header the way frame writes it, then reads exactly that many bytes. A
// close inside either part gives nullopt.
std::optional<std::string> PeerConnection::read_packet() {
  unsigned char header[4];
  if (!read_exact(reinterpret_cast<char*>(header), 4)) return std::nullopt;
  const std::size_t n = std::size_t{header[0]} << 24 | std::size_t{header[1]} << 16 |
                        std::size_t{header[2]} << 8 | header[3];
  std::string payload(n, '\0');
  if (!read_exact(payload.data(), n)) return std::nullopt;
  return payload;
}

// Reads in 64 KiB chunks until recv returns 0 or fails, and keeps what arrived before either.
std::string PeerConnection::read_until_close() {
  std::string bytes;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return bytes;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
}

// "<closed>" stands in for the answer when the client closes without one.
std::string PeerConnection::shake_hands(std::string_view payload) {
  send_packet(payload);
  return read_packet().value_or("<closed>");
}

// Polls in 50 ms steps until the limit. A readable socket is peeked with MSG_PEEK, so pending data
// stays unread and gives false, while EOF or an error gives true.
bool PeerConnection::wait_for_close(std::chrono::milliseconds limit) {
  pollfd p{fd_, POLLIN, 0};
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (::poll(&p, 1, 50) > 0) {
      char byte;
      const ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK);
      if (n <= 0) return true;
      return false;  // data, not a close
    }
  }
  return false;
}

FakePeer::FakePeer(std::vector<Script> scripts, Serving serving, Receiving receiving) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (receiving == Receiving::narrow) {
    // Taken over by each accepted socket. Small segments also keep the client's send buffer
    // small, which loopback would otherwise grow to megabytes.
    int buffer = 4096;
    int segment = 536;
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    ::setsockopt(listener_, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 in address lets the kernel pick a free port; getsockname then reads the chosen port
  // back.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0) {
    throw std::runtime_error("fake peer cannot listen");
  }
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // The thread uses this, so the destructor must join it before the members go away.
  thread_ = std::thread([this, serving, scripts = std::move(scripts)]() mutable {
    serve(std::move(scripts), serving);
  });
}

// Joins first, because serve reads listener_ on each loop; the listener is closed only after
// serving ends.
FakePeer::~FakePeer() {
  join();
  close_listener();
}

void FakePeer::close_listener() {
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
}

void FakePeer::join() {
  if (thread_.joinable()) thread_.join();
}

// Serving ends early when the listener has been closed, when no client arrives in 30 s, or when
// accept fails. Scripts live in the parameter, which outlives side_by_side. That way each jthread
// still holding a script by reference is joined before the scripts are destroyed.
void FakePeer::serve(std::vector<Script> scripts, Serving serving) {
  std::vector<std::jthread> side_by_side;  // joined on every way out
  for (auto& script : scripts) {
    if (listener_ < 0) return;
    pollfd p{listener_, POLLIN, 0};
    // A client that never comes must not hang the test run.
    if (::poll(&p, 1, 30000) <= 0) return;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    auto run = [fd, &script] {
      // The PeerConnection owns fd and closes it when the script returns.
      PeerConnection connection(fd);
      script(connection);
    };
    if (serving == Serving::side_by_side) {
      side_by_side.emplace_back(run);
    } else {
      run();
    }
  }
}

// Binds port 0 for a kernel-chosen port, reads it back, and closes the socket without listening.
// Connects there are then refused until something else takes the port.
std::uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

std::size_t process_thread_count() {
  const auto count_now = [] {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task")) {
      ++count;
    }
    return count;
  };
  // A thread just joined can stay listed for a moment: wait until the count holds for 50 ms.
  std::size_t count = count_now();
  // At most 40 rechecks 50 ms apart, about 2 s, before it settles for the last count.
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::size_t again = count_now();
    if (again == count) break;
    count = again;
  }
  return count;
}

// With backlog 0, the filler's connect takes the only queue slot and nothing in this class accepts
// it, so later connects stay pending.
FullListener::FullListener()
    : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)),
      filler_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 0) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("full listener cannot be made");
  }
  port_ = ntohs(address.sin_port);
}

FullListener::~FullListener() {
  ::close(filler_);
  ::close(listener_);
}

protocol::Socket connected_socket(const asio::any_io_executor& executor, const FakePeer& peer) {
  auto socket = protocol::Socket::open(executor, AF_INET);
  if (!socket) throw std::runtime_error("connected_socket: no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(peer.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Connected blocking, so that a peer that resets at once still leaves a connected socket.
  const int fd = socket->native_handle();
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("connected_socket: connect failed");
  }
  ::fcntl(fd, F_SETFL, flags);
  return std::move(*socket);
}

}  // namespace corvane::testing
