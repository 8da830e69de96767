#include <gtest/gtest.h>

#include "tests/support/headless.h"

namespace {

}  // namespace

namespace rt {
void PrintTo(const CellWrite& w, std::ostream* os) {
  *os << "(" << w.row << "," << w.column << ": " << int(w.cell.ch) << " attr " << int(w.cell.attr) << ")";
}
}  // namespace rt

namespace {

// Plays stage 1 of `layout` with the given keys and keeps every cell
// written after the set-up.
struct Play {
  explicit Play(std::vector<std::string> layout) : h(test::data_text({{1, std::move(layout)}})) {}

  int run(std::initializer_list<std::int32_t> keys) {
    h.keys(keys);
    h.runtime.page.write_log = &writes;
    auto feed = h.runtime.on_empty_key_queue;
    h.runtime.on_empty_key_queue = [this, feed, first = true]() mutable {
      if (first) writes.clear();  // the set-up is done
      first = false;
      feed();
    };
    return h.run([] {
      init_game();
      play_stage(game_state);
    });
  }

  test::Headless h;
  std::vector<rt::CellWrite> writes;
};

const int glyph[] = {32, 250, 254, 254, 177, 2};
const int color[] = {7, 14, 7, 12, 6, 14};

// The writes of one tile repaint at board row r, column c.
void tile(std::vector<rt::CellWrite>& out, int r, int c, int code) {
  out.push_back({r + 2, c + 2, rt::Cell{static_cast<std::uint8_t>(glyph[code]), rt::make_attribute(color[code], 0)}});
}

// The writes of a counter printed through " #####".
void counter(std::vector<rt::CellWrite>& out, int row, int value, int fg) {
  const std::string text = rt::format_using_integer(" #####", value);
  for (int i = 0; i < 6; ++i)
    out.push_back({row, 34 + i, rt::Cell{static_cast<std::uint8_t>(text[i]), rt::make_attribute(fg, 0)}});
}

struct MoveCase {
  const char* name;
  std::vector<std::string> layout;  // the player moves right from row 1
  int moves, on_goals;              // afterwards
  int player_x;
  // Cells of row 1 afterwards, columns 0.. (board codes; the player's cell holds what lies beneath).
  std::string row_after;
  int box_to = -1, box_code = 0;  // a push: the box's new column and code
  int under_player = 0;           // the code left where the player was
};

TEST(Moves, TableOfMovesRight) {
  // Row 3 keeps a box off its goal so that no move clears the stage.
  const MoveCase cases[] = {
      {"floor", {"####", "#@ #", "####", "#$.#"}, 1, 0, 2, "#  #"},
      {"goal", {"####", "#@.#", "####", "#$ #"}, 1, 0, 2, "# .#"},
      {"wall", {"####", "#@##", "####", "#$.#"}, 0, 0, 1, "# ##"},
      {"box onto floor", {"#####", "#@$ #", "#####", "#.  #"}, 1, 0, 2, "#  $#", 3, tile_box},
      {"box onto goal", {"#####", "#@$.#", "#####", "#$. #"}, 1, 1, 2, "#  *#", 3, tile_box_on_goal},
      {"box off a goal", {"#####", "#@* #", "#####", "#$. #"}, 1, 0, 2, "# .$#", 3, tile_box},
      {"box from goal to goal", {"#####", "#@*.#", "#####", "#$. #"}, 1, 1, 2, "# .*#", 3, tile_box_on_goal},
      {"box against a wall", {"####", "#@$#", "####", "#. #"}, 0, 0, 1, "# $#"},
      {"two boxes", {"######", "#@$$ #", "######", "#..  #"}, 0, 0, 1, "# $$ #"},
      {"box then box on goal", {"######", "#@$* #", "######", "#.   #"}, 0, 1, 1, "# $* #"},
  };
  auto code_of = [](char ch) { return static_cast<int>(std::string(" .$*#").find(ch)); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Play play(c.layout);
    play.run({rt::key_right});
    EXPECT_EQ(game_state.moves, c.moves);
    EXPECT_EQ(game_state.boxes_on_goals, c.on_goals);
    EXPECT_EQ(game_state.player_x, c.player_x);
    EXPECT_EQ(game_state.player_y, 1);
    for (std::size_t col = 0; col < c.row_after.size(); ++col)
      EXPECT_EQ(board.get(1, static_cast<int>(col)), code_of(c.row_after[col])) << "column " << col;

    std::vector<rt::CellWrite> expected;
    if (c.moves == 1) {
      if (c.box_to >= 0) {
        tile(expected, 1, c.box_to, c.box_code);
        counter(expected, 13, c.on_goals, 10);
      }
      tile(expected, 1, 1, tile_floor);
      tile(expected, 1, 2, tile_player);
      counter(expected, 16, 1, 11);
    }
    EXPECT_EQ(play.writes, expected);
  }
}

TEST(Moves, EachDirectionAndTheRing) {
  struct Case {
    std::int32_t key;
    int x, y;
  };
  // The player stands in the top left corner of the inside area: up and
  // left meet the ring, right and down are floor.
  const Case cases[] = {{rt::key_up, 0, 0}, {rt::key_left, 0, 0}, {rt::key_right, 1, 0}, {rt::key_down, 0, 1}};
  for (const auto& c : cases) {
    Play play({"@  ", "   ", "$. "});
    play.run({c.key});
    EXPECT_EQ(game_state.player_x, c.x) << c.key;
    EXPECT_EQ(game_state.player_y, c.y) << c.key;
    EXPECT_EQ(game_state.moves, c.x + c.y) << c.key;
    EXPECT_EQ(play.writes.empty(), c.x + c.y == 0) << c.key;
  }
  // Bottom right corner.
  std::vector<std::string> far(22, std::string(30, ' '));
  far[21][29] = '@';
  far[0][0] = '$';
  far[0][1] = '.';
  for (std::int32_t key : {rt::key_down, rt::key_right}) {
    Play play(far);
    play.run({key});
    EXPECT_EQ(game_state.player_x, 29);
    EXPECT_EQ(game_state.player_y, 21);
    EXPECT_TRUE(play.writes.empty());
  }
}

TEST(Moves, WalkingOverAGoalShowsItAgainAndPushesCountAsMoves) {
  Play play({"#######", "#@. $ #", "#######", "#.    #"});
  play.run({rt::key_right, rt::key_right, rt::key_right, rt::key_right, rt::key_left});
  // Right x2 walks over the goal, right pushes the box, right is refused
  // (box against the wall), left steps back.
  EXPECT_EQ(game_state.moves, 4);
  EXPECT_EQ(game_state.player_x, 3);
  EXPECT_EQ(board.get(1, 5), tile_box);
  EXPECT_EQ(play.h.code(3, 4), 250);  // the goal at column 2 shows again
  EXPECT_EQ(play.h.fg(3, 4), 14);
  EXPECT_EQ(play.h.text(16, 34, 39), "     4");
}

TEST(Moves, TheMoveCountStopsAt32767) {
  test::Headless h(test::data_text({{1, {"####", "#@ #", "####", "#$.#"}}}));
  int calls = 0;
  h.runtime.on_empty_key_queue = [&] {
    switch (calls++) {
      case 0:
        game_state.moves = 32766;  // as after a very long attempt
        h.runtime.keys.push(rt::key_right);
        break;
      case 1: h.runtime.keys.push(rt::key_left); break;
      case 2: h.runtime.keys.push(rt::key_right); break;
      default: throw test::ScriptEnd{};
    }
  };
  h.run([] {
    init_game();
    play_stage(game_state);
  });
  EXPECT_EQ(game_state.moves, 32767);
  EXPECT_EQ(game_state.player_x, 2);
  EXPECT_EQ(h.text(16, 34, 39), " 32767");
}

}  // namespace
