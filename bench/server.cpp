// The bench server: the handshake, then on each connection until it closes:
//   "cvlog N S"  N packets of S bytes 'a', then the end reply (code 0, empty text);
//   anything else  one short reply.
// Usage: bench_server [PORT]; prints the port it listens on (PORT 0 or none: any free one).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "wire.hpp"

namespace {

constexpr std::string_view END_REPLY{"\0\0", 2};
constexpr std::string_view SHORT_REPLY{"\0\0ok", 4};

std::string handshake_payload() {
  std::string out(108, '\0');
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(i % 256);
  constexpr std::string_view banner = "CRVN DCN\x01\x02\x03\x04";
  banner.copy(out.data(), banner.size());
  return bench::frame(out);
}

// Built once per shape: building 64 MiB on the clients' clock would blur the stream figures.
std::shared_ptr<const std::string> burst(std::size_t count, std::size_t size) {
  static std::mutex mutex;
  static std::map<std::pair<std::size_t, std::size_t>, std::shared_ptr<const std::string>> made;
  std::lock_guard lock(mutex);
  auto& slot = made[{count, size}];
  if (!slot) {
    const std::string packet = bench::frame(std::string(size, 'a'));
    std::string all;
    all.reserve(count * packet.size() + 6);
    for (std::size_t i = 0; i < count; ++i) all += packet;
    all += bench::frame(END_REPLY);
    slot = std::make_shared<const std::string>(std::move(all));
  }
  return slot;
}

bool answer(int fd, const std::string& command) {
  std::size_t count = 0;
  std::size_t size = 0;
  if (std::sscanf(command.c_str(), "cvlog %zu %zu", &count, &size) == 2) {
    return bench::send_all(fd, *burst(count, size));
  }
  static const std::string reply = bench::frame(SHORT_REPLY);
  return bench::send_all(fd, reply);
}

bool read_packet(int fd, std::string& out) {
  const long n = bench::recv_length(fd);
  if (n < 0) return false;
  out.resize(static_cast<std::size_t>(n));
  return bench::recv_all(fd, out.data(), out.size());
}

// The handshake went out at accept; this takes the client's answer, then its commands.
void serve(int fd) {
  std::string packet;
  if (read_packet(fd, packet)) {
    while (read_packet(fd, packet) && answer(fd, packet)) {
    }
  }
  ::close(fd);
}

// Threads that serve one connection at a time and then wait for the next: a connect costs no
// thread start once the pool has grown to the number of connections open at once.
class Workers {
 public:
  void hand_over(int fd) {
    std::unique_lock lock(mutex_);
    waiting_.push_back(fd);
    if (idle_ >= waiting_.size()) {
      woken_.notify_one();
      return;
    }
    lock.unlock();
    std::thread(&Workers::work, this).detach();
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      while (waiting_.empty()) {
        ++idle_;
        woken_.wait(lock);
        --idle_;
      }
      const int fd = waiting_.front();
      waiting_.pop_front();
      lock.unlock();
      serve(fd);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable woken_;
  std::deque<int> waiting_;
  std::size_t idle_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(argc > 1 ? std::atoi(argv[1]) : 0));
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 4096) != 0) {
    std::perror("bench_server");
    return 1;
  }
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::printf("%u\n", ntohs(address.sin_port));
  std::fflush(stdout);
  const std::string handshake = handshake_payload();
  Workers workers;
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (bench::send_all(fd, handshake)) {
      workers.hand_over(fd);
    } else {
      ::close(fd);
    }
  }
}
