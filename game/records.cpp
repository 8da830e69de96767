// The records file: each stage's cleared flag and best move count, read at
// start-up and written back at shut-down when a record changed.
#include "game/game.h"
#include "platform/runtime.h"

namespace {

constexpr std::string_view records_file_name = "HaulmereRecords.dat";
constexpr int records_file = 1;

// Step numbers. Those of the load are never shown (its error handler is on);
// those of the save name the failing step in the error dialog.
constexpr int line_load_open = 52;
constexpr int line_load_record = 54;
constexpr int line_load_close = 56;
constexpr int line_save_open = 62;
constexpr int line_save_record = 64;
constexpr int line_save_close = 66;

}  // namespace

void load_records() {
  set_error_handler(true);
  rt::run_step(line_load_open, [] { open_file(records_file_name, rt::FileMode::input, records_file); });
  for (record_index = 1; record_index <= stage_count; ++record_index) {
    rt::run_step(line_load_record, [] {
      StageRecord& record = stage_records[record_index];
      // A failed read stores 0 and ends the step, so the best count is read
      // only after a flag was read.
      input_file_number(records_file, record.cleared);
      input_file_number(records_file, record.best_moves);
    });
  }
  rt::run_step(line_load_close, [] { close_file(records_file); });
  set_error_handler(false);
}

void save_records() {
  if (records_changed == 0) return;
  rt::run_step(line_save_open, [] { open_file(records_file_name, rt::FileMode::output, records_file); });
  for (record_index = 1; record_index <= stage_count; ++record_index) {
    rt::run_step(line_save_record, [] {
      const StageRecord& record = stage_records[record_index];
      print_to_file(records_file, int8_to_text(record.cleared), rt::FileSeparator::zone);
      print_to_file(records_file, int16_to_text(record.best_moves), rt::FileSeparator::line_end);
    });
  }
  rt::run_step(line_save_close, [] { close_file(records_file); });
}
