/*
 * Wraps the asynchronous client in a blocking one. connect creates a private run time, runs
 * AsyncClient::connect on it and keeps the two together. Each method then runs the matching
 * AsyncClient operation through block_on on the calling thread and returns its result. The lambdas
 * capture arguments by reference, which holds because block_on finishes the operation before it
 * returns.
 */
#include "blocking/blocking_client.hpp"

namespace corvane {

Result<BlockingClient> BlockingClient::connect(std::string_view addr) {
  auto runtime = Runtime::create();
  if (!runtime) return fail(std::move(runtime.error()));
  // addr is copied into a std::string inside the lambda, so the connect operation owns its address
  // text instead of viewing the caller's.
  auto client = (*runtime)->block_on([addr] { return AsyncClient::connect(std::string(addr)); });
  if (!client) {
    runtime->reset();  // waits for a lookup still running in the pool
    return fail(std::move(client.error()));
  }
  // The client is built only on success. The run time and the connection are moved in together,
  // and runtime_ is declared first, so it is destroyed after async_client_.
  return BlockingClient(std::move(*runtime), std::move(*client));
}

BlockingClient::~BlockingClient() {
  // runtime_ is null in an object that has been moved from, and such an object skips the shutdown.
  if (runtime_) runtime_->shutdown();
  // async_client_ is destroyed next, closing the connection; the io_context goes last.
}

Result<std::vector<std::string>> BlockingClient::list_targets() {
  return runtime_->block_on([&] { return async_client_.list_targets(); });
}

Result<void> BlockingClient::connect_device(std::string_view device_id) {
  return runtime_->block_on([&] { return async_client_.connect_device(device_id); });
}

Result<Text> BlockingClient::shell(std::string_view command) {
  return runtime_->block_on([&] { return async_client_.shell(command); });
}

Result<Text> BlockingClient::fport(ForwardNode local, ForwardNode remote) {
  // local and remote are parameters of this method and live until block_on returns, so the lambda
  // can move them into the asynchronous call.
  return runtime_->block_on(
      [&] { return async_client_.fport(std::move(local), std::move(remote)); });
}

Result<Text> BlockingClient::rport(ForwardNode remote, ForwardNode local) {
  return runtime_->block_on(
      [&] { return async_client_.rport(std::move(remote), std::move(local)); });
}

Result<Text> BlockingClient::fport_remove(std::string_view task_str) {
  return runtime_->block_on([&] { return async_client_.fport_remove(task_str); });
}

Result<Text> BlockingClient::install(std::span<const std::string> packages, bool replace,
                                     bool shared) {
  // packages views the caller's strings, which must stay alive until this blocking call returns.
  return runtime_->block_on([&] { return async_client_.install(packages, replace, shared); });
}

Result<Text> BlockingClient::uninstall(std::string_view package, bool keep_data, bool shared) {
  return runtime_->block_on([&] { return async_client_.uninstall(package, keep_data, shared); });
}

Result<Text> BlockingClient::file_send(std::string_view local_path, std::string_view remote_path,
                                       FileTransferOptions options) {
  return runtime_->block_on(
      [&] { return async_client_.file_send(local_path, remote_path, options); });
}

Result<Text> BlockingClient::file_recv(std::string_view remote_path, std::string_view local_path,
                                       FileTransferOptions options) {
  return runtime_->block_on(
      [&] { return async_client_.file_recv(remote_path, local_path, options); });
}

Result<Text> BlockingClient::cvlog(std::optional<std::string_view> args) {
  return runtime_->block_on([&] { return async_client_.cvlog(args); });
}

Result<Text> BlockingClient::wait_for_device() {
  return runtime_->block_on([&] { return async_client_.wait_for_device(); });
}

}  // namespace corvane
