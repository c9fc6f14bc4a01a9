#pragma once

// The two ways to drive the asynchronous client: Runtime::block_on, and a plain io_context
// driven by run(). A test that runs under both takes a Driver.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "client/async_client.hpp"
#include "client/error.hpp"
#include "client/text.hpp"
#include "runtime/runtime.hpp"

namespace corvane::testing {

using Clock = std::chrono::steady_clock;
/// block_on takes operations with a value.
using Operation = std::function<asio::awaitable<int>()>;

/// Runs the operation on a fresh run time to its end, or for `only` when given (then it is
/// left unfinished), and destroys the run time; gives the time at which destruction ended.
using Driver = Clock::time_point (*)(Operation operation, std::optional<Clock::duration> only);

inline asio::awaitable<void> sleep_for(Clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

inline Clock::time_point under_runtime(Operation operation, std::optional<Clock::duration> only) {
  auto runtime = Runtime::create();
  EXPECT_TRUE(runtime);
  if (only) {
    asio::co_spawn((*runtime)->context(), operation, asio::detached);
    (*runtime)->block_on([&]() -> asio::awaitable<int> {
      co_await sleep_for(*only);
      co_return 0;
    });
  } else {
    (*runtime)->block_on(operation);
  }
  runtime->reset();
  return Clock::now();
}

inline Clock::time_point under_io_context(Operation operation,
                                          std::optional<Clock::duration> only) {
  {
    asio::io_context io;
    bool done = false;
    asio::co_spawn(io, operation, [&](std::exception_ptr, int) { done = true; });
    if (only) {
      io.run_for(*only);
    } else {
      io.run();
      EXPECT_TRUE(done);
    }
  }
  return Clock::now();
}

struct NamedDriver {
  const char* name;
  Driver drive;
};
inline const NamedDriver BOTH_DRIVERS[] = {{"Runtime::block_on", &under_runtime},
                                           {"io_context::run", &under_io_context}};

/// Connects, then runs then; the connect's outcome when it fails or there is nothing after it.
inline asio::awaitable<std::string> connect_and(
    std::string address, const std::function<asio::awaitable<std::string>(AsyncClient&)>& then) {
  auto client = co_await AsyncClient::connect(std::move(address));
  if (!client) co_return client.error().to_string();
  if (!then) co_return "ok";
  co_return co_await then(*client);
}

/// The value of a result as text, or its error's display text.
inline std::string outcome(const Result<void>& result) {
  return result ? "ok" : result.error().to_string();
}
inline std::string outcome(const Result<Text>& result) {
  return result ? "ok: " + result->str() : result.error().to_string();
}
inline std::string outcome(const Result<std::vector<std::string>>& result) {
  if (!result) return result.error().to_string();
  std::string text = "ok:";
  for (const auto& item : *result) text += " " + item;
  return text;
}

}  // namespace corvane::testing
