#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/async_client.hpp"
#include "runtime/runtime.hpp"

namespace corvane {

/// One private single-threaded run time and one client; each method runs its operation to
/// completion on the calling thread and returns its result unchanged.
class BlockingClient {
 public:
  static Result<BlockingClient> connect(std::string_view addr);

  BlockingClient(BlockingClient&&) noexcept = default;
  BlockingClient& operator=(BlockingClient&&) = delete;
  /// Shuts the run time and its resolver pool down before the connection is closed.
  ~BlockingClient();

  Result<std::vector<std::string>> list_targets();
  Result<void> connect_device(std::string_view device_id);
  Result<Text> shell(std::string_view command);
  Result<Text> fport(ForwardNode local, ForwardNode remote);
  Result<Text> rport(ForwardNode remote, ForwardNode local);
  Result<Text> fport_remove(std::string_view task_str);
  Result<Text> install(std::span<const std::string> packages, bool replace, bool shared);
  Result<Text> uninstall(std::string_view package, bool keep_data, bool shared);
  Result<Text> file_send(std::string_view local_path, std::string_view remote_path,
                         FileTransferOptions options);
  Result<Text> file_recv(std::string_view remote_path, std::string_view local_path,
                         FileTransferOptions options);
  Result<Text> cvlog(std::optional<std::string_view> args);
  Result<Text> wait_for_device();

  AsyncClient& async_client() { return async_client_; }
  Runtime& runtime() { return *runtime_; }

 private:
  BlockingClient(std::unique_ptr<Runtime> runtime, AsyncClient client)
      : runtime_(std::move(runtime)), async_client_(std::move(client)) {}

  std::unique_ptr<Runtime> runtime_;
  AsyncClient async_client_;
};

}  // namespace corvane
