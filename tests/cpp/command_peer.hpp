#pragma once

// Shared by the command suites: a client that runs one command against a fake peer, and a
// client left not connected by a refused device selection.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "blocking/blocking_client.hpp"
#include "fake_peer.hpp"
#include "result_text.hpp"

namespace corvane::testing {

/// "ok: " + text or "error: " + display text, so one expectation covers either outcome.
inline std::string outcome(const Result<Text>& result) {
  return result ? "ok: " + result->str() : "error: " + result.error().to_string();
}

/// Sends each payload as one packet, then ends (closing the connection); "" stands for the
/// empty reply, a reply code alone.
inline FakePeer::Script packets(std::vector<std::string> payloads) {
  return [payloads = std::move(payloads)](PeerConnection& p) {
    for (const auto& payload : payloads) {
      if (payload.empty()) {
        p.send_reply(0, "");
      } else {
        p.send_packet(payload);
      }
    }
  };
}

/// As packets, then stays silent until the client closes: for waits that run out their limit.
inline FakePeer::Script silent_after(std::vector<std::string> payloads) {
  return [send = packets(std::move(payloads))](PeerConnection& p) {
    send(p);
    p.wait_for_close(std::chrono::minutes(5));
  };
}

template <class T>
struct Exchange {
  std::optional<std::string> command;  // the packet the peer read after the handshake
  Result<T> result;
  std::chrono::steady_clock::duration elapsed{};  // of the operation alone
};

/// The peer shakes hands, reads one command packet, then runs `replies`. The client is closed
/// before the peer is joined, so a script may wait for that close.
template <class Operation>
auto exchange(FakePeer::Script replies, Operation operation)
    -> Exchange<typename std::invoke_result_t<Operation&, BlockingClient&>::value_type> {
  using Value = typename std::invoke_result_t<Operation&, BlockingClient&>::value_type;
  Exchange<Value> out{std::nullopt, fail(CorvaneError::NotConnected{})};
  FakePeer peer([&](PeerConnection& c) {
    c.shake_hands();
    out.command = c.read_packet();
    if (out.command) replies(c);
  });
  {
    auto client = BlockingClient::connect(peer.address());
    if (!client) {
      out.result = fail(std::move(client.error()));
    } else {
      const auto start = std::chrono::steady_clock::now();
      out.result = operation(*client);
      out.elapsed = std::chrono::steady_clock::now() - start;
    }
  }
  peer.join();
  return out;
}

/// One operation and the command text it must send.
struct SentCommand {
  std::function<Result<Text>(BlockingClient&)> operation;
  std::string command;
};

/// Runs each operation in an exchange with `replies`: the peer must read its command, and the
/// operation must end with `expected` (as outcome writes it).
inline void expect_commands(const std::vector<SentCommand>& cases, const FakePeer::Script& replies,
                            const std::string& expected) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto run = exchange(replies, c.operation);
    EXPECT_EQ(run.command, c.command);
    EXPECT_EQ(outcome(run.result), expected);
  }
}

/// One operation, the replies the peer sends before it falls silent, and the outcome the
/// operation must end with (as outcome writes it).
struct SilentCase {
  std::function<Result<Text>(BlockingClient&)> operation;
  std::vector<std::string> replies;
  std::string expected;
};

/// Runs the cases side by side, so that the suite waits out `limit` once: each must end with its
/// outcome when `limit` has passed, and less than `slack` after that.
inline void expect_reply_limit(const std::vector<SilentCase>& cases,
                               std::chrono::steady_clock::duration limit,
                               std::chrono::steady_clock::duration slack) {
  std::vector<std::future<Exchange<Text>>> runs;
  for (const auto& c : cases) {
    runs.push_back(std::async(std::launch::async,
                              [&c] { return exchange(silent_after(c.replies), c.operation); }));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].expected);
    const auto run = runs[i].get();
    EXPECT_EQ(outcome(run.result), cases[i].expected);
    EXPECT_GE(run.elapsed, limit);
    EXPECT_LT(run.elapsed, limit + slack);
  }
}

/// Runs `body` on a client whose connect_device met a bad banner: it still holds that second
/// connection but is not connected. Connections that `body` opens are served by `more`, side by
/// side with the held one. Returns what the client wrote on its two connections after their
/// handshakes (empty when it wrote nothing).
inline std::string with_disconnected_client(std::function<void(BlockingClient&)> body,
                                            std::vector<FakePeer::Script> more = {}) {
  std::string written_first, written_second;
  std::vector<FakePeer::Script> scripts = {
      [&](PeerConnection& c) {
        c.shake_hands();
        if (auto packet = c.read_packet()) written_first = *packet;
      },
      [&](PeerConnection& c) {
        const std::string answer =
            c.shake_hands(handshake_payload(108, 0, std::string("CRVN DCX\0\0\0\0", 12)));
        if (answer != "<closed>") written_second = answer;
      },
  };
  scripts.insert(scripts.end(), more.begin(), more.end());
  FakePeer peer(std::move(scripts), FakePeer::Serving::side_by_side);
  {
    auto client = BlockingClient::connect(peer.address());
    if (!client) {
      ADD_FAILURE() << error_text(client);
      return "<no client>";
    }
    const auto refused = client->connect_device("device-1");
    EXPECT_TRUE(!refused && refused.error().is<CorvaneError::InvalidBanner>());
    EXPECT_FALSE(client->async_client().connected());
    body(*client);
  }
  peer.join();
  return written_first + written_second;
}

}  // namespace corvane::testing
