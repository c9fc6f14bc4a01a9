/*
 * Python entry points for forward and reverse port mappings and for removing a mapping. fport and
 * rport use with_nodes to parse both node texts into ForwardNodes before calling the client, so a
 * malformed text fails the call before any request is made. fport_remove passes its task text
 * through unparsed.
 */
#include <string_view>
#include <utility>

#include "call_frame.hpp"
#include "client/forward_node.hpp"
#include "methods/methods.hpp"

namespace corvane::python::methods {

namespace {
constexpr MethodSignature<2> fport_signature{
    .method_name = "fport", .parameters = {"local", "remote"}, .required_count = 2};
constexpr MethodSignature<2> rport_signature{
    .method_name = "rport", .parameters = {"remote", "local"}, .required_count = 2};
constexpr MethodSignature<1> fport_remove_signature{
    .method_name = "fport_remove", .parameters = {"task_str"}, .required_count = 1};

// Both texts are parsed before anything is sent, the first one first.
template <class Operation>
Result<std::string> with_nodes(std::string_view first, std::string_view second,
                               Operation operation) {
  // Parsing stops at the first failure, so when both texts are malformed only the first text's
  // error is returned. For example, in fport the error for local is returned.
  Result<ForwardNode> first_node = ForwardNode::parse(first);
  if (!first_node) return fail(std::move(first_node.error()));
  Result<ForwardNode> second_node = ForwardNode::parse(second);
  if (!second_node) return fail(std::move(second_node.error()));
  return operation(std::move(*first_node), std::move(*second_node));
}
}  // namespace

CORVANE_FAST_CALL_ENTRY(fport) {
  return call_method(self, {args, nargs, kwnames}, fport_signature,
                     [](BlockingClient& client, std::string_view local, std::string_view remote) {
                       // The first text parsed is local and the second is remote, matching the
                       // order in which client.fport takes them.
                       return with_nodes(local, remote, [&](ForwardNode l, ForwardNode r) {
                         return client.fport(std::move(l), std::move(r));
                       });
                     });
}

CORVANE_FAST_CALL_ENTRY(rport) {
  return call_method(self, {args, nargs, kwnames}, rport_signature,
                     [](BlockingClient& client, std::string_view remote, std::string_view local) {
                       // For rport the remote text comes first, so it is parsed and reported
                       // first, and it reaches client.rport ahead of local.
                       return with_nodes(remote, local, [&](ForwardNode r, ForwardNode l) {
                         return client.rport(std::move(r), std::move(l));
                       });
                     });
}

CORVANE_FAST_CALL_ENTRY(fport_remove) {
  return call_method(self, {args, nargs, kwnames}, fport_remove_signature,
                     [](BlockingClient& client, std::string_view task_str) {
                       // task_str goes to the client as it is, with no parsing here.
                       return client.fport_remove(task_str);
                     });
}

}  // namespace corvane::python::methods
