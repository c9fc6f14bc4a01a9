/*
 * Python entry points that send a file to the device and receive one from it. Both take two
 * required paths and four optional flags. options() packs the flags into a FileTransferOptions
 * before the BlockingClient call.
 */
#include <string_view>

#include "call_frame.hpp"
#include "client/file_transfer_options.hpp"
#include "methods/methods.hpp"

namespace corvane::python::methods {

namespace {
// Only the first two parameters, the paths, are required. The order of the paths differs between
// the two methods: file_send puts the local path first, and file_recv puts the remote path first.
constexpr MethodSignature<6> file_send_signature{
    .method_name = "file_send",
    .parameters = {"local_path", "remote_path", "compress", "hold_timestamp", "sync_mode",
                   "mode_sync"},
    .required_count = 2};
constexpr MethodSignature<6> file_recv_signature{
    .method_name = "file_recv",
    .parameters = {"remote_path", "local_path", "compress", "hold_timestamp", "sync_mode",
                   "mode_sync"},
    .required_count = 2};

// The record's order, not the parameters'; "-b" is never asked for from Python.
FileTransferOptions options(bool compress, bool hold_timestamp, bool sync_mode, bool mode_sync) {
  return {.hold_timestamp = hold_timestamp,
          .sync_mode = sync_mode,
          .compress = compress,
          .mode_sync = mode_sync,
          .flag_b = false};
}
}  // namespace

CORVANE_FAST_CALL_ENTRY(file_send) {
  return call_method(
      self, {args, nargs, kwnames}, file_send_signature,
      [](BlockingClient& client, std::string_view local_path, std::string_view remote_path,
         bool compress, bool hold_timestamp, bool sync_mode, bool mode_sync) {
        // The lambda's parameters follow the order of file_send_signature, so the flags reach
        // options() in the order the Python caller gave them. options() then rearranges them into
        // the record.
        return client.file_send(local_path, remote_path,
                                options(compress, hold_timestamp, sync_mode, mode_sync));
      });
}

CORVANE_FAST_CALL_ENTRY(file_recv) {
  return call_method(
      self, {args, nargs, kwnames}, file_recv_signature,
      [](BlockingClient& client, std::string_view remote_path, std::string_view local_path,
         bool compress, bool hold_timestamp, bool sync_mode, bool mode_sync) {
        // Here remote_path is first, matching file_recv_signature, and it is passed to
        // client.file_recv in that same position.
        return client.file_recv(remote_path, local_path,
                                options(compress, hold_timestamp, sync_mode, mode_sync));
      });
}

}  // namespace corvane::python::methods
