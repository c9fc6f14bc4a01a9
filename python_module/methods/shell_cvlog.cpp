/*
 * Python entry points that run a shell command and invoke cvlog. Each forwards its single argument
 * to BlockingClient.
 */
#include <optional>
#include <string_view>

#include "call_frame.hpp"
#include "methods/methods.hpp"

namespace corvane::python::methods {

namespace {
// command is required, and its text reaches client.shell unchanged.
constexpr MethodSignature<1> shell_signature{
    .method_name = "shell", .parameters = {"command"}, .required_count = 1};
// `args` is required although None is one of its values.
constexpr MethodSignature<1> cvlog_signature{
    .method_name = "cvlog", .parameters = {"args"}, .required_count = 1};
}  // namespace

CORVANE_FAST_CALL_ENTRY(shell) {
  return call_method(
      self, {args, nargs, kwnames}, shell_signature,
      [](BlockingClient& client, std::string_view command) { return client.shell(command); });
}

CORVANE_FAST_CALL_ENTRY(cvlog) {
  return call_method(self, {args, nargs, kwnames}, cvlog_signature,
                     [](BlockingClient& client, std::optional<std::string_view> cvlog_args) {
                       return client.cvlog(cvlog_args);
                     });
}

}  // namespace corvane::python::methods
