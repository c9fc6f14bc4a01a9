#include "client/async_client.hpp"
#include "client/commands/command_text.hpp"
#include "client/commands/limits.hpp"
#include "client/commands/reply_loop.hpp"
#include "client/utf8.hpp"

namespace corvane {

namespace {

// After a reply that ends a line, the server may send one more packet at once; it is taken
// raw: its first 2 bytes are dropped whatever they are, and the rest need not be valid UTF-8.
asio::awaitable<bool> read_shell_follow_up(AsyncClient& client, Text& collected) {
  if (const char last = collected.view().back(); last != '\n' && last != '\0') co_return true;
  auto packet = co_await client.read_raw_packet(deadline_after(SHELL_DRAIN_TIMEOUT));
  // Silence and failures alike end shell with what it has; the error is not reported.
  if (!packet || packet->empty()) co_return false;
  std::string_view rest = *packet;
  if (rest.size() >= 2) rest.remove_prefix(2);
  collected.append(decode_utf8_lossy(rest));
  co_return true;
}

}  // namespace

asio::awaitable<Result<Text>> AsyncClient::shell(std::string_view command) {
  co_return co_await send_and_collect(*this, "shell " + std::string(command),
                                      {.reply_limit = SHELL_READ_TIMEOUT,
                                       .silence = Silence::ends_loop,
                                       .after_reply = &read_shell_follow_up});
}

asio::awaitable<Result<Text>> AsyncClient::cvlog(std::optional<std::string_view> args) {
  co_return co_await send_and_collect(
      *this, cvlog_command(args),
      {.reply_limit = CVLOG_READ_TIMEOUT, .silence = Silence::timeout_when_nothing_collected});
}

}  // namespace corvane
