/*
 * Python entry points that list targets, connect to a device and wait for one. Each one hands its
 * arguments and a lambda to call_method, and the lambda forwards them to the BlockingClient it is
 * given.
 */
#include <string_view>

#include "call_frame.hpp"
#include "methods/methods.hpp"

namespace corvane::python::methods {

namespace {
// A required_count of 1 makes device_id a required argument.
constexpr MethodSignature<1> connect_device_signature{
    .method_name = "connect_device", .parameters = {"device_id"}, .required_count = 1};
}  // namespace

CORVANE_NO_ARGUMENTS_ENTRY(list_targets) {
  return call_method(self, [](BlockingClient& client) { return client.list_targets(); });
}

CORVANE_FAST_CALL_ENTRY(connect_device) {
  return call_method(self, {args, nargs, kwnames}, connect_device_signature,
                     [](BlockingClient& client, std::string_view device_id) {
                       return client.connect_device(device_id);
                     });
}

CORVANE_NO_ARGUMENTS_ENTRY(wait_for_device) {
  return call_method(self, [](BlockingClient& client) { return client.wait_for_device(); });
}

}  // namespace corvane::python::methods
