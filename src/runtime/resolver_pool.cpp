#include "runtime/resolver_pool.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace corvane {

ResolverPool::~ResolverPool() { shutdown(); }

void ResolverPool::submit(std::move_only_function<void()> job) {
  std::unique_lock lock(mutex_);
  join_finished(lock);
  jobs_.push_back(std::move(job));
  if (idle_ > 0) {
    wake_.notify_one();
  } else if (running_.size() < MAX_THREADS) {
    auto self = running_.emplace(running_.end());
    *self = std::thread([this, self] { work(self); });
  }
}

void ResolverPool::work(std::list<std::thread>::iterator self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (jobs_.empty() && !stopping_) {
      ++idle_;
      wake_.wait_for(lock, IDLE_LIMIT, [this] { return !jobs_.empty() || stopping_; });
      --idle_;
    }
    if (jobs_.empty() || stopping_) break;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // drop what it holds before the lock is retaken
    lock.lock();
  }
  // The thread cannot join itself; the next submit or the shutdown does.
  finished_.splice(finished_.end(), running_, self);
  exited_.notify_all();
}

void ResolverPool::join_finished(std::unique_lock<std::mutex>& lock) {
  std::list<std::thread> done;
  done.swap(finished_);
  lock.unlock();
  for (auto& thread : done) thread.join();
  lock.lock();
}

void ResolverPool::shutdown() {
  std::deque<std::move_only_function<void()>> dropped;
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  dropped.swap(jobs_);
  while (!running_.empty() || !finished_.empty()) {
    if (finished_.empty()) {
      exited_.wait(lock);
    } else {
      join_finished(lock);
    }
  }
}

std::size_t ResolverPool::thread_count() {
  std::lock_guard lock(mutex_);
  return running_.size();
}

namespace {

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

Result<Endpoints> lookup_host(const std::string& addr) {
  const auto colon = addr.rfind(':');
  if (colon == std::string::npos) return fail(CorvaneError::io_message("invalid socket address"));
  const auto port = parse_port(std::string_view(addr).substr(colon + 1));
  if (!port) return fail(CorvaneError::io_message("invalid port value"));
  const std::string host = addr.substr(0, colon);

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc == EAI_SYSTEM) {
    const int error_number = errno;
    return fail(CorvaneError::os(error_number));
  }
  if (rc != 0) {
    return fail(CorvaneError::io_message(std::string("failed to lookup address information: ") +
                                         ::gai_strerror(rc)));
  }
  Endpoints endpoints;
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    asio::ip::tcp::endpoint endpoint;
    if (entry->ai_addrlen > endpoint.capacity()) continue;
    std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
    endpoint.resize(entry->ai_addrlen);
    endpoint.port(*port);
    endpoints.push_back(endpoint);
  }
  ::freeaddrinfo(list);
  return endpoints;
}

}  // namespace corvane
