// The limit: what a minimal blocking C++ client costs. A blocking socket; each packet is its
// length, then its payload received straight into the final buffer, one text for a stream.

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

// A text grown by realloc, which extends a large block in place or remaps it: growing never
// copies what was received.
class Text {
 public:
  Text() = default;
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  ~Text() { std::free(data_); }

  /// Room for n more bytes at end().
  char* extend(std::size_t n) {
    if (size_ + n > capacity_) {
      capacity_ = std::max(size_ + n, 2 * capacity_);
      data_ = static_cast<char*>(std::realloc(data_, capacity_));
      if (!data_) std::abort();
    }
    char* end = data_ + size_;
    size_ += n;
    return end;
  }
  /// Drops the 2 bytes at offset.
  void drop_two_at(std::size_t offset) {
    std::memmove(data_ + offset, data_ + offset + 2, size_ - offset - 2);
    size_ -= 2;
  }
  void clear() { size_ = 0; }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

class LimitClient {
 public:
  explicit LimitClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) lost();
    Text received;
    append_packet(received);
    std::string record(received.data(), received.size());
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
    Text collected;
    while (append_reply(collected)) {
    }
    return collected.size();
  }

 private:
  // Appends one payload to out; returns its size.
  std::size_t append_packet(Text& out) {
    const long n = bench::recv_length(fd_);
    if (n <= 0) lost();
    const auto size = static_cast<std::size_t>(n);
    if (!bench::recv_all(fd_, out.extend(size), size)) lost();
    return size;
  }

  // Appends one reply text, less its leading code; false for the empty (end) reply.
  bool append_reply(Text& out) {
    const std::size_t old = out.size();
    std::size_t size = append_packet(out);
    if (size >= 2 && leads_with_code(out.data() + old)) {
      out.drop_two_at(old);
      size -= 2;
    }
    return size > 0;
  }

  int fd_;
  Text reply_;
};

}  // namespace

int main(int argc, char** argv) { return bench::run_workload<LimitClient>(argc, argv); }
