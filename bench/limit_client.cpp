// The limit: what a minimal blocking C++ client costs. A blocking socket; each packet is its
// length, then its payload received straight into the final buffer.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver.hpp"
#include "wire.hpp"

namespace {

constexpr std::array<std::uint16_t, 20> REPLY_CODES = {0,  1,    2,    4,    5,    6,    7,
                                                       8,  9,    10,   13,   14,   1001, 1002,
                                                       1003, 2000, 2001, 3000, 3003, 3004};

bool leads_with_code(const char* p) {
  const auto code = static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) |
                                               static_cast<unsigned char>(p[1]) << 8);
  return std::ranges::find(REPLY_CODES, code) != REPLY_CODES.end();
}

[[noreturn]] void lost() {
  std::perror("limit_client: connection lost");
  std::exit(1);
}

class LimitClient {
 public:
  explicit LimitClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) lost();
    std::string record;
    append_packet(record);
    if (record.size() < 44 || record.compare(0, 8, "CRVN DCN") != 0) lost();
    std::fill(record.begin() + 12, record.begin() + 44, '\0');
    record.resize(record.size() >= 108 ? 108 : 44);
    if (!bench::send_all(fd_, bench::frame(record))) lost();
  }
  ~LimitClient() { ::close(fd_); }
  LimitClient(const LimitClient&) = delete;
  LimitClient& operator=(const LimitClient&) = delete;

  void round_trip() {
    static const std::string command = bench::frame("uninstall x");
    if (!bench::send_all(fd_, command)) lost();
    reply_.clear();
    append_reply(reply_);
  }

  std::size_t cvlog(const std::string& args) {
    if (!bench::send_all(fd_, bench::frame("cvlog " + args))) lost();
    std::string collected;
    while (append_reply(collected)) {
    }
    return collected.size();
  }

 private:
  // Appends one payload to out; returns its size.
  std::size_t append_packet(std::string& out) {
    const long n = bench::recv_length(fd_);
    if (n <= 0) lost();
    const std::size_t old = out.size();
    const auto size = static_cast<std::size_t>(n);
    bool received = false;
    out.resize_and_overwrite(old + size, [&](char* p, std::size_t) {
      received = bench::recv_all(fd_, p + old, size);
      return old + size;
    });
    if (!received) lost();
    return size;
  }

  // Appends one reply text, less its leading code; false for the empty (end) reply.
  bool append_reply(std::string& out) {
    const std::size_t old = out.size();
    std::size_t size = append_packet(out);
    if (size >= 2 && leads_with_code(out.data() + old)) {
      out.erase(old, 2);
      size -= 2;
    }
    return size > 0;
  }

  int fd_;
  std::string reply_;
};

}  // namespace

int main(int argc, char** argv) { return bench::run_workload<LimitClient>(argc, argv); }
