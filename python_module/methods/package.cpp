/*
 * Python entry points that install and uninstall packages. Each binds its signature to a lambda
 * that forwards the converted arguments to BlockingClient.
 */
#include <string>
#include <string_view>
#include <vector>

#include "call_frame.hpp"
#include "methods/methods.hpp"

namespace corvane::python::methods {

namespace {
// Only packages is required; replace and shared are optional flags.
constexpr MethodSignature<3> install_signature{
    .method_name = "install", .parameters = {"packages", "replace", "shared"}, .required_count = 1};
constexpr MethodSignature<3> uninstall_signature{.method_name = "uninstall",
                                                 .parameters = {"package", "keep_data", "shared"},
                                                 .required_count = 1};
}  // namespace

CORVANE_FAST_CALL_ENTRY(install) {
  // packages arrives as an owned vector of strings. BlockingClient::install views it as a span,
  // and the vector lives in the lambda until the blocking call has returned.
  return call_method(self, {args, nargs, kwnames}, install_signature,
                     [](BlockingClient& client, std::vector<std::string> packages, bool replace,
                        bool shared) { return client.install(packages, replace, shared); });
}

CORVANE_FAST_CALL_ENTRY(uninstall) {
  return call_method(self, {args, nargs, kwnames}, uninstall_signature,
                     [](BlockingClient& client, std::string_view package, bool keep_data,
                        bool shared) { return client.uninstall(package, keep_data, shared); });
}

}  // namespace corvane::python::methods
