/*
 * Covers three reply-text helpers: trimming by the Unicode White_Space property, splitting a
 * target list into lines, and picking a device id out of a reply. Each test is a table of inputs
 * with exact expected outputs.
 */
#include "client/commands/reply_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

using namespace std::string_literals;

// The 25 White_Space code points, as UTF-8.
const std::vector<std::string> kWhiteSpace = {
    "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00A0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

// Each space is placed at both ends and between "a" and "b", so only the outer copies may go.
TEST(reply_text_test, trimming_removes_every_white_space_code_point_at_both_ends) {
  for (const auto& space : kWhiteSpace) {
    SCOPED_TRACE(::testing::PrintToString(space));
    EXPECT_EQ(trim_white_space(space + "a" + space + "b" + space), "a" + space + "b");
  }
  std::string all;
  for (const auto& space : kWhiteSpace) all += space;
  EXPECT_EQ(trim_white_space(all), "");
  EXPECT_EQ(trim_white_space(all + "id" + all), "id");
}

// Several entries share UTF-8 lead bytes with white space, for instance U+0084 beside U+0085 and
// U+1681 beside U+1680, so trimming must match whole code points, not lead bytes.
TEST(reply_text_test, trimming_keeps_characters_that_only_look_blank) {
  // Not White_Space, though format or separator characters, or sharing a lead byte with one.
  const std::vector<std::string> kept_characters = {
      "\u200B", "\uFEFF", "\u180E", "\u2060", "\u0084", "\u00A1",
      "\u2030", "\u205E", "\u3001", "\u1681", "\x1F",   "\0"s,
  };
  for (const auto& kept : kept_characters) {
    SCOPED_TRACE(::testing::PrintToString(kept));
    EXPECT_EQ(trim_white_space(" " + kept + " "), kept);
  }
}

TEST(reply_text_test, target_list) {
  struct Case {
    std::string reply;
    std::vector<std::string> targets;
  };
  // Lines end at "\n", each line is trimmed, and blank lines are dropped. A lone "\r" inside a
  // line stays, duplicates are kept, and "[Empty]" is an ordinary target.
  const std::vector<Case> cases = {
      {"", {}},
      {" \t\r\n\n  \n\u3000\n", {}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"\n\na\n\n\nb\n\n", {"a", "b"}},
      {"  dev 1 \t\n", {"dev 1"}},
      {"a\rb\n", {"a\rb"}},
      {"a\r\r\n", {"a"}},
      {"\u00A0id\u2028\n", {"id"}},
      {"same\nsame\n", {"same", "same"}},
      {"[Empty]", {"[Empty]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.reply));
    EXPECT_EQ(parse_target_list(c.reply), c.targets);
  }
}

TEST(reply_text_test, device_id_between_is_marks) {
  struct Case {
    std::string reply;
    std::string id;
  };
  // The mark is lower-case "is" followed by an ASCII space; the id is the trimmed text after the
  // first mark, up to the next mark. In "a is  b  is c is d" this gives "b". Without a mark the
  // whole trimmed reply is returned. "isis x" finds its mark at index 2 and yields "x".
  const std::vector<Case> cases = {
      {"", ""},
      {"  no mark here \n", "no mark here"},
      {"device is ", ""},
      {"device is  dev-1 \n", "dev-1"},
      {"is first", "first"},
      {"a is b is c", "b"},
      {"a is  b  is c is d", "b"},
      {"This is dev", ""},                       // "is " ends "This", the word is follows at once
      {"It IS dev", "It IS dev"},                // capitals are no mark
      {"his\u00A0is\tdev", "his\u00A0is\tdev"},  // only a blank follows the mark
      {"is is x", ""},
      {"isis x", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.reply));
    EXPECT_EQ(extract_device_id(c.reply), c.id);
  }
}

}  // namespace
}  // namespace corvane
