/*
 * Tests Text, a growable byte buffer: append mixed with extend and commit across many growths,
 * truncate, appending views of itself, erase at the ends and of nothing, and copy and move.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "client/text.hpp"

namespace corvane {
namespace {

TEST(text_test, grows_in_place_and_keeps_what_it_holds) {
  Text text;
  EXPECT_TRUE(text.empty());
  std::string expected;
  for (int i = 0; i < 2000; ++i) {
    // Lengths cycle from 1 to 97 bytes and letters from a to z, so the 2000 pieces cross many
    // growth sizes.
    const std::string piece(static_cast<std::size_t>(i % 97 + 1), static_cast<char>('a' + i % 26));
    if (i % 2 == 0) {
      text.append(piece);
    } else {
      // Even steps use append and odd steps write straight into the room from extend, so both ways
      // of growing are checked against one std::string.
      char* room = text.extend(piece.size());
      piece.copy(room, piece.size());
      text.commit(piece.size());
    }
    expected += piece;
  }
  EXPECT_EQ(text, expected);
  text.truncate(10);
  EXPECT_EQ(text, expected.substr(0, 10));
}

// As with std::string, a text may be given a view of itself, also when the block moves.
TEST(text_test, takes_bytes_of_its_own) {
  Text text("abcdefgh");
  // Appending all of its own bytes needs a larger block, so the source view must still be read
  // correctly after the move.
  text.append(text.view());
  EXPECT_EQ(text, "abcdefghabcdefgh");
  text.append(text.view().substr(2, 3));
  EXPECT_EQ(text, "abcdefghabcdefghcde");
}

TEST(text_test, erase_at_either_end_and_of_nothing) {
  Text empty;
  empty.erase(0, 0);
  EXPECT_TRUE(empty.empty());
  Text text("<middle>");
  text.erase(0, 1);
  text.erase(text.size() - 1, 1);
  // After the ends go, "middle" remains, and erasing 2 bytes from index 2 leaves "mile".
  text.erase(2, 2);
  EXPECT_EQ(text, "mile");
}

TEST(text_test, copies_are_apart_and_a_move_leaves_an_empty_text) {
  Text first("one");
  Text copy = first;
  copy.append(" two");
  EXPECT_EQ(first, "one");
  EXPECT_EQ(copy, "one two");
  Text moved = std::move(copy);
  EXPECT_EQ(moved, "one two");
  EXPECT_TRUE(copy.empty());  // NOLINT: the moved-from state is part of the contract
  first = moved;
  EXPECT_EQ(first, "one two");
  first = std::move(moved);
  EXPECT_EQ(first, "one two");
}

}  // namespace
}  // namespace corvane
