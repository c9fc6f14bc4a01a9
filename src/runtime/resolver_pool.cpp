#include "runtime/resolver_pool.hpp"

#include <pthread.h>

namespace corvane {

namespace {

// Far below the default 8 MiB, of which 512 would not fit the address space of a 32-bit
// process, and still room for getaddrinfo with NSS modules that want more than glibc's own.
constexpr std::size_t POOL_THREAD_STACK = sizeof(void*) == 4 ? 256 * 1024 : 1024 * 1024;

struct Start {
  ResolverPool* pool;
  std::list<pthread_t>::iterator self;
};

}  // namespace

void* ResolverPool::run_thread(void* start) {
  const Start s = *static_cast<Start*>(start);
  delete static_cast<Start*>(start);
  s.pool->work(s.self);
  return nullptr;
}

int ResolverPool::start_thread() {
  auto self = running_.emplace(running_.end());
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, POOL_THREAD_STACK);
  auto* start = new Start{this, self};
  const int error = pthread_create(&*self, &attributes, &ResolverPool::run_thread, start);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    delete start;
    running_.erase(self);
  }
  return error;
}

ResolverPool::~ResolverPool() { shutdown(); }

int ResolverPool::submit(std::move_only_function<void()> job) {
  std::unique_lock lock(mutex_);
  // A thread started now would leave at once without running the job.
  if (stopping_) return SHUT_DOWN;
  join_finished(lock);
  jobs_.push_back(std::move(job));
  // A woken thread counts as idle until it runs and takes its job, so every queued job has
  // claimed one idle thread: a job beyond them needs a thread of its own.
  if (jobs_.size() <= idle_) {
    wake_.notify_one();
  } else if (running_.size() < MAX_THREADS) {
    // A job that finds no thread at all is handed back; otherwise a running one takes it.
    if (const int error = start_thread(); error != 0 && running_.empty()) {
      jobs_.pop_back();
      return error;
    }
  }
  return 0;
}

void ResolverPool::work(std::list<pthread_t>::iterator self) {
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
  std::list<pthread_t> done;
  done.swap(finished_);
  lock.unlock();
  for (const pthread_t thread : done) pthread_join(thread, nullptr);
  lock.lock();
}

void ResolverPool::shutdown() {
  std::list<std::move_only_function<void()>> dropped;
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

}  // namespace corvane
