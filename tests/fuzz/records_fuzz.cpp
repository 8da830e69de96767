// Fuzzes the records load: any bytes as the records file. Checks that the
// load never fails or shows anything, that it gives what the number reader
// gives for the same bytes, that the reader gives the same fields from the
// bytes streamed through a buffer of a few bytes, and that saving what was
// read and reading it back gives the same records.
#include <fcntl.h>
#include <sys/mman.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "game/game.h"
#include "platform/errors.h"
#include "platform/number_reader.h"
#include "platform/runtime.h"

namespace {

const char* const file_name = "HaulmereRecords.dat";

struct CountingBoxes : rt::MessageBoxes {
  int shown = 0;
  bool ask_yes_no(const std::string&, const std::string&) override { return ++shown, true; }
  void alert(const std::string&, const std::string&) override { ++shown; }
};

// The load and the save work in a folder of our own, named relative to the
// working directory; the fuzzer's own paths are relative to the original one.
char work_folder[64];
int original_folder = -1;

struct InWorkFolder {
  InWorkFolder() {
    if (chdir(work_folder) != 0) std::abort();
  }
  ~InWorkFolder() {
    if (fchdir(original_folder) != 0) std::abort();
  }
};

void fail(const char* what) {
  std::fprintf(stderr, "records_fuzz: %s\n", what);
  if (fchdir(original_folder) != 0) { /* the artifact lands in the work folder */ }
  std::abort();
}

void write_file(std::string_view bytes) {
  FILE* f = std::fopen(file_name, "wb");
  if (f == nullptr) fail("cannot write the records file");
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) fail("short write");
  std::fclose(f);
}

std::string read_file() {
  std::string bytes;
  FILE* f = std::fopen(file_name, "rb");
  if (f == nullptr) fail("cannot read the records file");
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
  std::fclose(f);
  return bytes;
}

int run(void (*entry)(), CountingBoxes& boxes) {
  static rt::Runtime runtime;
  runtime.boxes = &boxes;
  runtime.error_handler_on = false;
  return rt::run_program(runtime, entry);
}

void remove_work_folder() {
  const std::string file = std::string(work_folder) + "/" + file_name;
  unlink(file.c_str());
  rmdir(work_folder);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A folder of our own as the working directory, in memory when possible.
  std::snprintf(work_folder, sizeof work_folder, "%s/records-fuzz-XXXXXX",
                access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
  original_folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (original_folder < 0 || mkdtemp(work_folder) == nullptr) fail("cannot make a working folder");
  std::atexit(remove_work_folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // What the load must give: the reader's fields, two per stage, the best
  // count read only after a flag was read.
  std::array<StageRecord, stage_count + 1> expected{};
  std::size_t pos = 0;
  for (int stage = 1; stage <= stage_count; ++stage) {
    const auto flag = rt::read_number_field(bytes, pos, INT8_MIN, INT8_MAX);
    if (flag.next < pos || flag.next > bytes.size()) fail("the reader moved outside the data");
    if (flag.error != 0 && flag.value != 0) fail("a failed read gave a value");
    pos = flag.next;
    expected[stage].cleared = static_cast<std::int8_t>(flag.value);
    if (flag.error != 0) continue;
    const auto best = rt::read_number_field(bytes, pos, INT16_MIN, INT16_MAX);
    if (best.next < pos || best.next > bytes.size()) fail("the reader moved outside the data");
    pos = best.next;
    expected[stage].best_moves = static_cast<std::int16_t>(best.value);
  }

  // The same fields from the bytes streamed through a small buffer, whose
  // size the input picks, so that its ends fall anywhere.
  static const int memory_file = memfd_create("records", MFD_CLOEXEC);
  if (memory_file < 0 || ftruncate(memory_file, 0) != 0 ||
      pwrite(memory_file, data, size, 0) != static_cast<ssize_t>(size) || lseek(memory_file, 0, SEEK_SET) != 0)
    fail("cannot write the memory file");
  char buffer[8];
  rt::StreamedBytes streamed(memory_file, buffer, 3 + (size > 0 ? data[0] % 6 : 0));
  std::size_t at = 0, streamed_at = 0;
  for (int read = 0; read < 2 * stage_count; ++read) {
    const bool wide = read % 2 == 1;
    const auto expected_field = rt::read_number_field(bytes, at, wide ? INT16_MIN : INT8_MIN, wide ? INT16_MAX : INT8_MAX);
    const auto field = rt::read_number_field(streamed, streamed_at, wide ? INT16_MIN : INT8_MIN, wide ? INT16_MAX : INT8_MAX);
    if (field.error != expected_field.error || field.value != expected_field.value || field.next != expected_field.next)
      fail("the streamed reader differs from the reader");
    at = expected_field.next;
    streamed_at = field.next;
  }

  const InWorkFolder in_work_folder;
  write_file(bytes);
  reset_game_data();
  CountingBoxes boxes;
  if (run(&load_records, boxes) != 0 || boxes.shown != 0) fail("the load ended the program or showed a box");
  for (int stage = 1; stage <= stage_count; ++stage) {
    if (stage_records[stage].cleared != expected[stage].cleared ||
        stage_records[stage].best_moves != expected[stage].best_moves)
      fail("the load differs from the reader");
  }
  if (records_changed != 0) fail("the load set records_changed");

  // Saved and read back, the records stay the same; the file is 60 lines.
  const auto loaded = stage_records;
  records_changed = -1;
  if (run(&save_records, boxes) != 0 || boxes.shown != 0) fail("the save failed");
  const std::string saved = read_file();
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = saved.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
  if (lines != stage_count || saved.size() < 19 * stage_count || saved.size() > 23 * stage_count)
    fail("the saved file is not 60 lines");
  reset_game_data();
  if (run(&load_records, boxes) != 0) fail("the second load failed");
  for (int stage = 1; stage <= stage_count; ++stage) {
    if (stage_records[stage].cleared != loaded[stage].cleared ||
        stage_records[stage].best_moves != loaded[stage].best_moves)
      fail("a saved record read back differently");
  }
  return 0;
}
