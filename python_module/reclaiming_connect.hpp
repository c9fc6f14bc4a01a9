#pragma once

#include <string_view>

#include "blocking/blocking_client.hpp"

namespace corvane::python {

/// BlockingClient::connect, tried once more after one run of the interpreter's garbage collector
/// when the process or the system is out of descriptors or cannot start a thread: a collecting
/// interpreter (PyPy) frees dropped clients, and with them their descriptors and threads, only
/// when it collects. Runs with the interpreter lock held.
Result<BlockingClient> connect_reclaiming(std::string_view addr);

}  // namespace corvane::python
