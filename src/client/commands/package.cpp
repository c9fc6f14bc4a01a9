/*
 * install collects replies until one holds a success or fail marker or 30 seconds pass without a
 * reply; uninstall reads a single reply.
 */
#include "client/async_client.hpp"
#include "client/commands/command_text.hpp"
#include "client/commands/limits.hpp"
#include "client/commands/reply_loop.hpp"

namespace corvane {

asio::awaitable<Result<Text>> AsyncClient::install(std::span<const std::string> packages,
                                                   bool replace, bool shared) {
  // With Silence::ends_loop, a silent server yields the collected text, possibly empty, rather
  // than an error.
  co_return co_await send_and_collect(*this, install_command(packages, replace, shared),
                                      {.reply_limit = INSTALL_READ_TIMEOUT,
                                       .silence = Silence::ends_loop,
                                       .end_markers = INSTALL_END_MARKERS});
}

asio::awaitable<Result<Text>> AsyncClient::uninstall(std::string_view package, bool keep_data,
                                                     bool shared) {
  // No deadline here: the one reply is awaited as long as the server takes.
  co_return co_await send_and_read_reply(*this, uninstall_command(package, keep_data, shared));
}

}  // namespace corvane
