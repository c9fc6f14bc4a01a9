#pragma once

// Blocking framing shared by the bench server and the limit client: the 4-byte big-endian
// length, then the payload.

#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace bench {

inline std::string frame(std::string_view payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16 & 0xFF),
                  static_cast<char>(n >> 8 & 0xFF), static_cast<char>(n & 0xFF)};
  out += payload;
  return out;
}

/// false when the peer closed or failed first.
inline bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

inline bool recv_all(int fd, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

/// The next packet's length; -1 when the peer closed.
inline long recv_length(int fd) {
  unsigned char h[4];
  if (!recv_all(fd, reinterpret_cast<char*>(h), 4)) return -1;
  return long{h[0]} << 24 | long{h[1]} << 16 | long{h[2]} << 8 | long{h[3]};
}

}  // namespace bench
