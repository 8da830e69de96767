// The game's shared data and routines.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Tile codes.
enum : std::int16_t {
  tile_floor = 0,
  tile_goal = 1,
  tile_box = 2,
  tile_box_on_goal = 3,
  tile_wall = 4,
  tile_player = 5,
};

struct Tile {
  std::string glyph;        // one code-page 437 character
  std::uint8_t colors = 0;  // background * 32 + foreground
};

// A grid of 4-bit signed cells, two to a byte. A value written keeps its low
// four bits and reads back signed (8 reads -8, 16 reads 0).
template <int Rows, int Columns, int FirstRow, int FirstColumn>
struct NibbleGrid {
  std::array<std::uint8_t, (Rows * Columns + 1) / 2> bytes{};

  static int index(int row, int column) { return (row - FirstRow) * Columns + (column - FirstColumn); }
  std::int16_t get(int row, int column) const {
    const int i = index(row, column);
    const int nibble = (bytes[i / 2] >> ((i % 2) * 4)) & 15;
    return static_cast<std::int16_t>(nibble >= 8 ? nibble - 16 : nibble);
  }
  void set(int row, int column, int value) {
    const int i = index(row, column);
    const int shift = (i % 2) * 4;
    bytes[i / 2] = static_cast<std::uint8_t>((bytes[i / 2] & ~(15 << shift)) | ((value & 15) << shift));
  }
};

inline constexpr int stage_count = 60;

// The line the error dialog names for a failing step outside the records
// file, whose steps have numbers of their own.
inline constexpr int line_unnumbered = 0;
inline constexpr int stage_rows = 22;
inline constexpr int stage_columns = 30;

// The sixty stages: stage 1..60, row 0..21, column 0..29.
struct StageSet {
  std::array<NibbleGrid<stage_rows, stage_columns, 0, 0>, stage_count> stages{};
  std::int16_t get(int stage, int row, int column) const { return stages[stage - 1].get(row, column); }
  void set(int stage, int row, int column, int value) { stages[stage - 1].set(row, column, value); }
};

// The board: row -1..22, column -1..30; the outer ring is wall.
using Board = NibbleGrid<stage_rows + 2, stage_columns + 2, -1, -1>;

struct GameState {
  std::int16_t stage = 0;
  std::int8_t player_x = 0;
  std::int8_t player_y = 0;
  std::int16_t box_count = 0;
  std::int16_t boxes_on_goals = 0;
  std::int16_t moves = 0;
};

struct StageRecord {
  std::int8_t cleared = 0;  // 0 never cleared, -1 cleared
  std::int16_t best_moves = 0;
};

// All module-level data of the game, in one place; zero before the first step.
struct GameData {
  std::array<Tile, 6> tile_table{};
  GameState game_state{};
  StageSet stage_set{};
  Board board{};
  std::array<StageRecord, stage_count + 1> stage_records{};  // index 1..60; 0 unused
  std::int8_t quit_requested = 0;
  std::int8_t records_changed = 0;
  std::int16_t record_index = 0;
};

extern GameData game_data;

inline std::array<Tile, 6>& tile_table = game_data.tile_table;
inline GameState& game_state = game_data.game_state;
inline StageSet& stage_set = game_data.stage_set;
inline Board& board = game_data.board;
inline std::array<StageRecord, stage_count + 1>& stage_records = game_data.stage_records;
inline std::int8_t& quit_requested = game_data.quit_requested;
inline std::int8_t& records_changed = game_data.records_changed;
inline std::int16_t& record_index = game_data.record_index;

// Back to the state before the first step (every byte zero).
void reset_game_data();

// The program: start-up, stage select, shut-down. Ends the program.
void run_game();

// Start-up and shut-down steps.
void load_records();
void save_records();
void init_game();

// Screens.
void stage_select();
void play_stage(GameState& state);
void setup_stage(GameState& state);
void draw_play_screen(GameState& state);

// Drawing helpers of the screens: one tile at a screen position (its colours,
// the cursor, its glyph), and one frame line (a glyph, a run of another, a glyph).
void draw_tile(std::int16_t cell_code, int row, int column);
std::string frame_line(int left, int fill, int count, int right);

// The built-in data text compiled into the program.
extern const std::string_view builtin_data_text;
