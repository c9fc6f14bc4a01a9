#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "blocking/blocking_client.hpp"
#include "fake_peer.hpp"
#include "result_text.hpp"

// What the server does between accept and handshake is the handshake's outcome, through each
// operation that opens a connection; a reset after a FIN or a packet races with the client's
// first look at the socket, so each case runs many times.

namespace corvane {
namespace {

using testing::FakePeer;
using testing::PeerConnection;

constexpr int kRepeats = 30;
const std::string kEarlyEof = "I/O error: early eof";
const std::string kTooShort =
    "Protocol error: Handshake data too short: expected at least 44, got 43";

struct Behaviour {
  std::string name;
  FakePeer::Script script;  // right after the accept, instead of a handshake
  std::string error;
};

const std::vector<Behaviour>& behaviours() {
  static const std::vector<Behaviour> rows = {
      {"close", [](PeerConnection& p) { p.close(); }, kEarlyEof},
      {"close_then_reset",
       [](PeerConnection& p) {
         p.shutdown_write();
         p.reset();
       },
       kEarlyEof},
      {"reset", [](PeerConnection& p) { p.reset(); },
       "I/O error: Connection reset by peer (os error 104)"},
      {"short_then_close",
       [](PeerConnection& p) {
         p.send_packet(testing::handshake_payload(43));
         p.close();
       },
       kTooShort},
      // The packet is queued before the reset arrives, and is read first.
      {"short_then_reset",
       [](PeerConnection& p) {
         p.send_packet(testing::handshake_payload(43));
         p.reset();
       },
       kTooShort},
  };
  return rows;
}

void hold_connection(PeerConnection& p) {
  p.shake_hands();
  p.wait_for_close();
}

// One attempt: the error text of the operation whose connection runs `misbehave`.
using Path = std::function<std::string(const FakePeer::Script& misbehave)>;

std::string through_connect(const FakePeer::Script& misbehave) {
  FakePeer peer(misbehave);
  return testing::error_text(BlockingClient::connect(peer.address()));
}

// The first connection shakes hands; the reconnect misbehaves.
std::string through_connect_device(const FakePeer::Script& misbehave) {
  FakePeer peer({hold_connection, misbehave}, FakePeer::Serving::side_by_side);
  auto client = BlockingClient::connect(peer.address());
  if (!client) return "connect: " + testing::error_text(client);
  return testing::error_text(client->connect_device("QKT5817D94205731"));
}

// The client's own connection shakes hands; the removal's connection misbehaves.
std::string through_fport_remove(const FakePeer::Script& misbehave) {
  FakePeer peer({hold_connection, misbehave}, FakePeer::Serving::side_by_side);
  auto client = BlockingClient::connect(peer.address());
  if (!client) return "connect: " + testing::error_text(client);
  auto text = testing::error_text(client->fport_remove("tcp:1 tcp:2"));
  if (!client->async_client().connected()) text += " (and the client's connection is gone)";
  return text;
}

TEST(connect_outcomes_test, each_behaviour_through_each_operation) {
  const std::vector<std::pair<std::string, Path>> paths = {
      {"connect", through_connect},
      {"connect_device", through_connect_device},
      {"fport_remove", through_fport_remove},
  };
  for (const auto& behaviour : behaviours()) {
    for (const auto& [path_name, path] : paths) {
      SCOPED_TRACE(behaviour.name + " through " + path_name);
      std::map<std::string, int> outcomes;
      for (int i = 0; i < kRepeats; ++i) ++outcomes[path(behaviour.script)];
      EXPECT_EQ(outcomes, (std::map<std::string, int>{{behaviour.error, kRepeats}}));
    }
  }
}

}  // namespace
}  // namespace corvane
