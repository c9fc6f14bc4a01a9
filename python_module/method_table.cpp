/*
 * Declares every Python method of the client once in METHODS, each with its signature, its
 * docstring and a body that calls BlockingClient. The declarations become MethodRecord rows, and
 * those rows become PyMethodDef entries closed by an all-zero one. Both arrays are exposed as
 * spans, and the type builder passes method_definitions to the interpreter as the class's method
 * list. The mapping and transfer templates adapt BlockingClient member functions whose parameters
 * differ from the Python call, so several methods share one body shape.
 */
#include "method_table.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "blocking/blocking_client.hpp"
#include "client/file_transfer_options.hpp"
#include "client/forward_node.hpp"
#include "client_signature.hpp"
#include "method_declaration.hpp"

namespace corvane::python {

namespace {

// fport and rport: both node texts are parsed before anything is sent, the first one first.
template <auto operation>
constexpr auto mapping =
    [](BlockingClient& client, std::string_view first, std::string_view second) -> Result<Text> {
  // A text that ForwardNode::parse rejects ends the call with its error before the second text is
  // examined.
  Result<ForwardNode> first_node = ForwardNode::parse(first);
  if (!first_node) return fail(std::move(first_node.error()));
  Result<ForwardNode> second_node = ForwardNode::parse(second);
  if (!second_node) return fail(std::move(second_node.error()));
  // The nodes go in the signature's order: local then remote for fport, remote then local for
  // rport.
  return (client.*operation)(std::move(*first_node), std::move(*second_node));
};

// file_send and file_recv: two paths, then the options in the parameters' order, which is not
// the record's; "-b" is never asked for from Python.
template <auto operation>
constexpr auto transfer = [](BlockingClient& client, std::string_view from, std::string_view to,
                             bool compress, bool hold_timestamp, bool sync_mode, bool mode_sync) {
  // A flag left out of the Python call arrives as false, since convert_argument yields T{} for a
  // missing slot. Designated initializers must follow the record's member order, which is why they
  // are not in parameter order.
  return (client.*operation)(from, to,
                             {.hold_timestamp = hold_timestamp,
                              .sync_mode = sync_mode,
                              .compress = compress,
                              .mode_sync = mode_sync,
                              .flag_b = false});
};

// Methods appear to Python in this order. Each docstring starts with a text-signature line ended
// by \n--\n\n for inspect. In each signature, the count after the names equals the number of
// leading parameters that the docstring shows without a default. A body's parameter types after
// BlockingClient& decide, through BodyParameters and FromPython, how each argument is converted.
// list_targets and wait_for_device are METH_NOARGS, so the interpreter refuses any argument before
// the body runs.
constexpr std::tuple METHODS{
    no_arguments(
        client_signature("list_targets"),
        "list_targets($self)\n--\n\nList all connected devices\n\nReturns:\n    List of device "
        "IDs\n\nExample:\n    >>> devices = client.list_targets()\n    >>> print(devices)\n    "
        "['QKT5817D94205731']",
        [](BlockingClient& client) { return client.list_targets(); }),

    fast_call(client_signature("connect_device", {"device_id"}, 1),
              "connect_device($self, device_id)\n--\n\nConnect to a specific device\n\nArgs:\n    "
              "device_id: Device identifier\n\nExample:\n    >>> "
              "client.connect_device(\"QKT5817D94205731\")",
              [](BlockingClient& client, std::string_view device_id) {
                // device_id is a view into the caller's str and is valid only during this call.
                return client.connect_device(device_id);
              }),

    fast_call(
        client_signature("shell", {"command"}, 1),
        "shell($self, command)\n--\n\nExecute a shell command on the device\n\nArgs:\n    "
        "command: Shell command to execute\n\nReturns:\n    Command output as string\n\nExample:"
        "\n    >>> output = client.shell(\"ls -l /data\")\n    >>> print(output)",
        [](BlockingClient& client, std::string_view command) { return client.shell(command); }),

    fast_call(client_signature("file_send",
                               {"local_path", "remote_path", "compress", "hold_timestamp",
                                "sync_mode", "mode_sync"},
                               2),
              "file_send($self, local_path, remote_path, compress=False, hold_timestamp=False, "
              "sync_mode=False, mode_sync=False)\n--\n\nSend a file to device\n\nArgs:\n    "
              "local_path: Local file path\n    remote_path: Remote file path on device\n    "
              "compress: Whether to compress during transfer (default: False)\n    "
              "hold_timestamp: Whether to hold/preserve file timestamp (default: False)\n    "
              "sync_mode: Only update newer files (default: False)\n    mode_sync: Enable mode "
              "sync (default: False)\n\nReturns:\n    Transfer result message\n\nExample:\n    "
              ">>> result = client.file_send(\"local.txt\", \"/data/local/tmp/remote.txt\")\n    "
              ">>> print(result)",
              transfer<&BlockingClient::file_send>),

    fast_call(client_signature("file_recv",
                               {"remote_path", "local_path", "compress", "hold_timestamp",
                                "sync_mode", "mode_sync"},
                               2),
              "file_recv($self, remote_path, local_path, compress=False, hold_timestamp=False, "
              "sync_mode=False, mode_sync=False)\n--\n\nReceive a file from device\n\nArgs:\n    "
              "remote_path: Remote file path on device\n    local_path: Local file path\n    "
              "compress: Whether to compress during transfer (default: False)\n    "
              "hold_timestamp: Whether to hold/preserve file timestamp (default: False)\n    "
              "sync_mode: Only update newer files (default: False)\n    mode_sync: Enable mode "
              "sync (default: False)\n\nReturns:\n    Transfer result message\n\nExample:\n    "
              ">>> result = client.file_recv(\"/data/local/tmp/remote.txt\", \"local.txt\")\n    "
              ">>> print(result)",
              transfer<&BlockingClient::file_recv>),

    fast_call(client_signature("fport", {"local", "remote"}, 2),
              "fport($self, local, remote)\n--\n\nCreate a forward port mapping (local -> "
              "device)\n\nArgs:\n    local: Local forward node (e.g., \"tcp:8080\")\n    remote: "
              "Remote forward node (e.g., \"tcp:8080\")\n\nReturns:\n    Forward result "
              "message\n\nExample:\n    >>> result = client.fport(\"tcp:8080\", \"tcp:8080\")\n  "
              "  >>> print(result)",
              mapping<&BlockingClient::fport>),

    fast_call(client_signature("rport", {"remote", "local"}, 2),
              "rport($self, remote, local)\n--\n\nCreate a reverse port mapping (device -> "
              "local)\n\nArgs:\n    remote: Remote forward node (e.g., \"tcp:9090\")\n    local: "
              "Local forward node (e.g., \"tcp:9090\")\n\nReturns:\n    Reverse forward result "
              "message\n\nExample:\n    >>> result = client.rport(\"tcp:9090\", \"tcp:9090\")\n  "
              "  >>> print(result)",
              mapping<&BlockingClient::rport>),

    fast_call(client_signature("fport_remove", {"task_str"}, 1),
              "fport_remove($self, task_str)\n--\n\nRemove a forward port mapping\n\nArgs:\n    "
              "task_str: Task string (e.g., \"tcp:8080 tcp:8080\")\n\nReturns:\n    Remove result "
              "message\n\nExample:\n    >>> result = client.fport_remove(\"tcp:8080 "
              "tcp:8080\")\n    >>> print(result)",
              [](BlockingClient& client, std::string_view task_str) {
                // The task text is passed on unparsed, unlike in fport and rport, which parse
                // their nodes through ForwardNode first.
                return client.fport_remove(task_str);
              }),

    fast_call(client_signature("install", {"packages", "replace", "shared"}, 1),
              "install($self, packages, replace=False, shared=False)\n--\n\nInstall an "
              "application on the device\n\nArgs:\n    packages: List of package paths (.cpk or "
              ".csk files)\n    replace: Replace existing application (default: False)\n    "
              "shared: Install shared bundle for multi-apps (default: False)\n\nReturns:\n    "
              "Install result message\n\nExample:\n    >>> result = "
              "client.install([\"app.cpk\"], replace=True)\n    >>> print(result)",
              [](BlockingClient& client, std::vector<std::string> packages, bool replace,
                 bool shared) { return client.install(packages, replace, shared); }),

    fast_call(client_signature("uninstall", {"package", "keep_data", "shared"}, 1),
              "uninstall($self, package, keep_data=False, shared=False)\n--\n\nUninstall an "
              "application from the device\n\nArgs:\n    package: Package name to uninstall\n    "
              "keep_data: Keep the data and cache directories (default: False)\n    shared: "
              "Remove shared bundle (default: False)\n\nReturns:\n    Uninstall result "
              "message\n\nExample:\n    >>> result = client.uninstall(\"com.example.app\")\n    "
              ">>> print(result)",
              [](BlockingClient& client, std::string_view package, bool keep_data, bool shared) {
                // keep_data and shared arrive as false when left out; a value that is neither a
                // bool nor a numpy bool raises a TypeError prefixed with the parameter's name.
                return client.uninstall(package, keep_data, shared);
              }),

    // `args` is required although None is one of its values.
    fast_call(client_signature("cvlog", {"args"}, 1),
              "cvlog($self, args)\n--\n\nGet device logs (cvlog)\n\nArgs:\n    args: Optional "
              "cvlog arguments (e.g., \"-t MyTag\")\n\nReturns:\n    Device logs as "
              "string\n\nExample:\n    >>> logs = client.cvlog()\n    >>> print(logs)\n    >>> "
              "# With filter\n    >>> logs = client.cvlog(\"-t MyTag\")",
              [](BlockingClient& client, std::optional<std::string_view> cvlog_args) {
                // None arrives as nullopt and a str as a view; errors name the parameter args, the
                // signature's name, not cvlog_args.
                return client.cvlog(cvlog_args);
              }),

    no_arguments(client_signature("wait_for_device"),
                 "wait_for_device($self)\n--\n\nWait for a device to be connected\n\nReturns:\n  "
                 "  Device ID of the connected device\n\nExample:\n    >>> device_id = "
                 "client.wait_for_device()\n    >>> print(f\"Device connected: {device_id}\")",
                 [](BlockingClient& client) { return client.wait_for_device(); }),
};

// Builds the interpreter's table from the records in their order, so index i names the same method
// in both spans.
template <std::size_t N>
std::array<PyMethodDef, N + 1> definitions_of(const std::array<MethodRecord, N>& table) {
  std::array<PyMethodDef, N + 1> definitions{};  // the last one stays all zero: the end
  for (std::size_t i = 0; i < N; ++i) {
    // The name and doc pointers are copied as they are, so they must outlive the class; they point
    // into METHODS' texts, which last for the whole program.
    definitions[i] = {table[i].name, table[i].entry, table[i].flags(), table[i].doc};
  }
  return definitions;
}

// records must be ready before definitions copies from it; namespace-scope variables in one file
// are initialized in the order they are written.
const auto records = records_of<METHODS>();
const auto definitions = definitions_of(records);

}  // namespace

// method_definitions has one more element than method_table: the zero terminator that
// Py_tp_methods needs.
const std::span<const MethodRecord> method_table = records;
const std::span<const PyMethodDef> method_definitions = definitions;

}  // namespace corvane::python
