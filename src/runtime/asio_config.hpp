#pragma once

// Seen first by every translation unit that uses Asio (the asio target force-includes it), so
// that all of them agree on the reactor's layout. A timer is armed only when a bounded wait
// must suspend; the reactor's timerfd would cost each client a fourth descriptor, and three
// system calls to make it, for that rare wait.

#include <asio/detail/config.hpp>
#include <asio/version.hpp>

#undef ASIO_HAS_TIMERFD

// The run time (src/runtime/runtime.hpp, runtime.cpp) reaches into Asio's scheduler
// (call_stack, scheduler_thread_info and its private queue, post_immediate_completions), and
// the socket (src/protocol/socket.cpp) into its epoll reactor (descriptor registration and
// reactor operations): no public interface, and it may change in any release. They were checked
// against 1.22 to 1.38: scripts/test builds and runs them against 1.22 (Debian 12), 1.30 (Debian
// 13) and Debian unstable's (1.36.0 when this range was set); 1.38.2 was checked once by hand.
// cmake/asio_version.cmake holds the range: it refuses an older Asio and warns of a newer one,
// which is built for the suites to judge; this is the same refusal, for each translation unit.
static_assert(ASIO_VERSION >= CORVANE_ASIO_CHECKED_FROM,
              "src/runtime/runtime.hpp, runtime.cpp and src/protocol/socket.cpp need an Asio at "
              "least as new as the checked range in cmake/asio_version.cmake");

// A build against a chosen Asio (CMake's CORVANE_EXPECT_ASIO_VERSION) proves that each of its
// translation units sees that one, and not the host's /usr/include/asio.
#ifdef CORVANE_EXPECT_ASIO_VERSION
static_assert(ASIO_VERSION == CORVANE_EXPECT_ASIO_VERSION,
              "this translation unit sees another Asio than CORVANE_EXPECT_ASIO_VERSION; check the "
              "include path (CORVANE_ASIO_INCLUDE_DIR)");
#endif
