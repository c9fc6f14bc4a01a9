#include "method_table.hpp"

#include "methods/methods.hpp"

namespace corvane::python {

namespace {

// The interpreter's PyCFunction slot holds every call form.
MethodRecord no_arguments(const char* name, NoArgumentsEntry entry, const char* doc) {
  return {CallForm::no_arguments, entry, name, doc, METH_NOARGS};
}

MethodRecord fast_call(const char* name, FastCallEntry entry, const char* doc) {
  return {CallForm::fast_call_with_keywords,
          reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry)), name, doc,
          METH_FASTCALL | METH_KEYWORDS};
}

}  // namespace

const std::array<MethodRecord, 12> method_table = {
    no_arguments("list_targets", methods::list_targets,
                 "list_targets($self)\n--\n\nList all connected devices\n\nReturns:\n    List of "
                 "device IDs\n\nExample:\n    >>> devices = client.list_targets()\n    >>> "
                 "print(devices)\n    ['QKT5817D94205731']"),
    fast_call("connect_device", methods::connect_device,
              "connect_device($self, device_id)\n--\n\nConnect to a specific device\n\nArgs:\n   "
              " device_id: Device identifier\n\nExample:\n    >>> "
              "client.connect_device(\"QKT5817D94205731\")"),
    fast_call("shell", methods::shell,
              "shell($self, command)\n--\n\nExecute a shell command on the device\n\nArgs:\n    "
              "command: Shell command to execute\n\nReturns:\n    Command output as "
              "string\n\nExample:\n    >>> output = client.shell(\"ls -l /data\")\n    >>> "
              "print(output)"),
    fast_call("file_send", methods::file_send,
              "file_send($self, local_path, remote_path, compress=False, hold_timestamp=False, "
              "sync_mode=False, mode_sync=False)\n--\n\nSend a file to device\n\nArgs:\n    "
              "local_path: Local file path\n    remote_path: Remote file path on device\n    "
              "compress: Whether to compress during transfer (default: False)\n    "
              "hold_timestamp: Whether to hold/preserve file timestamp (default: False)\n    "
              "sync_mode: Only update newer files (default: False)\n    mode_sync: Enable mode "
              "sync (default: False)\n\nReturns:\n    Transfer result message\n\nExample:\n    "
              ">>> result = client.file_send(\"local.txt\", \"/data/local/tmp/remote.txt\")\n    "
              ">>> print(result)"),
    fast_call("file_recv", methods::file_recv,
              "file_recv($self, remote_path, local_path, compress=False, hold_timestamp=False, "
              "sync_mode=False, mode_sync=False)\n--\n\nReceive a file from device\n\nArgs:\n    "
              "remote_path: Remote file path on device\n    local_path: Local file path\n    "
              "compress: Whether to compress during transfer (default: False)\n    "
              "hold_timestamp: Whether to hold/preserve file timestamp (default: False)\n    "
              "sync_mode: Only update newer files (default: False)\n    mode_sync: Enable mode "
              "sync (default: False)\n\nReturns:\n    Transfer result message\n\nExample:\n    "
              ">>> result = client.file_recv(\"/data/local/tmp/remote.txt\", \"local.txt\")\n    "
              ">>> print(result)"),
    fast_call("fport", methods::fport,
              "fport($self, local, remote)\n--\n\nCreate a forward port mapping (local -> "
              "device)\n\nArgs:\n    local: Local forward node (e.g., \"tcp:8080\")\n    remote: "
              "Remote forward node (e.g., \"tcp:8080\")\n\nReturns:\n    Forward result "
              "message\n\nExample:\n    >>> result = client.fport(\"tcp:8080\", \"tcp:8080\")\n  "
              "  >>> print(result)"),
    fast_call("rport", methods::rport,
              "rport($self, remote, local)\n--\n\nCreate a reverse port mapping (device -> "
              "local)\n\nArgs:\n    remote: Remote forward node (e.g., \"tcp:9090\")\n    local: "
              "Local forward node (e.g., \"tcp:9090\")\n\nReturns:\n    Reverse forward result "
              "message\n\nExample:\n    >>> result = client.rport(\"tcp:9090\", \"tcp:9090\")\n  "
              "  >>> print(result)"),
    fast_call("fport_remove", methods::fport_remove,
              "fport_remove($self, task_str)\n--\n\nRemove a forward port mapping\n\nArgs:\n    "
              "task_str: Task string (e.g., \"tcp:8080 tcp:8080\")\n\nReturns:\n    Remove result "
              "message\n\nExample:\n    >>> result = client.fport_remove(\"tcp:8080 "
              "tcp:8080\")\n    >>> print(result)"),
    fast_call("install", methods::install,
              "install($self, packages, replace=False, shared=False)\n--\n\nInstall an "
              "application on the device\n\nArgs:\n    packages: List of package paths (.cpk or "
              ".csk files)\n    replace: Replace existing application (default: False)\n    "
              "shared: Install shared bundle for multi-apps (default: False)\n\nReturns:\n    "
              "Install result message\n\nExample:\n    >>> result = "
              "client.install([\"app.cpk\"], replace=True)\n    >>> print(result)"),
    fast_call("uninstall", methods::uninstall,
              "uninstall($self, package, keep_data=False, shared=False)\n--\n\nUninstall an "
              "application from the device\n\nArgs:\n    package: Package name to uninstall\n    "
              "keep_data: Keep the data and cache directories (default: False)\n    shared: "
              "Remove shared bundle (default: False)\n\nReturns:\n    Uninstall result "
              "message\n\nExample:\n    >>> result = client.uninstall(\"com.example.app\")\n    "
              ">>> print(result)"),
    fast_call("cvlog", methods::cvlog,
              "cvlog($self, args)\n--\n\nGet device logs (cvlog)\n\nArgs:\n    args: Optional "
              "cvlog arguments (e.g., \"-t MyTag\")\n\nReturns:\n    Device logs as "
              "string\n\nExample:\n    >>> logs = client.cvlog()\n    >>> print(logs)\n    >>> "
              "# With filter\n    >>> logs = client.cvlog(\"-t MyTag\")"),
    no_arguments("wait_for_device", methods::wait_for_device,
                 "wait_for_device($self)\n--\n\nWait for a device to be connected\n\nReturns:\n  "
                 "  Device ID of the connected device\n\nExample:\n    >>> device_id = "
                 "client.wait_for_device()\n    >>> print(f\"Device connected: {device_id}\")"),
};

}  // namespace corvane::python
