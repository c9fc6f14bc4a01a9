#pragma once

// Seen first by every translation unit that uses Asio (the asio target force-includes it), so
// that all of them agree on the reactor's layout. The run time bounds its waits by the epoll
// timeout and arms no timer on the way of a call, so the reactor's timerfd would only cost
// each client a descriptor and three system calls.

#include <asio/detail/config.hpp>
#include <asio/version.hpp>

#undef ASIO_HAS_TIMERFD

// A build against a chosen Asio (CMake's CORVANE_EXPECT_ASIO_VERSION) proves that each of its
// translation units sees that one, and not the host's /usr/include/asio.
#ifdef CORVANE_EXPECT_ASIO_VERSION
static_assert(ASIO_VERSION == CORVANE_EXPECT_ASIO_VERSION,
              "this translation unit sees another Asio than CORVANE_EXPECT_ASIO_VERSION; check the "
              "include path (CORVANE_ASIO_INCLUDE_DIR)");
#endif
