/*
 * Tests of rt::TextPage, the character page behind the game's screen. They cover the 80-by-25
 * start and the switch to 40 columns, colour attributes, range errors, clearing, and where printed
 * text and the cursor land. They also cover the held line end at column 40, scrolling that spares
 * row 25, and change counting. Each test builds its own page. Integer formatting with '#'
 * templates is tested last.
 */
#include "platform/text_page.h"

#include <gtest/gtest.h>

#include "platform/errors.h"

namespace {

using rt::TextPage;

// Reads the characters straight from the page, one byte per cell, from column first to column last
// inclusive.
std::string row_text(const TextPage& page, int row, int first = 1, int last = 40) {
  std::string s;
  for (int c = first; c <= last; ++c) s += static_cast<char>(page.cell(row, c).ch);
  return s;
}

// Most tests run in 40 columns with control characters off, so that every byte prints as a glyph
// and the wrapping rules apply at column 40.
void forty(TextPage& page) {
  page.set_width(40);
  page.set_control_chars(false);
}

TEST(TextPage, StartsAt80By25AndBecomes40By25) {
  TextPage page;
  EXPECT_EQ(page.columns(), 80);
  // Column 80 is valid before the width changes. Afterwards column 41 is out of range, while 25,40
  // still works.
  page.locate(25, 80);
  page.set_width(40);
  EXPECT_EQ(page.columns(), 40);
  EXPECT_THROW(page.locate(1, 41), rt::RuntimeError);
  page.locate(25, 40);
}

TEST(TextPage, AttributeOfColours) {
  struct Case {
    int fg, bg, attr;
  };
  // The attribute is background × 16 plus the low four bits of the foreground. A foreground of
  // 16..31 also sets 0x80, and only the background's low three bits count. For example, 31 on 7
  // gives 0x0f | 0x80 | 0x70 = 0xff.
  const Case cases[] = {
      {7, 0, 0x07}, {0, 7, 0x70}, {15, 1, 0x1f}, {16, 0, 0x80}, {31, 7, 0xff}, {14, 9, 0x1e},  // bg 9 counts as 1
  };
  for (const auto& c : cases) {
    TextPage page;
    forty(page);
    page.set_color(c.fg, c.bg);
    page.locate(3, 3);
    page.print("x", false);
    EXPECT_EQ(page.cell(3, 3).attr, c.attr) << c.fg << " on " << c.bg;
  }
}

TEST(TextPage, ForegroundAloneKeepsBackgroundAndTheReverse) {
  TextPage page;
  forty(page);
  page.set_color(0, 7);
  page.set_foreground(12);
  EXPECT_EQ(page.foreground(), 12);
  EXPECT_EQ(page.background(), 7);
  page.set_background(1);
  EXPECT_EQ(page.foreground(), 12);
  EXPECT_EQ(page.background(), 1);
}

TEST(TextPage, OutOfRangeIsIllegalFunctionCall) {
  TextPage page;
  forty(page);
  auto expect_error_5 = [](auto&& call) {
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const rt::RuntimeError& e) {
      EXPECT_EQ(e.number, 5);
      EXPECT_STREQ(e.what(), "Illegal function call");
    }
  };
  // In 40-column mode the valid ranges are foreground 0..31, background 0..15, row 1..25 and
  // column 1..40.
  expect_error_5([&] { page.set_color(32, 0); });
  expect_error_5([&] { page.set_color(-1, 0); });
  expect_error_5([&] { page.set_color(7, 16); });
  expect_error_5([&] { page.set_foreground(40); });
  expect_error_5([&] { page.locate(0, 1); });
  expect_error_5([&] { page.locate(26, 1); });
  expect_error_5([&] { page.locate(1, 0); });
  expect_error_5([&] { page.locate(1, 41); });
  // A failed call changes nothing.
  EXPECT_EQ(page.foreground(), 7);
  EXPECT_EQ(page.cursor_row(), 1);
}

TEST(TextPage, ClearFillsEveryRowInCurrentColoursAndHomesTheCursor) {
  TextPage page;
  forty(page);
  page.locate(25, 1);
  page.print("help", false);
  page.set_color(2, 4);
  // Clearing fills with the current colours (2 on 4 here), not with the default 7 on 0.
  page.clear();
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 40; ++c) {
      ASSERT_EQ(page.cell(r, c).ch, ' ');
      ASSERT_EQ(page.cell(r, c).attr, rt::make_attribute(2, 4));
    }
  EXPECT_EQ(page.cursor_row(), 1);
  EXPECT_EQ(page.cursor_column(), 1);
}

// Printing: where the text lands and where the cursor ends.
TEST(TextPage, PrintRules) {
  struct Case {
    const char* name;
    int row, column;
    std::string text;
    bool line_end;
    int text_row, text_column;  // where the first character lands
    int end_row, end_column;    // cursor afterwards
    bool held;
  };
  const std::string forty_x(40, 'x');
  // A text ending exactly in column 40 leaves the cursor there and holds the line end. An explicit
  // line end merges with the held one, so the cursor goes to 4,1 rather than 5,1. A short text
  // that would run past 40 moves whole to the next row.
  const Case cases[] = {
      {"plain", 3, 5, "abc", false, 3, 5, 3, 8, false},
      {"with line end", 3, 5, "abc", true, 3, 5, 4, 1, false},
      {"fits exactly to column 40", 3, 38, "abc", false, 3, 38, 3, 40, true},
      {"ends in 40 with line end: one line end", 3, 38, "abc", true, 3, 38, 4, 1, false},
      {"runs past 40: starts on next row", 3, 39, "abc", false, 4, 1, 4, 4, false},
      {"40 characters from column 1", 7, 1, forty_x, false, 7, 1, 7, 40, true},
      {"help line on row 25 holds its line end", 25, 1, forty_x, false, 25, 1, 25, 40, true},
      {"line end on row 23", 23, 1, "a", true, 23, 1, 24, 1, false},
  };
  for (const auto& c : cases) {
    TextPage page;
    forty(page);
    page.locate(c.row, c.column);
    page.print(c.text, c.line_end);
    // Only the landing row is read, up to 40 characters from the first one.
    EXPECT_EQ(row_text(page, c.text_row, c.text_column, c.text_column + std::min<int>(c.text.size(), 40) - 1),
              c.text.substr(0, 40))
        << c.name;
    EXPECT_EQ(page.cursor_row(), c.end_row) << c.name;
    EXPECT_EQ(page.cursor_column(), c.end_column) << c.name;
    EXPECT_EQ(page.line_end_held(), c.held) << c.name;
  }
}

TEST(TextPage, LongTextWrapsAtColumn40) {
  TextPage page;
  forty(page);
  page.locate(5, 1);
  // Unlike a short text, which moves whole, a text longer than a line is split at column 40. Here
  // 42 characters leave "bc" on row 6 and the cursor at 6,3.
  page.print(std::string(40, 'a') + "bc", false);
  EXPECT_EQ(row_text(page, 5), std::string(40, 'a'));
  EXPECT_EQ(row_text(page, 6, 1, 3), "bc ");
  EXPECT_EQ(page.cursor_row(), 6);
  EXPECT_EQ(page.cursor_column(), 3);
}

TEST(TextPage, HeldLineEndIsCarriedOutBeforeTheNextTextOrCancelledByLocate) {
  TextPage page;
  forty(page);
  page.locate(3, 39);
  page.print("ab", false);
  page.print("", false);  // an empty text does not carry it out
  EXPECT_TRUE(page.line_end_held());
  page.print("c", false);
  EXPECT_EQ(page.cell(4, 1).ch, 'c');

  TextPage other;
  forty(other);
  other.locate(3, 39);
  other.print("ab", false);
  // Locate drops the held line end, so nothing lands on row 4.
  other.locate(10, 10);
  EXPECT_FALSE(other.line_end_held());
  other.print("d", false);
  EXPECT_EQ(other.cell(10, 10).ch, 'd');
  EXPECT_EQ(other.cell(4, 1).ch, ' ');
}

// Rows hold 'A'..'Y' first. The line end moves rows 2..24 up, so row 23 gets 'X' and row 24 is
// blanked in the current colours 1 on 2. Row 25 keeps 'Y' from either starting row.
TEST(TextPage, LineEndFromRows24And25ScrollsRows1To24AndLeavesRow25) {
  for (int from_row : {24, 25}) {
    TextPage page;
    forty(page);
    for (int r = 1; r <= 25; ++r) {
      page.locate(r, 1);
      page.print(std::string(1, static_cast<char>('A' + r - 1)), false);
    }
    page.set_color(1, 2);
    page.locate(from_row, 5);
    page.print("", true);
    EXPECT_EQ(page.cell(1, 1).ch, 'B') << from_row;
    EXPECT_EQ(page.cell(23, 1).ch, 'X') << from_row;
    EXPECT_EQ(page.cell(24, 1).ch, ' ') << from_row;
    EXPECT_EQ(page.cell(24, 40).attr, rt::make_attribute(1, 2)) << from_row;
    EXPECT_EQ(page.cell(25, 1).ch, 'Y') << from_row;
    EXPECT_EQ(page.cursor_row(), 24);
    EXPECT_EQ(page.cursor_column(), 1);
  }
}

TEST(TextPage, HeldLineEndOnRow25ScrollsOnlyWhenTheNextTextComes) {
  TextPage page;
  forty(page);
  page.locate(1, 1);
  page.print("top", false);
  page.locate(25, 1);
  // Filling row 25 to column 40 only holds the line end, so row 1 keeps "top". The next text
  // carries out the line end, scrolling rows 1..24 and putting 'z' on row 24.
  page.print(std::string(40, '-'), false);
  EXPECT_EQ(row_text(page, 1, 1, 3), "top");
  page.print("z", false);
  EXPECT_EQ(row_text(page, 1, 1, 3), "   ");
  EXPECT_EQ(page.cell(24, 1).ch, 'z');
  EXPECT_EQ(page.cell(25, 1).ch, '-');
}

TEST(TextPage, EveryByteIsAGlyphWithControlCharactersOff) {
  TextPage page;
  forty(page);
  std::string all;
  for (int code = 0; code < 40; ++code) all += static_cast<char>(code);
  page.locate(2, 1);
  page.print(all, false);
  // Each code 0..39 lands as the cell's character in column code + 1.
  for (int code = 0; code < 40; ++code) EXPECT_EQ(page.cell(2, code + 1).ch, code);
}

TEST(TextPage, VersionCountsChanges) {
  TextPage page;
  forty(page);
  const auto before = page.version();
  page.locate(2, 2);
  page.print("a", false);
  // The version only has to grow, and the snapshot carries the width and the cells as printed.
  EXPECT_GT(page.version(), before);
  const auto snapshot = page.snapshot();
  EXPECT_EQ(snapshot.columns, 40);
  EXPECT_EQ(snapshot.at(2, 2).ch, 'a');
}

TEST(FormatUsingInteger, Templates) {
  struct Case {
    const char* pattern;
    long value;
    const char* expected;
  };
  // Digits are right-aligned in as many places as the template has '#', and the minus sign takes a
  // place. Literal characters stay as written. A number that does not fit is printed whole behind
  // '%', so -10 in "##" gives "%-10".
  const Case cases[] = {
      {" #####", 57, "    57"},
      {"#####", -5, "   -5"},
      {"#####", 123456, "%123456"},
      {" #####", 0, "     0"},
      {"   ###", 7, "     7"},
      {"   ###", 60, "    60"},
      {"##", 5, " 5"},
      {"##", 60, "60"},
      {"##", -5, "-5"},
      {"##", -10, "%-10"},
      {" #####", 32767, " 32767"},
      {"#####", -32768, "%-32768"},
      {"x##y", 3, "x 3y"},
  };
  for (const auto& c : cases) EXPECT_EQ(rt::format_using_integer(c.pattern, c.value), c.expected) << c.pattern;
}

}  // namespace
