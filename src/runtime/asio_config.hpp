#pragma once

// Seen first by every translation unit that uses Asio (the asio target force-includes it), so
// that all of them agree on the reactor's layout. The run time bounds its waits by the epoll
// timeout and arms no timer on the way of a call, so the reactor's timerfd would only cost
// each client a descriptor and three system calls.

#include <asio/detail/config.hpp>

#undef ASIO_HAS_TIMERFD
