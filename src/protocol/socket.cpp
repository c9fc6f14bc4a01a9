#include "protocol/socket.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>

namespace corvane::protocol {

namespace {

// A signal handler runs only when the call returns to Python, so an interrupted wait goes on.
template <class Call>
std::expected<std::size_t, int> retried(Call call) {
  for (;;) {
    const ssize_t n = call();
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Socket gone(std::move(*this));
    fd_ = std::exchange(other.fd_, -1);
    held_error_ = std::exchange(other.held_error_, 0);
  }
  return *this;
}

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::size_t, int> Socket::receive(void* data, std::size_t size, Receive mode) {
  const int flags = mode == Receive::without_waiting ? MSG_DONTWAIT : 0;
  auto received = retried([&] { return ::recv(fd_, data, size, flags); });
  if (received && *received == 0 && size != 0 && held_error_ != 0) {
    return std::unexpected(std::exchange(held_error_, 0));
  }
  return received;
}

std::expected<std::size_t, int> Socket::send(const void* data, std::size_t size) {
  auto sent = retried([&] { return ::send(fd_, data, size, MSG_NOSIGNAL); });
  if (!sent && sent.error() == EPIPE && held_error_ != 0) {
    return std::unexpected(std::exchange(held_error_, 0));
  }
  return sent;
}

std::expected<short, int> Socket::wait(Ready what, Deadline deadline) {
  pollfd entry{fd_, static_cast<short>(what == Ready::read ? POLLIN : POLLOUT), 0};
  for (;;) {
    timespec timeout{};
    if (deadline) {
      const auto left = std::max(*deadline - std::chrono::steady_clock::now(),
                                 std::chrono::steady_clock::duration::zero());
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
      timeout.tv_sec = static_cast<time_t>(seconds.count());
      timeout.tv_nsec = static_cast<long>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count());
    }
    if (::ppoll(&entry, 1, deadline ? &timeout : nullptr, nullptr) >= 0) return entry.revents;
    if (errno != EINTR) return std::unexpected(errno);
  }
}

}  // namespace corvane::protocol
