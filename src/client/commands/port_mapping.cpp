#include "client/async_client.hpp"
#include "client/commands/reply_loop.hpp"

namespace corvane {

namespace {

std::string mapping_command(std::string_view word, const ForwardNode& first,
                            const ForwardNode& second) {
  return std::string(word) + first.to_string() + ' ' + second.to_string();
}

}  // namespace

asio::awaitable<Result<Text>> AsyncClient::fport(ForwardNode local, ForwardNode remote) {
  co_return co_await send_and_read_reply(*this, mapping_command("fport ", local, remote));
}

asio::awaitable<Result<Text>> AsyncClient::rport(ForwardNode remote, ForwardNode local) {
  co_return co_await send_and_read_reply(*this, mapping_command("rport ", remote, local));
}

asio::awaitable<Result<Text>> AsyncClient::fport_remove(std::string_view task_str) {
  Result<Text> reply;
  {
    // Its own client, so no device key goes into the handshake and this connection stays
    // untouched; leaving the scope closes it on every path.
    auto temporary = co_await AsyncClient::connect(addr_);
    if (!temporary) co_return fail(std::move(temporary.error()));
    reply = co_await send_and_read_reply(*temporary, "fport rm " + std::string(task_str));
  }
  if (reply && reply->view().starts_with("[Fail]")) {
    co_return fail(CorvaneError::protocol(reply->str()));
  }
  co_return reply;
}

}  // namespace corvane
