/*
 * Tests ForwardNode::parse and to_string. It covers the texts accepted and the canonical text each
 * gives back, and refused texts with the protocol error each quotes. It also covers round trips
 * from written text and names holding NUL bytes.
 */
#include "client/forward_node.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace corvane {
namespace {

using namespace std::string_view_literals;

// Wraps a variant alternative in a ForwardNode so that cases can be written inline.
ForwardNode node(ForwardNode::Variant value) { return ForwardNode{std::move(value)}; }

// Numbers take at most one leading "+" and any number of leading zeros, which the canonical text
// drops: "tcp:0008080" writes back as "tcp:8080". tcp accepts 0 to 65535; jdwp and both dbg
// numbers accept 0 to 4294967295. In dbg the debugger is whatever follows the second "@", possibly
// empty. Every name kind keeps the rest verbatim, empty included.
TEST(forward_node_test, accepted_texts_give_the_node_and_its_canonical_text) {
  struct Case {
    std::string_view text;
    ForwardNode expected;
    std::string_view canonical;
  };
  const std::vector<Case> cases = {
      {"tcp:0", node(ForwardNode::Tcp{0}), "tcp:0"},
      {"tcp:65535", node(ForwardNode::Tcp{65535}), "tcp:65535"},
      {"tcp:+8080", node(ForwardNode::Tcp{8080}), "tcp:8080"},
      {"tcp:0008080", node(ForwardNode::Tcp{8080}), "tcp:8080"},
      {"tcp:+000", node(ForwardNode::Tcp{0}), "tcp:0"},
      // Leading zeros beyond any integer width must not be mistaken for an overflow.
      {"tcp:00000000000000000000000000000080", node(ForwardNode::Tcp{80}), "tcp:80"},
      {"jdwp:4294967295", node(ForwardNode::Jdwp{4294967295u}), "jdwp:4294967295"},
      {"jdwp:+0012", node(ForwardNode::Jdwp{12}), "jdwp:12"},
      {"dbg:1@2@dbg", node(ForwardNode::Dbg{1, 2, "dbg"}), "dbg:1@2@dbg"},
      {"dbg:1@2@", node(ForwardNode::Dbg{1, 2, ""}), "dbg:1@2@"},
      {"dbg:007@+1@x", node(ForwardNode::Dbg{7, 1, "x"}), "dbg:7@1@x"},
      {"dbg:4294967295@4294967295@a b:c", node(ForwardNode::Dbg{4294967295u, 4294967295u, "a b:c"}),
       "dbg:4294967295@4294967295@a b:c"},
      {"dev:", node(ForwardNode::Dev{""}), "dev:"},
      {"localfilesystem:", node(ForwardNode::LocalFilesystem{""}), "localfilesystem:"},
      {"localreserved:", node(ForwardNode::LocalReserved{""}), "localreserved:"},
      {"localabstract:", node(ForwardNode::LocalAbstract{""}), "localabstract:"},
      {"localabstract:my sock", node(ForwardNode::LocalAbstract{"my sock"}),
       "localabstract:my sock"},
      // Names are never trimmed or interpreted, even when they look like numbers or nodes.
      {"dev: +007 ", node(ForwardNode::Dev{" +007 "}), "dev: +007 "},
      {"localfilesystem:/tmp/a@b:c", node(ForwardNode::LocalFilesystem{"/tmp/a@b:c"}),
       "localfilesystem:/tmp/a@b:c"},
      {"localreserved:tcp:80", node(ForwardNode::LocalReserved{"tcp:80"}), "localreserved:tcp:80"},
      {"dev:\xE4\xB8\xAD\n", node(ForwardNode::Dev{"\xE4\xB8\xAD\n"}), "dev:\xE4\xB8\xAD\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const auto parsed = ForwardNode::parse(c.text);
    // The streamed error text is only evaluated when the assertion fails, that is, when parsed
    // holds an error.
    ASSERT_TRUE(parsed.has_value()) << parsed.error().to_string();
    EXPECT_EQ(*parsed, c.expected);
    EXPECT_EQ(parsed->to_string(), c.canonical);
  }
}

// The prefix must match exactly and case-sensitively, with nothing before it; otherwise the error
// quotes the whole text. Past a known prefix the error quotes only the part after the colon, so
// "tcp:80 " quotes "80 ". A number is refused for any sign but one "+", any space, a non-decimal
// digit, or a value past its range. 18446744073709551696 is 2^64 + 80 and 18446744073709551616 is
// 2^64, so neither may wrap in 64 bits. dbg needs exactly two "@" before pid, then tid, is
// checked.
TEST(forward_node_test, refused_texts_give_a_protocol_error_quoting_the_bad_part) {
  struct Case {
    std::string_view text;
    std::string_view display;
  };
  const std::vector<Case> cases = {
      {"", "Protocol error: Invalid forward node format: "},
      {"t", "Protocol error: Invalid forward node format: t"},
      {"tc", "Protocol error: Invalid forward node format: tc"},
      {"tcp", "Protocol error: Invalid forward node format: tcp"},
      {"dev", "Protocol error: Invalid forward node format: dev"},
      {"jdwp", "Protocol error: Invalid forward node format: jdwp"},
      {"TCP:80", "Protocol error: Invalid forward node format: TCP:80"},
      {"Tcp:80", "Protocol error: Invalid forward node format: Tcp:80"},
      {"udp:53", "Protocol error: Invalid forward node format: udp:53"},
      {"localfilesystem", "Protocol error: Invalid forward node format: localfilesystem"},
      {"local:x", "Protocol error: Invalid forward node format: local:x"},
      {" tcp:80", "Protocol error: Invalid forward node format:  tcp:80"},

      {"tcp:", "Protocol error: Invalid TCP port: "},
      {"tcp:+", "Protocol error: Invalid TCP port: +"},
      {"tcp:++80", "Protocol error: Invalid TCP port: ++80"},
      {"tcp:-1", "Protocol error: Invalid TCP port: -1"},
      {"tcp:-0", "Protocol error: Invalid TCP port: -0"},
      {"tcp: 80", "Protocol error: Invalid TCP port:  80"},
      {"tcp:80 ", "Protocol error: Invalid TCP port: 80 "},
      {"tcp:0x50", "Protocol error: Invalid TCP port: 0x50"},
      {"tcp:8o", "Protocol error: Invalid TCP port: 8o"},
      {"tcp:\xD9\xA3", "Protocol error: Invalid TCP port: \xD9\xA3"},
      {"tcp:65536", "Protocol error: Invalid TCP port: 65536"},
      {"tcp:4294967376", "Protocol error: Invalid TCP port: 4294967376"},  // 80 mod 2^32
      {"tcp:18446744073709551696", "Protocol error: Invalid TCP port: 18446744073709551696"},

      {"jdwp:", "Protocol error: Invalid JDWP pid: "},
      {"jdwp:4294967296", "Protocol error: Invalid JDWP pid: 4294967296"},
      {"jdwp:18446744073709551616", "Protocol error: Invalid JDWP pid: 18446744073709551616"},
      {"jdwp:-5", "Protocol error: Invalid JDWP pid: -5"},
      {"jdwp:+-5", "Protocol error: Invalid JDWP pid: +-5"},

      {"dbg:", "Protocol error: Invalid dbg format: expected pid@tid@debugger, got "},
      {"dbg:1@2", "Protocol error: Invalid dbg format: expected pid@tid@debugger, got 1@2"},
      {"dbg:1@2@3@4", "Protocol error: Invalid dbg format: expected pid@tid@debugger, got 1@2@3@4"},
      {"dbg:1@2@x@", "Protocol error: Invalid dbg format: expected pid@tid@debugger, got 1@2@x@"},
      // The count of "@" is checked before either number.
      {"dbg:x@y", "Protocol error: Invalid dbg format: expected pid@tid@debugger, got x@y"},
      {"dbg:@@", "Protocol error: Invalid pid in dbg: "},
      {"dbg:x@y@z", "Protocol error: Invalid pid in dbg: x"},
      {"dbg:4294967296@1@z", "Protocol error: Invalid pid in dbg: 4294967296"},
      {"dbg:1@@z", "Protocol error: Invalid tid in dbg: "},
      {"dbg:1@-2@z", "Protocol error: Invalid tid in dbg: -2"},
      {"dbg:1@4294967296@z", "Protocol error: Invalid tid in dbg: 4294967296"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const auto parsed = ForwardNode::parse(c.text);
    // Here the stream is evaluated only when parsed wrongly holds a node, so to_string is valid.
    ASSERT_FALSE(parsed.has_value()) << parsed->to_string();
    EXPECT_TRUE(parsed.error().is<CorvaneError::Protocol>());
    EXPECT_EQ(parsed.error().to_string(), c.display);
  }
}

// Names that look like other nodes, padded names and an inner NUL must survive writing and parsing
// again, as must the limits of each number.
TEST(forward_node_test, written_text_parses_back_to_the_same_node) {
  const std::vector<ForwardNode> nodes = {
      node(ForwardNode::Tcp{0}),
      node(ForwardNode::Tcp{65535}),
      node(ForwardNode::LocalFilesystem{""}),
      node(ForwardNode::LocalFilesystem{"/data/local/tmp/sock"}),
      node(ForwardNode::LocalReserved{"a@b@c"}),
      node(ForwardNode::LocalAbstract{" padded name "}),
      node(ForwardNode::LocalAbstract{std::string("nul\0inside", 10)}),
      node(ForwardNode::Dev{"dbg:1@2@3"}),
      node(ForwardNode::Jdwp{0}),
      node(ForwardNode::Jdwp{4294967295u}),
      node(ForwardNode::Dbg{0, 0, ""}),
      node(ForwardNode::Dbg{4294967295u, 1, "lldb server:1"}),
  };
  for (const auto& original : nodes) {
    const std::string text = original.to_string();
    SCOPED_TRACE(text);
    const auto parsed = ForwardNode::parse(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().to_string();
    EXPECT_EQ(*parsed, original);
  }
}

// The sv literal keeps its length of 5, so the NUL and the "b" after it reach parse; a plain
// string literal would end at the NUL.
TEST(forward_node_test, parsed_name_keeps_embedded_nul_bytes) {
  const auto parsed = ForwardNode::parse("dev:a\0b"sv);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*parsed, node(ForwardNode::Dev{std::string("a\0b", 3)}));
  EXPECT_EQ(parsed->to_string(), "dev:a\0b"sv);
}

}  // namespace
}  // namespace corvane
