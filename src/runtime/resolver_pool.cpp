#include "runtime/resolver_pool.hpp"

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

}  // namespace corvane
