// Operations that run side by side, are cut short by their caller, or are left by a failure of
// the loop or by the end of their run time: each row is one such way, and what must stay sound
// after it (the client, the run time and the stream). Rows that a plain io_context can drive
// run under both drivers.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/experimental/parallel_group.hpp>

#include "blocking/blocking_client.hpp"
#include "client/async_client.hpp"
#include "drivers.hpp"
#include "fake_peer.hpp"
#include "runtime/with_deadline.hpp"
#include "stand_in_lookup.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using testing::Clock;
using testing::Driver;
using testing::FakePeer;
using testing::found_after;
using testing::frame;
using testing::outcome;
using testing::PeerConnection;
using testing::sleep_for;

// Marks the end of a coroutine frame, however it ends: returned, unwound or destroyed.
struct Ends {
  bool& ended;
  ~Ends() { ended = true; }
};

/// A name found after the delay, at a port where nothing listens.
std::string closed_after(Clock::duration lookup) {
  return found_after(std::chrono::duration_cast<std::chrono::milliseconds>(lookup)) + ":" +
         std::to_string(testing::closed_port());
}

/// A connect's outcome is text already.
const std::string& outcome(const std::string& text) { return text; }

/// Races the operation against a timer, as `||` does, and tells how the operation ended: "cut:"
/// and its outcome when the timer ended it first.
template <class T>
asio::awaitable<std::string> cut_at(Clock::duration at, asio::awaitable<T> operation) {
  auto executor = co_await asio::this_coro::executor;
  auto [order, thrown, result, timer_thrown] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, std::move(operation), Deferred{}),
          asio::co_spawn(executor, sleep_for(at), Deferred{}))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  const std::string ended = thrown ? "threw" : outcome(result);
  co_return order[0] == 1 ? "cut: " + ended : "ended by itself: " + ended;
}

struct Answer {
  std::string text;  // list_targets' outcome, or "no answer within N s"
  Clock::duration took;
};

/// list_targets, given up after the limit as `||` does.
asio::awaitable<Answer> list_targets_within(AsyncClient& client, std::chrono::seconds limit) {
  const auto start = Clock::now();
  auto then = co_await (client.list_targets() || sleep_for(limit));
  co_return Answer{then.index() == 0 ? outcome(std::get<0>(then))
                                     : "no answer within " + std::to_string(limit.count()) + " s",
                   Clock::now() - start};
}

/// Coroutines bound to a cancellation signal of their own, on one executor.
struct OwnCancellation {
  asio::any_io_executor executor;
  asio::cancellation_signal signal;

  template <class T>
  asio::awaitable<T> run(asio::awaitable<T> coroutine) {
    return asio::co_spawn(executor, std::move(coroutine),
                          asio::bind_cancellation_slot(signal.slot(), asio::use_awaitable));
  }
  /// Queues a terminal cancellation.
  void queue_cancel() {
    asio::post(executor, [this] { signal.emit(asio::cancellation_type::terminal); });
  }
};

/// Where a cancellation is queued: right behind a result that came while the loop was held
/// (a lookup's, which is queued as it comes), or behind the next poll of the reactor too (a
/// socket's readiness, which is queued only when the loop polls, as it does before the next
/// handler).
enum class Behind { a_queued_result, the_next_poll };

struct CancelledBeside {
  std::string ended;  // the operation's outcome, or "threw: " and what it threw
  Clock::time_point hold_started, hold_ended;
};

/// Runs the operation in a coroutine bound to a cancellation slot of its own and, once it
/// waits, holds the loop for `hold` while the operation's wait gets its result. Then it
/// queues a terminal cancellation behind that result, so that both run in one turn, the result
/// first. The caller checks that the result came during the hold.
template <class T>
asio::awaitable<CancelledBeside> cancelled_beside_its_result(Clock::duration hold, Behind behind,
                                                             asio::awaitable<T> operation) {
  auto executor = co_await asio::this_coro::executor;
  OwnCancellation own{executor, {}};
  CancelledBeside seen;
  auto ended = [&]() -> asio::awaitable<void> {
    try {
      seen.ended = outcome(co_await std::move(operation));
    } catch (const std::exception& error) {
      seen.ended = std::string("threw: ") + error.what();
    }
  };
  auto hold_the_loop = [&]() -> asio::awaitable<void> {
    // The operation starts first and runs until it waits; a few turns more leave room for a
    // start that Asio posts.
    for (int turn = 0; turn < 3; ++turn) co_await asio::post(executor, asio::use_awaitable);
    seen.hold_started = Clock::now();
    std::this_thread::sleep_for(hold);
    seen.hold_ended = Clock::now();
    if (behind == Behind::a_queued_result) {
      own.queue_cancel();
    } else {
      asio::post(executor, [&own] { own.queue_cancel(); });
    }
  };
  co_await (own.run(ended()) && hold_the_loop());
  co_return seen;
}

/// True when the time lies within the hold.
bool during(const CancelledBeside& seen, Clock::time_point at) {
  return seen.hold_started < at && at < seen.hold_ended;
}

/// Connects, then runs `then` on the client, to its end.
void with_client(Driver drive, const std::string& address,
                 const std::function<asio::awaitable<void>(AsyncClient&)>& then) {
  std::string connected;
  drive(
      [&]() -> asio::awaitable<int> {
        connected = co_await testing::connect_and(
            address, [&](AsyncClient& client) -> asio::awaitable<std::string> {
              co_await then(client);
              co_return "ok";
            });
        co_return 0;
      },
      std::nullopt);
  EXPECT_EQ(connected, "ok");
}

FakePeer::Script shake_hands_then_wait() {
  return [](PeerConnection& c) {
    c.shake_hands();
    c.wait_for_close();
  };
}

// One client has connected by name, which leaves one pool thread idle; then a slow lookup and
// a fast one start in one turn. The fast one must not queue behind the slow one.
void lookups_in_one_turn(Driver drive) {
  FakePeer peer({shake_hands_then_wait(), shake_hands_then_wait()},
                FakePeer::Serving::side_by_side);
  const std::string fast = found_after(0ms) + ":" + std::to_string(peer.port());
  std::string first, beside;
  Clock::duration beside_took{};
  drive(
      [&]() -> asio::awaitable<int> {
        first = co_await testing::connect_and(fast, nullptr);
        co_await sleep_for(100ms);
        const auto start = Clock::now();
        auto timed = [&]() -> asio::awaitable<void> {
          beside = co_await testing::connect_and(fast, nullptr);
          beside_took = Clock::now() - start;
        };
        co_await (testing::connect_and(closed_after(2s), nullptr) &&
                  timed());
        co_return 0;
      },
      std::nullopt);
  EXPECT_EQ(first, "ok");
  EXPECT_EQ(beside, "ok");
  EXPECT_LT(beside_took, 500ms);
}

// Beside the operation of the next block_on, a task that ends the loop after 0.1 s: by an
// exception out of its handler, or by stopping the run time (and once more while block_on
// lets its operation end).
void end_the_loop_soon(Runtime& rt, bool stop) {
  asio::co_spawn(
      rt.context(),
      [&rt, stop]() -> asio::awaitable<void> {
        co_await sleep_for(100ms);
        if (stop) {
          rt.context().stop();
          asio::post(rt.context(), [&rt] { rt.context().stop(); });
        } else {
          throw std::runtime_error("a handler failed");
        }
      },
      [](std::exception_ptr error) {
        if (error) std::rethrow_exception(error);
      });
}

// block_on is left while its operation waits on a 300 ms timer; a second call on the same run
// time waits 600 ms for its own value.
void block_on_left_by(bool stop) {
  auto runtime = Runtime::create();
  ASSERT_TRUE(runtime);
  Runtime& rt = **runtime;
  end_the_loop_soon(rt, stop);
  bool first_ended = false;
  std::string thrown = "nothing";
  const auto start = Clock::now();
  try {
    rt.block_on([&]() -> asio::awaitable<int> {
      Ends ends{first_ended};
      co_await sleep_for(300ms);
      co_return 1;
    });
  } catch (const std::runtime_error& error) {
    thrown = error.what();
  }
  EXPECT_EQ(thrown, stop ? "the run time was stopped before the operation completed"
                         : "a handler failed");
  EXPECT_LT(Clock::now() - start, 250ms);
  // It ended before block_on did, so nothing of it resumes into a later call.
  EXPECT_TRUE(first_ended);
  const auto second = Clock::now();
  EXPECT_EQ(rt.block_on([]() -> asio::awaitable<int> {
    co_await sleep_for(600ms);
    co_return 2;
  }),
            2);
  EXPECT_GE(Clock::now() - second, 600ms);
}

// block_on is left while a command waits for a reply that never comes; the next call on the
// same client gets its own reply, which its server sends after reading it.
void block_on_left_during_a_command() {
  FakePeer peer([](PeerConnection& c) {
    c.shake_hands();
    c.read_packet();
    c.read_packet();
    c.send_packet("device-2\n");
    c.wait_for_close();
  });
  auto client = BlockingClient::connect(peer.address());
  ASSERT_TRUE(client);
  end_the_loop_soon(client->runtime(), false);
  bool first_ended = false;
  EXPECT_THROW(client->runtime().block_on([&]() -> asio::awaitable<int> {
    Ends ends{first_ended};
    co_await client->async_client().list_targets();
    co_return 0;
  }),
               std::runtime_error);
  EXPECT_TRUE(first_ended);
  // The server ends the connection 5 s after its reply, should the reply go astray.
  EXPECT_EQ(outcome(client->list_targets()), "ok: device-2");
}

// A long command cut by the caller's `||` while its write waits for a server that reads only
// after 1.5 s; then another call on the same client.
void write_cut_then_call(Driver drive) {
  const std::string command = "shell " + std::string(520000, 'x');
  std::string received;
  FakePeer peer(
      [&](PeerConnection& c) {
        c.shake_hands();
        c.sleep(1500ms);
        received = c.read_until_close();
      },
      FakePeer::Receiving::narrow);
  std::string cut, shaken;
  Answer next;
  with_client(drive, peer.address(), [&](AsyncClient& client) -> asio::awaitable<void> {
    cut = co_await cut_at(200ms, client.shell(command.substr(6)));
    next = co_await list_targets_within(client, 3s);
    shaken = outcome(co_await client.handshake(std::nullopt));
  });
  peer.join();
  EXPECT_EQ(cut, "cut: I/O error: Operation canceled (os error 125)");
  EXPECT_EQ(next.text, "Not connected to Corvane server");
  EXPECT_LT(next.took, 100ms);
  EXPECT_EQ(shaken, "Not connected to Corvane server");
  // The server saw the start of the packet, then the end of the stream: nothing after it.
  const std::string packet = frame(command);
  ASSERT_GE(received.size(), 10u);
  EXPECT_EQ(received.substr(0, 10), packet.substr(0, 10));
  EXPECT_LT(received.size(), packet.size());
  EXPECT_EQ(received.find_first_not_of('x', 10), std::string::npos);
}

// A connect cut by the caller's `||` while its first address does not answer: it ends there,
// and tries no other address.
void connect_cut(Driver drive) {
  testing::FullListener full;
  const std::string port = full.address().substr(full.address().rfind(':') + 1);
  std::string cut;
  drive(
      [&]() -> asio::awaitable<int> {
        const std::string twice = found_after(0ms, true) + ":" + port;
        cut = co_await cut_at(200ms, testing::connect_and(twice, nullptr));
        co_return 0;
      },
      std::nullopt);
  EXPECT_EQ(cut, "cut: I/O error: Operation canceled (os error 125)");
}

// A reply cut by the caller's `||` halfway through its packet: the next call gets the packet
// whole, the first half kept.
void read_cut_then_call(Driver drive) {
  FakePeer peer([](PeerConnection& c) {
    c.shake_hands();
    c.read_packet();
    const std::string reply = frame("device-1\n");
    c.send(reply.substr(0, 7));
    c.sleep(400ms);
    c.send(reply.substr(7));
    c.read_packet();
    c.send_packet("device-2\n");
    c.wait_for_close();
  });
  std::string cut, next;
  with_client(drive, peer.address(), [&](AsyncClient& client) -> asio::awaitable<void> {
    cut = co_await cut_at(200ms, client.list_targets());
    next = outcome(co_await client.list_targets());
  });
  EXPECT_EQ(cut, "cut: I/O error: Operation canceled (os error 125)");
  EXPECT_EQ(next, "ok: device-1");
}

// A connect whose 0.2 s lookup comes back while the loop is held, with the caller's
// cancellation queued just behind it.
void cancel_beside_a_lookup(Driver drive) {
  CancelledBeside seen;
  drive(
      [&]() -> asio::awaitable<int> {
        seen = co_await cancelled_beside_its_result(
            600ms, Behind::a_queued_result, testing::connect_and(closed_after(200ms), nullptr));
        co_return 0;
      },
      std::nullopt);
  EXPECT_EQ(seen.ended, "I/O error: Operation canceled (os error 125)");
  EXPECT_TRUE(during(seen, Clock::time_point(Clock::duration(
                               testing::last_delayed_lookup_ended.load()))));
}

// A shell whose reply begins to arrive while the loop is held, with the caller's cancellation
// queued just behind the socket's readiness; the next call gets that reply whole.
void cancel_beside_readiness_then_call(Driver drive) {
  Clock::time_point sent{};
  FakePeer peer([&sent](PeerConnection& c) {
    c.shake_hands();
    c.read_packet();
    c.sleep(100ms);
    const std::string reply = frame("device-1\n");
    sent = Clock::now();
    c.send(reply.substr(0, 7));
    c.sleep(800ms);
    c.send(reply.substr(7));
    c.read_packet();
    c.wait_for_close();
  });
  CancelledBeside seen;
  std::string next;
  with_client(drive, peer.address(), [&](AsyncClient& client) -> asio::awaitable<void> {
    seen = co_await cancelled_beside_its_result(600ms, Behind::the_next_poll, client.shell("ls"));
    next = outcome(co_await client.list_targets());
  });
  peer.join();
  EXPECT_EQ(seen.ended, "I/O error: Operation canceled (os error 125)");
  EXPECT_TRUE(during(seen, sent));
  EXPECT_EQ(next, "ok: device-1");
}

// A coroutine already cancelled, with Asio's throw turned off, calls a command, a bounded read
// of a silent server and a reconnect: each returns at once, having sent, read and connected
// nothing; the next call, outside it, gets its own reply on the same connection.
void called_when_cancelled_then_call(Driver drive) {
  std::string first_packet;
  FakePeer peer([&](PeerConnection& c) {
    c.shake_hands();
    first_packet = c.read_packet().value_or("");
    c.send_packet("device-1\n");
    c.wait_for_close();
    // A reconnect that went ahead would wait for a handshake for good; closing resets it.
    peer.close_listener();
  });
  std::vector<std::string> ended;
  Clock::duration took{};
  bool connected = false;
  std::string next;
  with_client(drive, peer.address(), [&](AsyncClient& client) -> asio::awaitable<void> {
    OwnCancellation own{co_await asio::this_coro::executor, {}};
    // Not inside `||`, whose sides are coroutines of their own, not cancelled.
    auto cancelled_first = [&]() -> asio::awaitable<void> {
      co_await asio::this_coro::throw_if_cancelled(false);
      own.queue_cancel();
      co_await asio::post(own.executor, asio::use_awaitable);
      const auto start = Clock::now();
      ended.push_back(outcome(co_await client.shell("ls")));
      ended.push_back(outcome(co_await client.read_response(deadline_after(2s))));
      ended.push_back(outcome(co_await client.connect_server()));
      took = Clock::now() - start;
      connected = client.connected();
    };
    co_await own.run(cancelled_first());
    next = outcome(co_await client.list_targets());
  });
  const std::string cancelled = "I/O error: Operation canceled (os error 125)";
  EXPECT_EQ(ended, (std::vector<std::string>{cancelled, cancelled, cancelled}));
  EXPECT_LT(took, 500ms);
  EXPECT_TRUE(connected);
  EXPECT_EQ(first_packet, "list targets");
  EXPECT_EQ(next, "ok: device-1");
}

// connect_server on a connected client, its new connection answered late or with a wrong
// banner: the client no longer counts as connected, and a call fails at once.
void reconnect_then_call(Driver drive, bool wrong_banner) {
  FakePeer peer({shake_hands_then_wait(),
                 [wrong_banner](PeerConnection& c) {
                   if (wrong_banner) {
                     c.send_packet(testing::handshake_payload(
                         108, 0, std::string_view("crvn dcn\x01\x02\x03\x04", 12)));
                   } else {
                     c.sleep(600ms);
                     c.send_packet(testing::handshake_payload());
                   }
                   c.wait_for_close();
                 }},
                FakePeer::Serving::side_by_side);
  std::string reconnected;
  bool connected = true;
  Answer next;
  with_client(drive, peer.address(), [&](AsyncClient& client) -> asio::awaitable<void> {
    if (wrong_banner) {
      reconnected = outcome(co_await client.connect_server());
    } else {
      reconnected = co_await cut_at(200ms, client.connect_server());
    }
    connected = client.connected();
    next = co_await list_targets_within(client, 1s);
  });
  EXPECT_EQ(reconnected, wrong_banner ? "Invalid banner: expected 'CRVN DCN', got [99, 114, 118, "
                                        "110, 32, 100, 99, 110, 1, 2, 3, 4]"
                                      : "cut: I/O error: Operation canceled (os error 125)");
  EXPECT_FALSE(connected);
  EXPECT_EQ(next.text, "Not connected to Corvane server");
  EXPECT_LT(next.took, 500ms);
}

// A lookup submitted after the run time has shut down ends at once, whether or not the run
// time had a pool before.
void lookup_after_shutdown() {
  for (const bool looked_up_before : {false, true}) {
    SCOPED_TRACE(looked_up_before ? "after a lookup" : "the first lookup");
    auto runtime = Runtime::create();
    ASSERT_TRUE(runtime);
    if (looked_up_before) {
      EXPECT_EQ((*runtime)->block_on(testing::connect_and(closed_after(0ms), nullptr)),
                "I/O error: Connection refused (os error 111)");
    }
    (*runtime)->shutdown();
    const auto start = Clock::now();
    EXPECT_EQ((*runtime)->block_on(testing::connect_and(closed_after(0ms), nullptr)),
              "I/O error: the run time has shut down");
    EXPECT_LT(Clock::now() - start, 500ms);
  }
}

// The run time ends 0.3 s into a 1 s lookup: its end waits for the lookup and frees the
// operation that waited for it (LeakSanitizer checks the rest in build-asan/).
void destroyed_during_a_lookup(Driver drive) {
  bool freed = false;
  drive(
      [&]() -> asio::awaitable<int> {
        Ends ends{freed};
        co_await testing::connect_and(closed_after(1s), nullptr);
        co_return 0;
      },
      300ms);
  EXPECT_TRUE(freed);
}

struct Row {
  const char* name;
  std::function<void(Driver)> run;
  bool both_drivers = true;  // else Runtime::block_on only
};

TEST(left_sound_test, every_way_out_leaves_client_run_time_and_stream_sound) {
  const std::vector<Row> rows = {
      {"two lookups in one turn each start at once", lookups_in_one_turn},
      {"block_on left by a handler that throws", [](Driver) { block_on_left_by(false); }, false},
      {"block_on left by stop()", [](Driver) { block_on_left_by(true); }, false},
      {"block_on left while a command waits", [](Driver) { block_on_left_during_a_command(); },
       false},
      {"a write cut by the caller, then a call", write_cut_then_call},
      {"a read cut by the caller, then a call", read_cut_then_call},
      {"a connect cut by the caller at its first address", connect_cut},
      {"a run time destroyed during a lookup", destroyed_during_a_lookup},
      {"a cancellation in the same turn as a lookup's result", cancel_beside_a_lookup},
      {"a cancellation in the same turn as a socket's readiness, then a call",
       cancel_beside_readiness_then_call},
      {"a command called when its caller is already cancelled, then a call",
       called_when_cancelled_then_call},
      {"connect_server cut during its handshake, then a call",
       [](Driver drive) { reconnect_then_call(drive, false); }},
      {"connect_server answered by a wrong banner, then a call",
       [](Driver drive) { reconnect_then_call(drive, true); }},
      {"a lookup after shutdown()", [](Driver) { lookup_after_shutdown(); }, false},
  };
  for (const Row& row : rows) {
    for (const auto& driver : testing::BOTH_DRIVERS) {
      if (!row.both_drivers && driver.drive != &testing::under_runtime) continue;
      SCOPED_TRACE(std::string(row.name) + ", under " + driver.name);
      // A row that throws fails alone, and the rows after it still run.
      try {
        row.run(driver.drive);
      } catch (const std::exception& error) {
        ADD_FAILURE() << "threw: " << error.what();
      }
    }
  }
}

}  // namespace
}  // namespace corvane
