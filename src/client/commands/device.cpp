/*
 * Each command sends one request, reads exactly one reply without a deadline, and hands the reply
 * text to the reply_text parsers.
 */
#include "client/async_client.hpp"
#include "client/commands/reply_loop.hpp"
#include "client/commands/reply_text.hpp"

namespace corvane {

asio::awaitable<Result<std::vector<std::string>>> AsyncClient::list_targets() {
  auto reply = co_await send_and_read_reply(*this, "list targets");
  if (!reply) co_return fail(std::move(reply.error()));
  co_return parse_target_list(*reply);
}

asio::awaitable<Result<Text>> AsyncClient::wait_for_device() {
  auto reply = co_await send_and_read_reply(*this, "wait");
  if (!reply) co_return fail(std::move(reply.error()));
  // extract_device_id returns a view into reply, which dies at return, so the id is copied into
  // its own Text.
  co_return Text(extract_device_id(*reply));
}

}  // namespace corvane
