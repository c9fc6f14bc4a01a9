#pragma once

// Two clients on one run time, side by side in one `&&`: client A waits on its server while
// client B makes 100 round trips with a server that answers at once. Each row is one thing A
// waits for; B must be done within 0.5 s and before A, and A must end with its outcome at its
// time. The same table runs under Runtime::block_on and under a plain io_context::run().

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/experimental/awaitable_operators.hpp>

#include "client/async_client.hpp"
#include "drivers.hpp"
#include "fake_peer.hpp"
#include "stand_in_lookup.hpp"

namespace corvane::two_clients {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using testing::Clock;
using testing::Driver;
using testing::FakePeer;
using testing::outcome;
using testing::PeerConnection;

// A lookup that outlasts the connect limit, as one whose name server never answers.
inline constexpr auto SLOW_LOOKUP = 12s;
inline const std::string SLOW_HOST = testing::found_after(SLOW_LOOKUP);
inline const std::string FAST_HOST = testing::found_after(0ms);

/// What ended when, counted from the start of the row.
struct Ended {
  std::string outcome;
  Clock::duration at{};
};

/// B's server: shakes hands, then answers each command at once: a device list, or for shell
/// an output without a line end and then the empty reply that ends it.
inline FakePeer::Script answering(bool shell) {
  return [shell](PeerConnection& c) {
    c.shake_hands();
    while (c.read_packet()) {
      if (shell) {
        // One write: a second small one would wait for the client's delayed acknowledgement.
        c.send(testing::frame("out") + testing::frame(std::string(2, '\0')));
      } else {
        c.send_packet("device-1\n");
      }
    }
  };
}

/// A server that shakes hands, then reads one command and runs `then`.
inline FakePeer::Script after_command(std::function<void(PeerConnection&)> then) {
  return [then = std::move(then)](PeerConnection& c) {
    c.shake_hands();
    c.read_packet();
    then(c);
  };
}

inline void wait_for_close(PeerConnection& c) { c.wait_for_close(std::chrono::minutes(1)); }

struct Row {
  std::string name;
  /// A's server, when it has one; the address A connects to.
  std::function<std::unique_ptr<FakePeer>()> a_server = {};
  std::function<std::string(const FakePeer*)> a_address = {};
  /// What A does once connected; none: A is only the connect.
  std::function<asio::awaitable<std::string>(AsyncClient&)> a_then = {};
  std::string a_outcome = {};
  Clock::duration a_from = {}, a_to = {};  // when A ends
  bool b_shell = false;    // B's round trips are shell commands, each a bounded wait
  bool b_by_name = false;  // B connects by a host name, through the pool
  /// A third client that connects by the slow name this long after the start.
  std::optional<Clock::duration> c_slow_after = {};
};

inline std::string literal_address(const FakePeer* peer) { return peer->address(); }

inline std::vector<Row> rows() {
  const std::string big_command(protocol::MAX_PACKET_SIZE - 6 - 10, 'c');  // "shell " + it
  const Row silent_shell = {
      .name = "a silent reply under its limit",
      .a_server = [] { return std::make_unique<FakePeer>(after_command(wait_for_close)); },
      .a_address = literal_address,
      .a_then = [](AsyncClient& a) -> asio::awaitable<std::string> {
        co_return outcome(co_await a.shell("sleep 9"));
      },
      .a_outcome = "ok: ",
      .a_from = 5s,
      .a_to = 6s};
  Row beside_bounded_waits = silent_shell;
  beside_bounded_waits.name += ", while B's replies are bounded waits too";
  beside_bounded_waits.b_shell = true;
  return {
      {.name = "a connect that meets a full accept queue",
       .a_server = [] { return nullptr; },
       .a_address =
           [](const FakePeer*) {
             static testing::FullListener full;
             return full.address();
           },
       .a_outcome = "Operation timed out",
       .a_from = 10s,
       .a_to = 11500ms},
      {.name = "a connect by a name whose lookup outlasts the limit, and another after it",
       .a_server = [] { return nullptr; },
       .a_address =
           [](const FakePeer*) {
             return SLOW_HOST + ":" + std::to_string(testing::closed_port());
           },
       .a_outcome = "Operation timed out",
       .a_from = 10s,
       .a_to = 11500ms,
       .b_by_name = true,
       .c_slow_after = 1s},
      {.name = "a handshake that comes late",
       .a_server =
           [] {
             return std::make_unique<FakePeer>([](PeerConnection& c) {
               c.sleep(1500ms);
               c.shake_hands();
               wait_for_close(c);
             });
           },
       .a_address = literal_address,
       .a_outcome = "ok",
       .a_from = 1500ms,
       .a_to = 2500ms},
      {.name = "an unbounded reply that comes late",
       .a_server =
           [] {
             return std::make_unique<FakePeer>(after_command([](PeerConnection& c) {
               c.sleep(1500ms);
               c.send_packet("late\n");
               wait_for_close(c);
             }));
           },
       .a_address = literal_address,
       .a_then = [](AsyncClient& a) -> asio::awaitable<std::string> {
         co_return outcome(co_await a.list_targets());
       },
       .a_outcome = "ok: late",
       .a_from = 1500ms,
       .a_to = 2500ms},
      silent_shell,
      beside_bounded_waits,
      {.name = "a write that the server reads only after 1.5 s",
       .a_server =
           [] {
             return std::make_unique<FakePeer>(
                 [](PeerConnection& c) {
                   c.shake_hands();
                   c.sleep(1500ms);
                   c.read_packet();
                   c.send_packet("written");
                   c.send_reply(0, "");
                   wait_for_close(c);
                 },
                 FakePeer::Receiving::narrow);
           },
       .a_address = literal_address,
       .a_then = [big_command](AsyncClient& a) -> asio::awaitable<std::string> {
         co_return outcome(co_await a.shell(big_command));
       },
       .a_outcome = "ok: written",
       .a_from = 1500ms,
       .a_to = 3s},
  };
}

inline asio::awaitable<void> ended_at(Clock::time_point start, asio::awaitable<std::string> run,
                                      Ended& ended) {
  ended.outcome = co_await std::move(run);
  ended.at = Clock::now() - start;
}

inline asio::awaitable<void> after(Clock::duration delay, asio::awaitable<void> run) {
  co_await testing::sleep_for(delay);
  co_await std::move(run);
}

inline asio::awaitable<std::string> b_round_trips(std::string address, bool shell) {
  auto client = co_await AsyncClient::connect(std::move(address));
  if (!client) co_return client.error().to_string();
  for (int i = 0; i < 100; ++i) {
    // Named results: g++ 12 destroys temporaries of a co_await inside ?: wrongly.
    std::string got;
    if (shell) {
      auto reply = co_await client->shell("echo");
      got = outcome(reply);
    } else {
      auto targets = co_await client->list_targets();
      got = outcome(targets);
    }
    if (got != (shell ? "ok: out" : "ok: device-1")) {
      co_return "round trip " + std::to_string(i) + ": " + got;
    }
  }
  co_return "100 round trips";
}

inline void run_table(Driver drive) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    const auto a_server = row.a_server();
    FakePeer b_server(answering(row.b_shell));
    const std::string a_address = row.a_address(a_server.get());
    const std::string b_address =
        row.b_by_name ? FAST_HOST + ":" + std::to_string(b_server.port())
                      : b_server.address();
    Ended a, b, c;
    const auto start = Clock::now();
    const Clock::time_point destroyed = drive([&]() -> asio::awaitable<int> {
      auto both = ended_at(start, testing::connect_and(a_address, row.a_then), a) &&
                  ended_at(start, b_round_trips(b_address, row.b_shell), b);
      if (row.c_slow_after) {
        co_await (std::move(both) &&
                  after(*row.c_slow_after,
                        ended_at(start, testing::connect_and(a_address, nullptr), c)));
      } else {
        co_await std::move(both);
      }
      co_return 0;
    }, std::nullopt);
    EXPECT_EQ(b.outcome, "100 round trips");
    EXPECT_LT(b.at, 500ms);
    EXPECT_LT(b.at, a.at);
    EXPECT_EQ(a.outcome, row.a_outcome);
    EXPECT_GE(a.at, row.a_from);
    EXPECT_LT(a.at, row.a_to);
    if (row.c_slow_after) {
      // Its own 10 s, not A's.
      EXPECT_EQ(c.outcome, "Operation timed out");
      EXPECT_GE(c.at, *row.c_slow_after + 10s);
      EXPECT_LT(c.at, *row.c_slow_after + 11500ms);
      // Destruction waits for both lookups.
      EXPECT_GE(destroyed.time_since_epoch().count(), testing::last_delayed_lookup_ended.load());
      EXPECT_GE(destroyed - start, *row.c_slow_after + SLOW_LOOKUP);
    }
  }
}

}  // namespace corvane::two_clients
