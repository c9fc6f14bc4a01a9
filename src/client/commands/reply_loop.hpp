#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "client/async_client.hpp"

namespace corvane {

/// What a reply wait that passes its limit means.
enum class Silence {
  ends_loop,                       // the collected text, possibly empty, is the result
  timeout_when_nothing_collected,  // as ends_loop, but CorvaneError::Timeout when empty
};

/// Runs after a reply was appended (collected ends with it); may read and append more.
/// false ends the loop with the collected text.
using AfterReply = asio::awaitable<bool> (*)(AsyncClient& client, Text& collected);

struct ReplyLoop {
  std::chrono::steady_clock::duration reply_limit;
  Silence silence;
  std::span<const std::string_view> end_markers = {};
  AfterReply after_reply = nullptr;
};

/// Sends command, then appends reply texts until an empty reply, a reply holding an end
/// marker, or silence for reply_limit. An error discards what was collected.
asio::awaitable<Result<Text>> send_and_collect(AsyncClient& client, std::string_view command,
                                               ReplyLoop loop);

/// Sends command and returns the one reply text, waiting as long as the server takes.
asio::awaitable<Result<Text>> send_and_read_reply(AsyncClient& client, std::string_view command);

}  // namespace corvane
