/*
 * Parses and prints the text form of a port-mapping endpoint: a kind prefix followed by a port, a
 * process id, a pid@tid@debugger triple or a name. parse finds the prefix in kPrefixes, and its
 * position selects the ForwardNode alternative. to_string goes back the other way through
 * value.index(), so the array and the variant must keep the same order. Numbers are checked for
 * range and sign; names are kept as given, even when empty.
 */
#include "client/forward_node.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>

#include "client/decimal.hpp"

namespace corvane {

namespace {

// Indexed like ForwardNode::Variant, which is also the order the prefixes are tried in.
constexpr std::array<std::string_view, std::variant_size_v<ForwardNode::Variant>> kPrefixes = {
    "tcp:", "localfilesystem:", "localreserved:", "localabstract:", "dev:", "jdwp:", "dbg:",
};

constexpr std::string_view kFormatError = "Invalid forward node format: ";

// Builds the protocol error text as the message followed by the offending input. The space is
// reserved once, so the two appends do not reallocate.
CorvaneError refusal(std::string_view message, std::string_view quoted) {
  std::string text;
  text.reserve(message.size() + quoted.size());
  text += message;
  text += quoted;
  return CorvaneError::protocol(std::move(text));
}

// An optional "+", then what parse_decimal takes.
template <class T>
std::optional<T> parse_number(std::string_view text) {
  // So "tcp:+80" parses like "tcp:80", while a second '+' or a '-' still fails in parse_decimal.
  if (text.starts_with('+')) text.remove_prefix(1);
  return parse_decimal<T>(text);
}

Result<ForwardNode> parse_dbg(std::string_view rest) {
  // Exactly two separators are required, so the debugger part cannot contain '@'. "dbg:12@34@gdb"
  // gives pid 12, tid 34 and debugger "gdb", and an empty pid or tid fails in parse_decimal.
  if (std::ranges::count(rest, '@') != 2) {
    return fail(refusal("Invalid dbg format: expected pid@tid@debugger, got ", rest));
  }
  const std::size_t first_at = rest.find('@');
  const std::size_t second_at = rest.find('@', first_at + 1);
  const std::string_view pid_text = rest.substr(0, first_at);
  const std::string_view tid_text = rest.substr(first_at + 1, second_at - first_at - 1);
  const auto pid = parse_number<std::uint32_t>(pid_text);
  if (!pid) return fail(refusal("Invalid pid in dbg: ", pid_text));
  const auto tid = parse_number<std::uint32_t>(tid_text);
  if (!tid) return fail(refusal("Invalid tid in dbg: ", tid_text));
  return ForwardNode{ForwardNode::Dbg{*pid, *tid, std::string(rest.substr(second_at + 1))}};
}

struct PayloadWriter {
  std::string& out;

  void operator()(const ForwardNode::Tcp& node) const { out += std::to_string(node.port); }
  void operator()(const ForwardNode::Jdwp& node) const { out += std::to_string(node.pid); }
  void operator()(const ForwardNode::Dbg& node) const {
    out += std::to_string(node.pid);
    out += '@';
    out += std::to_string(node.tid);
    out += '@';
    out += node.debugger;
  }
  // Covers the four kinds that carry a name, whose payload is that name unchanged.
  template <class Named>
  void operator()(const Named& node) const {
    out += node.name;
  }
};

}  // namespace

Result<ForwardNode> ForwardNode::parse(std::string_view text) {
  // Every prefix is at least 4 bytes, so shorter texts fall through to the format error.
  const auto match = std::ranges::find_if(
      kPrefixes, [text](std::string_view prefix) { return text.starts_with(prefix); });
  if (match == kPrefixes.end()) return fail(refusal(kFormatError, text));
  const std::string_view rest = text.substr(match->size());

  // The case numbers are the indices in kPrefixes; the default case is index 6, "dbg:".
  switch (match - kPrefixes.begin()) {
    case 0: {
      const auto port = parse_number<std::uint16_t>(rest);
      if (!port) return fail(refusal("Invalid TCP port: ", rest));
      return ForwardNode{Tcp{*port}};
    }
    case 1:
      return ForwardNode{LocalFilesystem{std::string(rest)}};
    case 2:
      return ForwardNode{LocalReserved{std::string(rest)}};
    case 3:
      return ForwardNode{LocalAbstract{std::string(rest)}};
    case 4:
      return ForwardNode{Dev{std::string(rest)}};
    case 5: {
      const auto pid = parse_number<std::uint32_t>(rest);
      if (!pid) return fail(refusal("Invalid JDWP pid: ", rest));
      return ForwardNode{Jdwp{*pid}};
    }
    default:  // "dbg:"
      return parse_dbg(rest);
  }
}

std::string ForwardNode::to_string() const {
  std::string out(kPrefixes[value.index()]);
  std::visit(PayloadWriter{out}, value);
  return out;
}

}  // namespace corvane
