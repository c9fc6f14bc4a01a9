#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "blocking/blocking_client.hpp"
#include "result_text.hpp"

namespace corvane {
namespace {

// A listener with backlog 0 whose accept queue is already full drops further SYNs, so a
// connect to it never completes.
TEST(connect_slow_test, connect_that_never_completes_times_out_after_ten_seconds) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const int filler = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  const auto start = std::chrono::steady_clock::now();
  auto client = BlockingClient::connect("127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(testing::error_text(client), "Operation timed out");
  EXPECT_GE(waited, std::chrono::seconds(10));
  EXPECT_LT(waited, std::chrono::seconds(12));
  ::close(filler);
  ::close(listener);
}

}  // namespace
}  // namespace corvane
