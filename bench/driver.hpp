#pragma once

// The workloads of the C++ clients; bench/workloads.py is their Python twin and takes the same
// command lines:
//   connect PORT BATCH BATCHES   seconds per connect + handshake (median batch)
//   rt PORT BATCH BATCHES        seconds per round trip (median batch)
//   cvlog PORT N S CALLS         MiB/s of "cvlog N S" (median call)
//   connect-count PORT K         K connects, untimed (for syscall counts)
//   rt-count PORT K              one connect, K round trips, untimed
//   allocs PORT N S              allocations per packet of one "cvlog N S" (malloc_count preload)
//   allocs-rt PORT K             allocations per round trip, over K of them
//   allocs-connect PORT K        allocations per connect + handshake, over K of them
//   fds PORT                     descriptors one idle client holds
//   utime PORT N S               user CPU microseconds per packet of one "cvlog N S"
//   faults PORT N S              page faults of one "cvlog N S" per 4 KiB of the reply
//   peak PORT N S                peak resident memory of one "cvlog N S" over the reply's size
// A Client is built from the port, and has round_trip() and cvlog(args) -> bytes returned.

#include <dlfcn.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

inline double seconds_of(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

/// Median over batches of the mean time of one step, after a warm-up of a quarter batch.
inline double per_step(long batch, long batches, const std::function<void()>& step) {
  for (long i = 0; i < std::max(1L, batch / 4); ++i) step();
  std::vector<double> means;
  for (long b = 0; b < batches; ++b) {
    means.push_back(seconds_of([&] {
                      for (long i = 0; i < batch; ++i) step();
                    }) /
                    static_cast<double>(batch));
  }
  return median(means);
}

inline long malloc_count() {
  using Counter = long (*)();
  static const auto counter = reinterpret_cast<Counter>(dlsym(RTLD_DEFAULT, "bench_malloc_count"));
  if (!counter) {
    std::fprintf(stderr, "allocs needs LD_PRELOAD=libbench_malloc_count.so\n");
    std::exit(2);
  }
  return counter();
}

inline long descriptors() {
  return static_cast<long>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                         std::filesystem::directory_iterator{}));
}

inline long status_kib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::atol(line.c_str() + field.size() + 1);
    }
  }
  std::fprintf(stderr, "%.*s missing from /proc/self/status\n", static_cast<int>(field.size()),
               field.data());
  std::exit(1);
}

// "5" resets the high-water mark to the current size.
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

/// Allocations per step over k steps.
inline double counted_per_step(long k, const std::function<void()>& step) {
  const long before = malloc_count();
  for (long i = 0; i < k; ++i) step();
  return static_cast<double>(malloc_count() - before) / static_cast<double>(k);
}

inline long user_micros() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec * 1000000L + usage.ru_utime.tv_usec;
}

inline long minor_faults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

inline void expect_bytes(std::size_t got, std::size_t want) {
  if (got != want) {
    std::fprintf(stderr, "cvlog returned %zu bytes, expected %zu\n", got, want);
    std::exit(1);
  }
}

/// after() less before() across one "cvlog COUNT SIZE", which follows a warm-up call: the same
/// command (warm_up_same) or a one-packet one, so the large reply meets fresh memory.
template <class Client, class Before, class After>
double across_cvlog(std::uint16_t port, long count, long size, bool warm_up_same, Before before,
                    After after) {
  Client client(port);
  const std::string args = std::to_string(count) + " " + std::to_string(size);
  if (warm_up_same) {
    expect_bytes(client.cvlog(args), static_cast<std::size_t>(count * size));
  } else {
    expect_bytes(client.cvlog("1 16"), 16);
  }
  const long start = before();
  expect_bytes(client.cvlog(args), static_cast<std::size_t>(count * size));
  return static_cast<double>(after() - start);
}

template <class Client>
int run_workload(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s WORKLOAD PORT ARGS...\n", argv[0]);
    return 2;
  }
  const std::string_view workload = argv[1];
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[2]));
  const auto arg = [&](int i) { return i < argc ? std::atol(argv[i]) : 0L; };
  double result = 0;
  if (workload == "connect") {
    result = per_step(arg(3), arg(4), [port] { Client client(port); });
  } else if (workload == "rt") {
    Client client(port);
    result = per_step(arg(3), arg(4), [&client] { client.round_trip(); });
  } else if (workload == "cvlog") {
    Client client(port);
    const long count = arg(3);
    const long size = arg(4);
    const std::string args = std::to_string(count) + " " + std::to_string(size);
    const auto bytes = static_cast<std::size_t>(count * size);
    expect_bytes(client.cvlog(args), bytes);
    std::vector<double> rates;
    for (long i = 0; i < arg(5); ++i) {
      const double s = seconds_of([&] { expect_bytes(client.cvlog(args), bytes); });
      rates.push_back(static_cast<double>(bytes) / (1 << 20) / s);
    }
    result = median(rates);
  } else if (workload == "connect-count") {
    for (long i = 0; i < arg(3); ++i) Client client(port);
  } else if (workload == "rt-count") {
    Client client(port);
    for (long i = 0; i < arg(3); ++i) client.round_trip();
  } else if (workload == "allocs") {
    result = across_cvlog<Client>(port, arg(3), arg(4), true, malloc_count, malloc_count) /
             static_cast<double>(arg(3));
  } else if (workload == "allocs-rt") {
    Client client(port);
    client.round_trip();
    result = counted_per_step(arg(3), [&client] { client.round_trip(); });
  } else if (workload == "allocs-connect") {
    { Client warm_up(port); }
    result = counted_per_step(arg(3), [port] { Client client(port); });
  } else if (workload == "utime") {
    result = across_cvlog<Client>(port, arg(3), arg(4), true, user_micros, user_micros) /
             static_cast<double>(arg(3));
  } else if (workload == "faults") {
    result = across_cvlog<Client>(port, arg(3), arg(4), false, minor_faults, minor_faults) *
             4096 / static_cast<double>(arg(3) * arg(4));
  } else if (workload == "peak") {
    const auto base = [] {
      reset_peak();
      return status_kib("VmRSS");
    };
    result = across_cvlog<Client>(port, arg(3), arg(4), false, base, [] { return status_kib("VmHWM"); }) *
             1024 / static_cast<double>(arg(3) * arg(4));
  } else if (workload == "fds") {
    const long before = descriptors();
    Client client(port);
    result = static_cast<double>(descriptors() - before);
  } else {
    std::fprintf(stderr, "unknown workload %s\n", argv[1]);
    return 2;
  }
  std::printf("%.9g\n", result);
  return 0;
}

}  // namespace bench
