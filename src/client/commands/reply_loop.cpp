/*
 * send_and_collect sends once, then each turn appends one reply to a single Text and decides
 * whether to stop. It stops on a non-timeout error, on silence, on an empty reply, on an end
 * marker in that reply, or when after_reply returns false.
 */
#include "client/commands/reply_loop.hpp"

#include <algorithm>

namespace corvane {

namespace {

// Plain substring search, so "fail" also matches inside a longer word.
bool holds_any(std::string_view reply, std::span<const std::string_view> markers) {
  return std::ranges::any_of(
      markers, [reply](std::string_view marker) { return reply.find(marker) != reply.npos; });
}

}  // namespace

asio::awaitable<Result<Text>> send_and_collect(AsyncClient& client, std::string_view command,
                                               ReplyLoop loop) {
  if (auto sent = co_await client.send_command(command); !sent) {
    co_return fail(std::move(sent.error()));
  }
  Text collected;
  for (;;) {
    const std::size_t start = collected.size();
    // The limit counts from the start of this wait, so it measures silence between replies.
    auto reply = co_await client.append_response(collected, deadline_after(loop.reply_limit));
    if (!reply) {
      // Any error other than Timeout discards everything collected so far.
      if (!reply.error().is<CorvaneError::Timeout>()) co_return fail(std::move(reply.error()));
      if (collected.empty() && loop.silence == Silence::timeout_when_nothing_collected) {
        co_return fail(CorvaneError::Timeout{});
      }
      co_return collected;
    }
    // A reply whose text is empty after its code means the server has finished.
    if (*reply == 0) co_return collected;
    // Only the reply just appended is searched, so a marker split across two replies does not end
    // the loop.
    if (holds_any(collected.view().substr(start), loop.end_markers)) {
      co_return collected;
    }
    // after_reply runs only when no marker ended the loop, and may append more text before the
    // next wait.
    if (loop.after_reply && !co_await loop.after_reply(client, collected)) co_return collected;
  }
}

asio::awaitable<Result<Text>> send_and_read_reply(AsyncClient& client, std::string_view command) {
  if (auto sent = co_await client.send_command(command); !sent) {
    co_return fail(std::move(sent.error()));
  }
  co_return co_await client.read_response();
}

}  // namespace corvane
