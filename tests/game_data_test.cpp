#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/headless.h"

namespace {

const std::string tile_numbers = "32,7,0,250,14,0,254,7,0,254,12,0,177,6,0,2,14,0,";

// A data text whose stage 1 is `first` (quoted as it stands) and whose other
// stages are all floor.
std::string data_with_first_stage(const std::string& first) {
  std::string text = tile_numbers + "\"" + first + "\",";
  for (int s = 2; s <= 60; ++s) text += "\"" + std::string(330, '@') + "\",";
  return text;
}

TEST(NibbleCells, KeepTheLowFourBitsAndReadBackSigned) {
  struct Case {
    int written, read;
  };
  const Case cases[] = {{0, 0}, {5, 5}, {7, 7}, {8, -8}, {15, -1}, {16, 0}, {23, 7}, {-1, -1}, {-8, -8}};
  Board grid{};
  for (const auto& c : cases) {
    grid.set(3, 4, c.written);
    EXPECT_EQ(grid.get(3, 4), c.read) << c.written;
    EXPECT_EQ(grid.get(3, 5), 0) << "neighbour untouched";
    EXPECT_EQ(grid.get(3, 3), 0) << "neighbour untouched";
  }
}

TEST(InitGame, FillsTileTableRingAndStageOne) {
  test::Headless h;
  ASSERT_EQ(h.run(+[] { init_game(); }), 0);
  EXPECT_EQ(game_state.stage, 1);
  EXPECT_EQ(h.runtime.page.columns(), 40);
  EXPECT_FALSE(h.runtime.page.control_chars());

  const int glyphs[] = {32, 250, 254, 254, 177, 2};
  const int colors[] = {7, 14, 7, 12, 6, 14};
  for (int t = 0; t <= 5; ++t) {
    ASSERT_EQ(tile_table[t].glyph.size(), 1u);
    EXPECT_EQ(static_cast<unsigned char>(tile_table[t].glyph[0]), glyphs[t]) << t;
    EXPECT_EQ(tile_table[t].colors, colors[t]) << t;
  }

  int ring = 0, inside = 0;
  for (int r = -1; r <= 22; ++r)
    for (int c = -1; c <= 30; ++c) {
      const bool on_ring = r == -1 || r == 22 || c == -1 || c == 30;
      if (on_ring) {
        EXPECT_EQ(board.get(r, c), tile_wall) << r << "," << c;
        ++ring;
      } else {
        EXPECT_EQ(board.get(r, c), 0) << r << "," << c;
        ++inside;
      }
    }
  EXPECT_EQ(ring, 108);
  EXPECT_EQ(inside, 660);
  EXPECT_EQ(h.runtime.data.position(), builtin_data_text.size());
  // Nothing is printed: the page is still blank.
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(h.text(r), std::string(40, ' '));
}

TEST(InitGame, UnpacksTwoCellsPerCharacterTruncatingTowardZero) {
  std::string first(330, '@');
  first[0] = 'm';    // 109: player, player at row 0, columns 0-1
  first[14] = 'L';   // 76: goal, wall at row 0, columns 28-29
  first[15] = '?';   // 63: 0 and -1 at row 1, columns 0-1
  first[329] = static_cast<char>(128);  // -8 and 0 at row 21, columns 28-29
  first[100] = 'd';  // 100: wall, wall
  test::Headless h(data_with_first_stage(first));
  ASSERT_EQ(h.run(+[] { init_game(); }), 0);
  struct Case {
    int row, column, value;
  };
  const Case cases[] = {
      {0, 0, 5},  {0, 1, 5},   {0, 28, 1},  {0, 29, 4}, {1, 0, 0},   {1, 1, -1},
      {21, 28, -8}, {21, 29, 0}, {6, 20, 4}, {6, 21, 4}, {0, 2, 0}, {21, 27, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(stage_set.get(1, c.row, c.column), c.value) << c.row << "," << c.column;
}

TEST(InitGame, ReadsOnlyTheFirst330CharactersOfALongerString) {
  std::string text = tile_numbers + "\"" + std::string(330, '@') + "dddd\",\"d" + std::string(329, '@') + "\",";
  for (int s = 3; s <= 60; ++s) text += "\"" + std::string(330, '@') + "\",";
  test::Headless h(text);
  ASSERT_EQ(h.run(+[] { init_game(); }), 0);
  EXPECT_EQ(stage_set.get(1, 21, 29), 0);
  EXPECT_EQ(stage_set.get(2, 0, 0), 4);  // stage 2 comes from the next item
  EXPECT_EQ(stage_set.get(2, 0, 2), 0);
  EXPECT_TRUE(h.boxes.shown.empty());
}

TEST(InitGame, BrokenDataIsReportedByTheErrorDialog) {
  struct Case {
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {tile_numbers.substr(0, 20), "Out of DATA"},
      {"32,7,0,x50,14,0,", "Syntax error"},
      {"32,7,0,250,99999,0,", "Overflow"},
      {"32,7,0,256,14,0,254,7,0,254,12,0,177,6,0,2,14,0,", "Illegal function call"},
      {tile_numbers + "\"" + std::string(329, '@') + "\",", "Illegal function call"},
  };
  for (const auto& c : cases) {
    test::Headless h(c.text);
    h.boxes.otherwise = false;
    EXPECT_EQ(h.run(+[] { init_game(); }), 0);
    ASSERT_EQ(h.boxes.shown.size(), 1u) << c.message;
    EXPECT_NE(h.boxes.shown[0].text.find(c.message), std::string::npos) << h.boxes.shown[0].text;
  }
}

// After Yes in the error dialog the reading goes on with the next item, and
// the game runs on: a stage cleared after it is saved at the end.
TEST(InitGame, YesGoesOnWithTheNextItemAndTheSaveStillRuns) {
  std::string text = test::data_text({{1, {"#####", "#@$.#", "#####"}}});
  ASSERT_EQ(text.substr(0, 7), "32,7,0,");
  text.replace(0, 2, "x2");  // tile 0's glyph: a syntax error
  test::TempDir folder;
  test::Headless h(text);
  h.boxes.answers = {true};
  h.keys({13}).keys("r").keys({27, 27});
  EXPECT_EQ(h.run(&run_game), 0);
  ASSERT_EQ(h.boxes.shown.size(), 1u);
  EXPECT_EQ(h.boxes.shown[0].text, "Line: 0 (in main module)\nSyntax error\nContinue?");
  EXPECT_EQ(tile_table[0].glyph, std::string(1, '\0'));
  EXPECT_EQ(tile_table[0].colors, 7);
  EXPECT_EQ(tile_table[1].glyph, "\xfa");  // the items after it, each in its place
  EXPECT_EQ(stage_set.get(1, 1, 2), tile_box);
  EXPECT_EQ(stage_records[1].cleared, -1);
  std::ifstream saved("HaulmereRecords.dat", std::ios::binary);
  std::string first_line;
  std::getline(saved, first_line);
  EXPECT_EQ(first_line, "-1             1 \r");
}

}  // namespace
