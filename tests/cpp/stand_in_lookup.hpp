#pragma once

// Stands in for the C library's lookup in the program that includes this header (each program
// includes it once): a name made by found_after(delay) is found at 127.0.0.1 after that delay,
// as one whose name server is slow or never answers, and with `twice` at 127.0.0.2 as well;
// every other name goes to the C library.

#include <dlfcn.h>
#include <netdb.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

namespace corvane::testing {

inline constexpr std::string_view LOOKUP_PREFIX = "found-after-";
inline constexpr std::string_view LOOKUP_SUFFIX = "ms.test";
inline constexpr std::string_view TWICE_SUFFIX = "ms-twice.test";

/// A host name that the stand-in finds at 127.0.0.1 (and then 127.0.0.2, `twice`) after the
/// delay.
inline std::string found_after(std::chrono::milliseconds delay, bool twice = false) {
  return std::string(LOOKUP_PREFIX) + std::to_string(delay.count()) +
         std::string(twice ? TWICE_SUFFIX : LOOKUP_SUFFIX);
}

/// When the last lookup with a delay ended, as steady-clock ticks; 0 before the first.
inline std::atomic<std::chrono::steady_clock::rep> last_delayed_lookup_ended{0};

}  // namespace corvane::testing

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) {
  using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static const auto real = reinterpret_cast<Lookup>(::dlsym(RTLD_NEXT, "getaddrinfo"));
  namespace t = corvane::testing;
  const std::string_view name = node != nullptr ? node : "";
  long long ms = -1;
  const bool twice = name.ends_with(t::TWICE_SUFFIX);
  const std::size_t suffix = twice ? t::TWICE_SUFFIX.size() : t::LOOKUP_SUFFIX.size();
  if (name.starts_with(t::LOOKUP_PREFIX) && (twice || name.ends_with(t::LOOKUP_SUFFIX))) {
    const auto digits =
        name.substr(t::LOOKUP_PREFIX.size(), name.size() - t::LOOKUP_PREFIX.size() - suffix);
    if (std::from_chars(digits.data(), digits.data() + digits.size(), ms).ptr !=
        digits.data() + digits.size()) {
      ms = -1;
    }
  }
  if (ms < 0) return real(node, service, hints, result);
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  int rc = real("127.0.0.1", service, hints, result);
  if (rc == 0 && twice) {
    // freeaddrinfo frees entry by entry, so two lists of its own make one.
    addrinfo* last = *result;
    while (last->ai_next != nullptr) last = last->ai_next;
    rc = real("127.0.0.2", service, hints, &last->ai_next);
  }
  if (ms > 0) {
    t::last_delayed_lookup_ended = std::chrono::steady_clock::now().time_since_epoch().count();
  }
  return rc;
}
