/*
 * file_send and file_recv share transfer, differing only in the direction that orders the paths in
 * the command text. transfer validates both paths, then collects replies until a transfer end
 * marker appears or a reply wait runs 60 seconds.
 */
#include "client/async_client.hpp"
#include "client/commands/command_text.hpp"
#include "client/commands/limits.hpp"
#include "client/commands/reply_loop.hpp"

namespace corvane {

namespace {

// An empty path is refused, and so is one holding a NUL byte, e.g. "a\0b".
bool valid_path(std::string_view path) { return !path.empty() && path.find('\0') == path.npos; }

// Paths are tested before the connection is, so a bad path is refused even when offline.
asio::awaitable<Result<Text>> transfer(AsyncClient& client, TransferDirection direction,
                                       std::string_view local_path, std::string_view remote_path,
                                       FileTransferOptions options) {
  if (!valid_path(local_path) || !valid_path(remote_path)) {
    co_return fail(CorvaneError::protocol("Invalid file path"));
  }
  // Silence before any text arrives is a Timeout error; silence after some text returns that text.
  co_return co_await send_and_collect(
      client, file_transfer_command(direction, local_path, remote_path, options),
      {.reply_limit = FILE_TRANSFER_READ_TIMEOUT,
       .silence = Silence::timeout_when_nothing_collected,
       .end_markers = TRANSFER_END_MARKERS});
}

}  // namespace

asio::awaitable<Result<Text>> AsyncClient::file_send(std::string_view local_path,
                                                     std::string_view remote_path,
                                                     FileTransferOptions options) {
  co_return co_await transfer(*this, TransferDirection::send, local_path, remote_path, options);
}

asio::awaitable<Result<Text>> AsyncClient::file_recv(std::string_view remote_path,
                                                     std::string_view local_path,
                                                     FileTransferOptions options) {
  co_return co_await transfer(*this, TransferDirection::recv, local_path, remote_path, options);
}

}  // namespace corvane
