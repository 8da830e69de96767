// The records file: the numbered files it goes through, its load and its
// save, each test in a fresh folder of its own.
#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <linux/fs.h>
#include <sys/fsuid.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "game/game.h"
#include "platform/runtime.h"
#include "tests/support/allocation_faults.h"
#include "tests/support/flush_faults.h"
#include "tests/support/headless.h"
#include "tests/support/mode_changes.h"

namespace {

namespace fs = std::filesystem;

const char* const file_name = "HaulmereRecords.dat";

// The two lines of the game's own records, byte for byte.
const std::string never_cleared = " 0             0 \r\n";
const std::string cleared_in_57 = "-1             57 \r\n";

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A line the way the save writes one: the flag, spaces up to column 15, the
// best count, a space and CR LF.
std::string line(int cleared, int best) {
  std::string flag = (cleared < 0 ? "" : " ") + std::to_string(cleared);
  std::string moves = (best < 0 ? "" : " ") + std::to_string(best);
  return flag + std::string(14 - flag.size(), ' ') + moves + " \r\n";
}

struct Record {
  int cleared, best;
  bool operator==(const Record&) const = default;
  friend void PrintTo(const Record& r, std::ostream* os) { *os << r.cleared << '/' << r.best; }
};
using Records = std::vector<Record>;  // stages 1..60 at 0..59

Records records_where(const std::function<Record(int stage)>& of) {
  Records r;
  for (int stage = 1; stage <= stage_count; ++stage) r.push_back(of(stage));
  return r;
}
const Records all_never = records_where([](int) { return Record{0, 0}; });

Records records_in_memory() {
  return records_where([](int s) { return Record{stage_records[s].cleared, stage_records[s].best_moves}; });
}

void set_records(const Records& r) {
  for (int stage = 1; stage <= stage_count; ++stage) {
    stage_records[stage].cleared = static_cast<std::int8_t>(r[stage - 1].cleared);
    stage_records[stage].best_moves = static_cast<std::int16_t>(r[stage - 1].best);
  }
}

std::string file_of(const Records& r) {
  std::string bytes;
  for (const Record& rec : r) bytes += line(rec.cleared, rec.best);
  return bytes;
}

std::string describe(const Records& r) {
  std::ostringstream out;
  for (int i = 0; i < static_cast<int>(r.size()); ++i) out << (i + 1) << ':' << r[i].cleared << '/' << r[i].best << ' ';
  return out.str();
}

// The dialogs of the save: (line, error number) of each one shown.
std::vector<std::pair<int, int>> dialogs(const test::Headless& h) {
  std::vector<std::pair<int, int>> seen;
  for (const auto& box : h.boxes.shown) {
    int number = -1, line_number = -1;
    std::sscanf(box.caption.c_str(), "Unhandled Error #%d", &number);
    std::sscanf(box.text.c_str(), "Line: %d", &line_number);
    EXPECT_EQ(box.caption, rt::error_dialog_caption(number, h.runtime.program_name));
    EXPECT_EQ(box.text, rt::error_dialog_text(line_number, number));
    seen.emplace_back(line_number, number);
  }
  return seen;
}

std::vector<std::pair<int, int>> repeated(int count, int line_number, int number) {
  return std::vector<std::pair<int, int>>(static_cast<std::size_t>(count), {line_number, number});
}

// Every test runs in a new empty folder, which is the working directory.
class RecordsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.emplace();
    folder_ = dir_->path;
  }
  void TearDown() override { dir_.reset(); }

  // The names in the folder, sorted.
  std::vector<std::string> folder_contents() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  Records load() {
    test::Headless h;
    EXPECT_EQ(h.run(&load_records), 0);
    EXPECT_TRUE(h.boxes.shown.empty()) << "the load showed a dialog";
    EXPECT_FALSE(h.runtime.error_handler_on);
    EXPECT_EQ(records_changed, 0);
    return records_in_memory();
  }

  std::optional<test::TempDir> dir_;
  fs::path folder_;
};

// ---------------------------------------------------------------------------
// Numbered files themselves.

TEST_F(RecordsFile, PrintPadsToTheNextZoneOrEndsTheLine) {
  struct Case {
    std::string text;
    std::size_t spaces;  // after the text, up to the next zone
  };
  rt::NumberedFiles files;
  files.open(file_name, rt::FileMode::output, 1);
  std::string expected;
  for (const Case& c : {Case{" 0", 12}, Case{"-128", 10}, Case{"123456789012", 2}, Case{"1234567890123", 15},
                        Case{"12345678901234", 14}, Case{"", 14}}) {
    files.print(1, c.text, rt::FileSeparator::zone);
    files.print(1, "x", rt::FileSeparator::line_end);
    expected += c.text + std::string(c.spaces, ' ') + "x \r\n";
  }
  // Two zones in one line: the column counts on from the first.
  files.print(1, "-1", rt::FileSeparator::zone);
  files.print(1, " 5", rt::FileSeparator::zone);
  files.print(1, "", rt::FileSeparator::line_end);
  expected += "-1" + std::string(12, ' ') + " 5" + std::string(12, ' ') + " \r\n";
  files.close(1);
  EXPECT_EQ(read_bytes(file_name), expected);
}

TEST_F(RecordsFile, WrongNumberOrModeIsBadFileNumber) {
  rt::NumberedFiles files;
  auto error_of = [](const std::function<void()>& operation) {
    try {
      operation();
    } catch (const rt::RuntimeError& e) {
      return e.number;
    }
    return 0;
  };
  std::int8_t small = 9;
  std::int16_t wide = 9;
  // Nothing open yet.
  EXPECT_EQ(error_of([&] { files.input_number(1, small); }), rt::err_bad_file_number);
  EXPECT_EQ(small, 0);
  EXPECT_EQ(error_of([&] { files.print(1, "1", rt::FileSeparator::line_end); }), rt::err_bad_file_number);
  EXPECT_EQ(error_of([&] { files.close(1); }), 0);
  // Numbers other than 1.
  EXPECT_EQ(error_of([&] { files.open(file_name, rt::FileMode::output, 2); }), rt::err_bad_file_number);
  EXPECT_FALSE(fs::exists(file_name));
  files.open(file_name, rt::FileMode::output, 1);
  EXPECT_EQ(error_of([&] { files.print(2, "1", rt::FileSeparator::line_end); }), rt::err_bad_file_number);
  // Reading a file open for writing, and opening it twice.
  wide = 9;
  EXPECT_EQ(error_of([&] { files.input_number(1, wide); }), rt::err_bad_file_number);
  EXPECT_EQ(wide, 0);
  EXPECT_EQ(error_of([&] { files.open(file_name, rt::FileMode::input, 1); }), rt::err_bad_file_number);
  files.print(1, " 3", rt::FileSeparator::line_end);
  files.close(2);  // not open: nothing happens
  files.close(1);
  files.close(1);
  // Writing a file open for reading.
  files.open(file_name, rt::FileMode::input, 1);
  EXPECT_EQ(error_of([&] { files.print(1, "1", rt::FileSeparator::line_end); }), rt::err_bad_file_number);
  EXPECT_EQ(error_of([&] { files.input_number(2, small); }), rt::err_bad_file_number);
  files.input_number(1, small);
  EXPECT_EQ(small, 3);
  EXPECT_EQ(error_of([&] { files.input_number(1, small); }), rt::err_input_past_end);
  files.close(1);
}

TEST_F(RecordsFile, OpenFailuresCarryTheirNumbers) {
  rt::NumberedFiles files;
  auto open_error = [&](const std::string& name, rt::FileMode mode) {
    try {
      files.open(name, mode, 1);
    } catch (const rt::RuntimeError& e) {
      return e.number;
    }
    files.close(1);
    return 0;
  };
  fs::create_directory("folder");
  write_bytes("plain", "1");
  EXPECT_EQ(open_error(file_name, rt::FileMode::input), rt::err_file_not_found);
  EXPECT_EQ(open_error("folder", rt::FileMode::input), rt::err_path_file_access);
  EXPECT_EQ(open_error("missing/x.dat", rt::FileMode::output), rt::err_path_not_found);
  EXPECT_EQ(open_error("plain/x.dat", rt::FileMode::output), rt::err_path_not_found);
  EXPECT_EQ(open_error("folder", rt::FileMode::output), rt::err_file_not_found);
  EXPECT_TRUE(fs::is_directory("folder"));
  EXPECT_EQ(open_error("plain", rt::FileMode::input), 0);
  EXPECT_EQ(folder_contents(), (std::vector<std::string>{"folder", "plain"}));
}

TEST(FileErrorNumbers, SystemErrorsMapToRuntimeNumbers) {
  using rt::FileMode;
  struct Case {
    int system_error;
    int open_for_writing, open_for_reading, transfer;
  };
  for (const Case& c : {
           Case{EACCES, 70, 70, 70}, Case{EPERM, 70, 70, 70}, Case{EROFS, 70, 70, 70}, Case{ETXTBSY, 70, 70, 75},
           Case{EBUSY, 70, 70, 75}, Case{ENOENT, 76, 53, 75}, Case{ENOTDIR, 76, 76, 75}, Case{ENAMETOOLONG, 76, 76, 75},
           Case{ENXIO, 68, 68, 75}, Case{ENOMEDIUM, 68, 68, 75}, Case{EISDIR, 53, 53, 75}, Case{EMFILE, 53, 53, 75},
           Case{ENOSPC, 53, 53, 75}, Case{EDQUOT, 53, 53, 75}, Case{EFBIG, 53, 53, 75}, Case{EIO, 68, 68, 75}}) {
    EXPECT_EQ(rt::open_error_number(c.system_error, FileMode::output), c.open_for_writing) << c.system_error;
    EXPECT_EQ(rt::open_error_number(c.system_error, FileMode::input), c.open_for_reading) << c.system_error;
    EXPECT_EQ(rt::io_error_number(c.system_error), c.transfer) << c.system_error;
  }
}

// The new file takes the old one's place only at the close; if that fails,
// the close reports it and nothing is left behind.
TEST_F(RecordsFile, FailedCommitIsReportedAtCloseAndLeavesNoTrace) {
  rt::NumberedFiles files;
  files.open(file_name, rt::FileMode::output, 1);
  files.print(1, " 1", rt::FileSeparator::line_end);
  fs::create_directory(file_name);  // the rename can no longer replace it
  int error = 0;
  try {
    files.close(1);
  } catch (const rt::RuntimeError& e) {
    error = e.number;
  }
  EXPECT_EQ(error, rt::err_path_file_access);
  EXPECT_TRUE(fs::is_directory(file_name));
  EXPECT_EQ(folder_contents(), std::vector<std::string>{file_name});
  files.close(1);  // closed already
}

// The new file has no name until the close (or only the fixed temporary
// name, where the file system has no unnamed files), then takes the old
// one's place with its mode.
TEST_F(RecordsFile, WritingKeepsTheOldFileUntilTheClose) {
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed new file" : "new file under the fixed name");
    write_bytes(file_name, "old contents");
    ::chmod(file_name, 0640);
    const std::vector<std::string> while_writing =
        unnamed ? std::vector<std::string>{file_name} : std::vector<std::string>{file_name, std::string(file_name) + ".new"};
    rt::NumberedFiles files;
    files.use_unnamed_files(unnamed);
    files.open(file_name, rt::FileMode::output, 1);
    files.print(1, " 1", rt::FileSeparator::line_end);
    EXPECT_EQ(read_bytes(file_name), "old contents");
    EXPECT_EQ(folder_contents(), while_writing);
    files.close(1);
    EXPECT_EQ(read_bytes(file_name), " 1 \r\n");
    EXPECT_EQ(folder_contents(), std::vector<std::string>{file_name});
    EXPECT_EQ(fs::status(file_name).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // A file still open when everything is closed is dropped.
    files.open(file_name, rt::FileMode::output, 1);
    files.print(1, " 2", rt::FileSeparator::line_end);
    files.close_all();
    EXPECT_EQ(read_bytes(file_name), " 1 \r\n");
    EXPECT_EQ(folder_contents(), std::vector<std::string>{file_name});

    // A new file with no earlier one gets its name only at the close.
    fs::remove(file_name);
    files.open(file_name, rt::FileMode::output, 1);
    files.print(1, " 3", rt::FileSeparator::line_end);
    EXPECT_FALSE(fs::exists(file_name));
    files.close(1);
    EXPECT_EQ(read_bytes(file_name), " 3 \r\n");
    EXPECT_EQ(folder_contents(), std::vector<std::string>{file_name});
  }
}

TEST_F(RecordsFile, WritesThroughASymbolicLinkToItsFile) {
  fs::create_directory("real");
  write_bytes("real/records", "old");
  fs::create_symlink("real/records", file_name);
  rt::NumberedFiles files;
  files.open(file_name, rt::FileMode::output, 1);
  files.print(1, " 7", rt::FileSeparator::line_end);
  files.close(1);
  EXPECT_TRUE(fs::is_symlink(file_name));
  EXPECT_EQ(read_bytes("real/records"), " 7 \r\n");
}

// ---------------------------------------------------------------------------
// The save.

TEST_F(RecordsFile, SaveWritesSixtyLinesByteForByte) {
  test::Headless h;
  stage_records[2] = {-1, 57};
  stage_records[3] = {5, 0};  // a flag the game never sets is written as it is
  stage_records[4] = {-128, -32768};
  stage_records[60] = {127, 32767};
  records_changed = -1;
  EXPECT_EQ(h.run(&save_records), 0);
  EXPECT_TRUE(h.boxes.shown.empty());

  const std::string bytes = read_bytes(file_name);
  EXPECT_EQ(bytes.substr(0, 19), never_cleared);
  EXPECT_EQ(bytes.substr(19, 20), cleared_in_57);
  EXPECT_EQ(bytes.substr(39, 19), " 5" + std::string(13, ' ') + "0 \r\n");
  EXPECT_EQ(bytes.substr(58, 23), "-128" + std::string(10, ' ') + "-32768 \r\n");
  std::string rest;
  for (int stage = 5; stage <= 59; ++stage) rest += never_cleared;
  EXPECT_EQ(bytes.substr(81), rest + " 127" + std::string(11, ' ') + "32767 \r\n");
  EXPECT_EQ(folder_contents(), std::vector<std::string>{file_name});
}

TEST_F(RecordsFile, SavedFileReadsBackTheSameRecords) {
  const Records written = records_where([](int s) {
    const int flags[] = {0, -1, 5, 1, -128, 127};
    const int bests[] = {0, 57, 32765, -32768, 1, 999};
    return Record{flags[s % 6], bests[(s / 6) % 6] + (s % 3)};
  });
  {
    test::Headless h;
    set_records(written);
    records_changed = -1;
    EXPECT_EQ(h.run(&save_records), 0);
  }
  const std::string first = read_bytes(file_name);
  EXPECT_EQ(first, file_of(written));
  EXPECT_EQ(load(), written);

  // Saving what was read gives the same bytes again.
  {
    test::Headless h;
    set_records(written);
    records_changed = -1;
    EXPECT_EQ(h.run(&save_records), 0);
  }
  EXPECT_EQ(read_bytes(file_name), first);
}

TEST_F(RecordsFile, NothingChangedWritesNothing) {
  // No file: none is made.
  {
    test::Headless h;
    EXPECT_EQ(h.run(&load_records), 0);
    stage_records[1] = {-1, 12};  // not a change the save is told of
    EXPECT_EQ(h.run(&save_records), 0);
  }
  EXPECT_TRUE(folder_contents().empty());

  // A damaged file stays byte for byte as it was.
  const std::string damaged = "-1 abc\r\n\r\n200\x1a garbage \xff\n";
  write_bytes(file_name, damaged);
  {
    test::Headless h;
    EXPECT_EQ(h.run(&load_records), 0);
    EXPECT_EQ(h.run(&save_records), 0);
    EXPECT_TRUE(h.boxes.shown.empty());
  }
  EXPECT_EQ(read_bytes(file_name), damaged);
  EXPECT_EQ(folder_contents(), std::vector<std::string>{file_name});
}

// A folder in place of the file: the open is refused, then every line finds
// the file not open; the folder stays.
TEST_F(RecordsFile, RefusedOpenAsksForTheOpenAndEachLine) {
  fs::create_directory(file_name);
  test::Headless h;
  records_changed = -1;
  h.boxes.answers.assign(61, true);
  EXPECT_EQ(h.run(&save_records), 0);
  auto expected = repeated(1, 62, rt::err_file_not_found);
  const auto lines = repeated(60, 64, rt::err_bad_file_number);
  expected.insert(expected.end(), lines.begin(), lines.end());
  EXPECT_EQ(dialogs(h), expected);
  EXPECT_TRUE(fs::is_directory(file_name));
}

// Runs the enclosed code with the file-system identity of an ordinary user,
// so that permission bits count even for root (whose own rights ignore them).
class AsOrdinaryUser {
 public:
  AsOrdinaryUser() {
    if (::geteuid() != 0) return;
    ::setfsgid(65534);
    ::setfsuid(65534);
    switched_ = ::setfsuid(static_cast<uid_t>(-1)) == 65534;
  }
  ~AsOrdinaryUser() {
    if (::geteuid() != 0) return;
    ::setfsuid(0);
    ::setfsgid(0);
  }
  bool works() const { return ::geteuid() != 0 || switched_; }

 private:
  bool switched_ = false;
};

TEST_F(RecordsFile, ReadOnlyFileIsRefusedThoughTheFolderIsWritable) {
  const std::string old = file_of(records_where([](int s) { return Record{s % 2 ? -1 : 0, s % 2 ? s : 0}; }));
  write_bytes(file_name, old);
  ::chmod(file_name, 0444);
  ::chmod(folder_.c_str(), 0777);

  for (const bool go_on : {false, true}) {
    SCOPED_TRACE(go_on ? "Yes" : "No");
    test::Headless h;
    stage_records[8] = {-1, 3};
    records_changed = -1;
    h.boxes.answers.assign(61, go_on);
    int code;
    {
      AsOrdinaryUser user;
      if (!user.works()) GTEST_SKIP() << "cannot take another user's file-system identity";
      code = h.run(&save_records);
    }
    EXPECT_EQ(code, 0);
    auto expected = repeated(1, 62, rt::err_permission_denied);
    if (go_on) {
      const auto lines = repeated(60, 64, rt::err_bad_file_number);
      expected.insert(expected.end(), lines.begin(), lines.end());
    }
    EXPECT_EQ(dialogs(h), expected);
    ASSERT_FALSE(h.boxes.shown.empty());
    EXPECT_EQ(h.boxes.shown[0].caption, "Unhandled Error #70 - " + h.runtime.program_name);
    EXPECT_EQ(h.boxes.shown[0].text, "Line: 62 (in main module)\nPermission denied\nContinue?");
    EXPECT_EQ(read_bytes(file_name), old);
    EXPECT_EQ(folder_contents(), std::vector<std::string>{file_name});
  }
}

TEST_F(RecordsFile, FolderWithoutWriteRightRefusesTheOpen) {
  ::chmod(folder_.c_str(), 0555);
  test::Headless h;
  records_changed = -1;
  h.boxes.answers.assign(1, false);
  AsOrdinaryUser user;
  if (!user.works()) GTEST_SKIP() << "cannot take another user's file-system identity";
  EXPECT_EQ(h.run(&save_records), 0);
  EXPECT_EQ(dialogs(h), repeated(1, 62, rt::err_permission_denied));
  EXPECT_TRUE(folder_contents().empty());
}

// Caps the size of the files this process writes, as a full disk would; the
// cap can be moved while a save runs.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    set(bytes);
  }
  ~FileSizeLimit() {
    lift();
    ::signal(SIGXFSZ, previous_handler_);
  }
  void set(rlim_t bytes) {
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  void lift() { ::setrlimit(RLIMIT_FSIZE, &saved_); }

 private:
  rlimit saved_{};
  sighandler_t previous_handler_;
};

// Every line the save writes is 20 bytes, so a limit of 100 lets five
// through and cuts the sixth.
const Records twenty_byte_lines = records_where([](int s) { return Record{-1, 10 + s}; });

// The three ways a file is written: through an unnamed new file, through a
// new file under the fixed temporary name, and in place (here because the
// file has a second name).
enum class Way { unnamed, named, in_place };
const char* name_of(Way way) {
  return way == Way::unnamed ? "unnamed new file" : way == Way::named ? "new file under the fixed name" : "in place";
}

// A write that failed is tried again, before the next line, at the next
// line's write: each dialog comes from a write that really failed, and once
// the cause has gone the save completes with nothing left out and no further
// dialog. While it lasts, or after No, a new file is dropped and the earlier
// file stays whole; a file written in place keeps what reached it.
TEST_F(RecordsFile, FailedLineIsWrittenAgainWithTheNext) {
  const std::string old = file_of(records_where([](int s) { return Record{-1, 50 + s}; }));
  const std::string saved = file_of(twenty_byte_lines);
  struct Case {
    const char* name;
    rlim_t limit;      // 100 cuts line 6, 110 the middle of line 6, 1180 line 60
    int lift_at;       // the dialog before whose answer the limit is lifted (0: never)
    rlim_t raise_by;   // or the amount it is raised by before each answer
    int no_at;         // the dialog answered No (0: every one Yes)
    int dialogs;
    bool complete;
  };
  const std::vector<Case> cases{
      {"lifted before the first Yes", 100, 1, 0, 0, 1, true},
      {"cut inside a line, lifted", 110, 1, 0, 0, 1, true},
      {"lifted at the 30th dialog", 100, 30, 0, 0, 30, true},
      {"the last line cut, lifted: the close writes it", 1180, 1, 0, 0, 1, true},
      // Each write gets one line further and fails again.
      {"raised by a line at each dialog", 100, 0, 20, 0, 55, true},
      {"stays", 100, 0, 0, 0, 55, false},
      {"stays, No at the first dialog", 100, 0, 0, 1, 1, false},
      {"stays, No at the 30th dialog", 100, 0, 0, 30, 30, false},
      {"lifted, but No", 100, 1, 0, 1, 1, false},
  };
  for (const Way way : {Way::unnamed, Way::named, Way::in_place}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name_of(way)) + ": " + c.name);
      dir_.emplace();
      folder_ = dir_->path;
      write_bytes(file_name, old);
      if (way == Way::in_place) fs::create_hard_link(file_name, "other name");
      const auto names_before = folder_contents();
      test::Headless h;
      h.runtime.files.use_unnamed_files(way == Way::unnamed);
      set_records(twenty_byte_lines);
      records_changed = -1;
      h.boxes.answers.assign(c.no_at == 0 ? 60 : c.no_at - 1, true);
      h.boxes.answers.push_back(false);
      int code;
      {
        FileSizeLimit limit(c.limit);
        h.boxes.before_answer = [&] {
          const auto shown = static_cast<int>(h.boxes.shown.size());
          if (shown == c.lift_at) limit.lift();
          if (c.raise_by != 0) limit.set(c.limit + shown * c.raise_by);
        };
        code = h.run(&save_records);
      }
      EXPECT_EQ(code, 0);
      EXPECT_EQ(dialogs(h), repeated(c.dialogs, 64, rt::err_path_file_access));
      const std::string unfinished = way == Way::in_place ? saved.substr(0, c.limit) : old;
      EXPECT_EQ(read_bytes(file_name), c.complete ? saved : unfinished);
      EXPECT_EQ(folder_contents(), names_before);
    }
  }
}

// A file system of 64 KB of its own, mounted on a new folder in the test's
// folder, which becomes the working directory. The mount is made in a mount
// namespace of the test process's own, so it goes with the process even if
// the test does not end normally.
class SmallDisk {
 public:
  SmallDisk() {
    fs::create_directory("disk");
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("haulmere-test", "disk", "tmpfs", 0, "size=64k,mode=0777") != 0) {
      why_not_ = std::string("cannot mount a small file system: ") + std::strerror(errno);
      return;
    }
    outside_ = fs::current_path();
    fs::current_path("disk");
  }
  ~SmallDisk() {
    if (outside_.empty()) return;
    fs::current_path(outside_);
    ::umount2("disk", MNT_DETACH);
  }
  // Empty when the disk is there.
  const std::string& why_not() const { return why_not_; }

  // Fills the disk up to its last block with a file of its own.
  void fill() {
    const int fd = ::open("filler", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    ssize_t n;
    while ((n = ::write(fd, block.data(), block.size())) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    ::close(fd);
    // Not even one byte more goes in.
    std::ofstream("probe") << 'x' << std::flush;
    EXPECT_EQ(fs::file_size("probe"), 0u);
    fs::remove("probe");
  }
  void make_room() { fs::remove("filler"); }

 private:
  std::string why_not_;
  fs::path outside_;
};

// On a disk full up to the last block an earlier file is written in its own
// space, with no dialog. Without an earlier file the save fails as writing
// any file would, and completes when room is made while the dialog is up.
TEST_F(RecordsFile, FullDiskSavesWhatFitsInTheOldFile) {
  const std::string old = file_of(all_never);
  const std::string saved = file_of(twenty_byte_lines);
  struct Case {
    const char* name;
    bool earlier_file;
    int room_at;  // the dialog before whose answer room is made (0: never)
    int dialogs;
    bool complete;
  };
  const std::vector<Case> cases{
      {"an earlier file", true, 0, 0, true},
      {"no earlier file, room made before the first Yes", false, 1, 1, true},
      {"no earlier file, room made at the 20th dialog", false, 20, 20, true},
      {"no earlier file, the disk stays full", false, 0, 60, false},
  };
  for (const Way way : {Way::unnamed, Way::named}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name_of(way)) + ": " + c.name);
      dir_.emplace();
      folder_ = dir_->path;
      SmallDisk disk;
      if (!disk.why_not().empty()) GTEST_SKIP() << disk.why_not();
      folder_ = fs::current_path();
      if (c.earlier_file) write_bytes(file_name, old);
      disk.fill();
      test::Headless h;
      h.runtime.files.use_unnamed_files(way == Way::unnamed);
      set_records(twenty_byte_lines);
      records_changed = -1;
      h.boxes.otherwise = true;
      h.boxes.before_answer = [&] {
        if (static_cast<int>(h.boxes.shown.size()) == c.room_at) disk.make_room();
      };
      EXPECT_EQ(h.run(&save_records), 0);
      EXPECT_EQ(dialogs(h), repeated(c.dialogs, 64, rt::err_path_file_access));
      if (c.complete) {
        EXPECT_EQ(read_bytes(file_name), saved);
        EXPECT_EQ(load(), twenty_byte_lines);
      } else {
        EXPECT_FALSE(fs::exists(file_name));
      }
      // Nothing beside it but the filler, while there is one.
      std::vector<std::string> names;
      if (c.complete) names.push_back(file_name);
      if (c.room_at == 0) names.push_back("filler");
      std::sort(names.begin(), names.end());
      EXPECT_EQ(folder_contents(), names);
      folder_ = dir_->path;
    }
  }
}

// What keeps the new file from taking the old one's place at the close - a
// folder made at the temporary name, a folder that no longer lets a name be
// made - makes the close write the file in place: the new contents, no
// error, and what has the temporary name left alone.
TEST_F(RecordsFile, ReplacementRefusedAtTheCloseIsWrittenInPlace) {
  const uid_t nobody = 65534;
  const std::string temporary = std::string(file_name) + ".new";
  struct Case {
    const char* name;
    bool as_ordinary_user;
    std::function<void()> during;  // between the open and the close
    std::vector<std::string> names_after;
  };
  const std::vector<Case> cases{
      {"a folder made at the temporary name", false, [&] { fs::create_directory(temporary); },
       {file_name, temporary}},
      {"the folder made read-only", true, [&] { ASSERT_EQ(::chmod(folder_.c_str(), 0555), 0); }, {file_name}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.as_ordinary_user && ::geteuid() != 0) continue;  // needs files of other owners
    dir_.emplace();
    folder_ = dir_->path;
    write_bytes(file_name, "old contents");
    ASSERT_EQ(::chown(file_name, nobody, nobody), 0);
    ASSERT_EQ(::chown(folder_.c_str(), nobody, nobody), 0);
    std::optional<AsOrdinaryUser> user;
    if (c.as_ordinary_user) user.emplace();
    if (user && !user->works()) GTEST_SKIP() << "cannot take another user's file-system identity";
    rt::NumberedFiles files;
    files.open(file_name, rt::FileMode::output, 1);
    files.print(1, " 1", rt::FileSeparator::line_end);
    c.during();
    EXPECT_NO_THROW(files.close(1));
    user.reset();
    EXPECT_EQ(read_bytes(file_name), " 1 \r\n");
    EXPECT_EQ(folder_contents(), c.names_after);
  }
}

// The process is killed by the system in the middle of the save (the file
// size limit's signal, left to its default action, ends it at the sixth
// line): the earlier file is whole, and nothing else is left beside it; with
// no unnamed files, the unfinished file under the fixed temporary name,
// which the next save takes over.
void save_until_the_size_limit_kills(bool unnamed) {
  rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::signal(SIGXFSZ, SIG_DFL);
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = 100;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  test::Headless h;
  h.runtime.files.use_unnamed_files(unnamed);
  set_records(twenty_byte_lines);
  records_changed = -1;
  h.run(&save_records);
  std::_Exit(0);
}

TEST_F(RecordsFile, KilledSaveKeepsTheEarlierFile) {
  const std::string old = file_of(records_where([](int s) { return Record{0, s}; }));
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed new file" : "new file under the fixed name");
    write_bytes(file_name, old);
    EXPECT_EXIT(save_until_the_size_limit_kills(unnamed), ::testing::KilledBySignal(SIGXFSZ), "");
    EXPECT_EQ(read_bytes(file_name), old);
    const std::string temporary = std::string(file_name) + ".new";
    if (unnamed) {
      EXPECT_EQ(folder_contents(), std::vector<std::string>{file_name});
    } else {
      EXPECT_EQ(folder_contents(), (std::vector<std::string>{file_name, temporary}));
      EXPECT_EQ(read_bytes(temporary), file_of(twenty_byte_lines).substr(0, 100));
    }

    test::Headless h;
    h.runtime.files.use_unnamed_files(unnamed);
    set_records(twenty_byte_lines);
    records_changed = -1;
    EXPECT_EQ(h.run(&save_records), 0);
    EXPECT_TRUE(h.boxes.shown.empty());
    EXPECT_EQ(read_bytes(file_name), file_of(twenty_byte_lines));
    EXPECT_EQ(folder_contents(), std::vector<std::string>{file_name});
  }
}

// An access list for the file's owner, its group, others and uid 4242, in
// the form the kernel keeps it as the attribute system.posix_acl_access.
std::string access_list_for_4242() {
  std::string acl;
  auto put = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) acl += static_cast<char>((value >> (8 * i)) & 0xff);
  };
  put(2, 4);  // the version
  const std::uint32_t no_id = 0xffffffff;
  for (const auto& [tag, permissions, id] : {std::tuple{0x01u, 6u, no_id}, std::tuple{0x02u, 6u, 4242u},
                                             std::tuple{0x04u, 4u, no_id}, std::tuple{0x10u, 6u, no_id},
                                             std::tuple{0x20u, 4u, no_id}}) {
    put(tag, 2);
    put(permissions, 2);
    put(id, 4);
  }
  return acl;
}

// The value of an extended attribute of a file; empty when it has none.
std::string attribute(const char* path, const char* name) {
  std::string value(256, '\0');
  const ssize_t size = ::getxattr(path, name, value.data(), value.size());
  return size < 0 ? std::string() : value.substr(0, static_cast<std::size_t>(size));
}

// Where a new file could not keep what writing the old one keeps, or the
// temporary name is taken by something that is not a file left by an
// earlier save, the old file is written in place (or, with no old file,
// made by its name): no dialog, the new records, and the folder, the other
// names, the owner, the link, the attributes and what has the temporary
// name - here or beside the file a link leads to - as they were.
TEST_F(RecordsFile, FilesANewFileCannotStandInForAreWrittenInPlace) {
  const std::string old = file_of(all_never);
  const std::string saved = file_of(twenty_byte_lines);
  const std::string temporary = std::string(file_name) + ".new";
  const uid_t nobody = 65534;
  std::string why_not;              // set by a case whose set-up the machine refuses
  std::optional<SmallDisk> disk;    // for a case that needs a file system of its own
  struct Case {
    const char* name;
    bool as_ordinary_user;
    std::function<void()> prepare;
    std::function<void()> check;
  };
  const std::vector<Case> cases{
      {"folder not writable, file writable", true,
       [&] {
         write_bytes(file_name, old);
         ASSERT_EQ(::chown(file_name, nobody, nobody), 0);
         ::chmod(file_name, 0644);
         ::chmod(folder_.c_str(), 0755);
       },
       [&] {
         EXPECT_EQ(fs::status(file_name).permissions() & fs::perms::all,
                   fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
       }},
      {"a second hard link", false,
       [&] {
         write_bytes(file_name, old);
         fs::create_hard_link(file_name, "other name");
       },
       [&] {
         EXPECT_EQ(fs::hard_link_count(file_name), 2u);
         EXPECT_TRUE(fs::equivalent(file_name, "other name"));
         EXPECT_EQ(read_bytes("other name"), saved);
       }},
      {"owned by another user", true,
       [&] {
         write_bytes(file_name, old);
         ASSERT_EQ(::chown(file_name, 0, 0), 0);
         ::chmod(file_name, 0666);
         ::chmod(folder_.c_str(), 0777);
       },
       [&] {
         struct stat st {};
         ASSERT_EQ(::stat(file_name, &st), 0);
         EXPECT_EQ(st.st_uid, 0u);
         EXPECT_EQ(st.st_gid, 0u);
       }},
      {"a link to a file not there yet", false,
       [&] {
         fs::create_directory("real");
         fs::create_symlink("real/records", file_name);
       },
       [&] {
         EXPECT_TRUE(fs::is_symlink(file_name));
         EXPECT_EQ(read_bytes("real/records"), saved);
       }},
      {"a folder at the temporary name", false,
       [&] {
         write_bytes(file_name, old);
         fs::create_directory(temporary);
         write_bytes(temporary + "/inside", "kept");
       },
       [&] {
         EXPECT_TRUE(fs::is_directory(temporary));
         EXPECT_EQ(read_bytes(temporary + "/inside"), "kept");
       }},
      // The folder lets each user remove only their own files.
      {"a file at the temporary name that the player may not remove", true,
       [&] {
         write_bytes(file_name, old);
         ASSERT_EQ(::chown(file_name, nobody, nobody), 0);
         write_bytes(temporary, "someone else's");
         ::chmod(folder_.c_str(), 01777);
       },
       [&] {
         EXPECT_EQ(read_bytes(temporary), "someone else's");
         struct stat st {};
         ASSERT_EQ(::stat(temporary.c_str(), &st), 0);
         EXPECT_EQ(st.st_uid, 0u);
       }},
      {"a link at the temporary name", false,
       [&] {
         write_bytes(file_name, old);
         write_bytes("elsewhere", "the player's");
         fs::create_symlink("elsewhere", temporary);
       },
       [&] {
         EXPECT_TRUE(fs::is_symlink(temporary));
         EXPECT_EQ(read_bytes("elsewhere"), "the player's");
       }},
      {"a file with a second name at the temporary name", false,
       [&] {
         write_bytes(file_name, old);
         write_bytes(temporary, "the player's");
         fs::create_hard_link(temporary, "second name");
       },
       [&] {
         EXPECT_EQ(fs::hard_link_count(temporary), 2u);
         EXPECT_EQ(read_bytes("second name"), "the player's");
       }},
      // A plain file at the temporary name is the player's own, whether or
      // not there is a records file.
      {"notes at the temporary name, no records file", false, [&] { write_bytes(temporary, "notes\n"); },
       [&] { EXPECT_EQ(read_bytes(temporary), "notes\n"); }},
      {"notes at the temporary name", false,
       [&] {
         write_bytes(file_name, old);
         write_bytes(temporary, "notes\n");
       },
       [&] { EXPECT_EQ(read_bytes(temporary), "notes\n"); }},
      // Lines as the save writes them, but another user's file: not a
      // leftover of this player's saves.
      {"records lines of another owner at the temporary name", false,
       [&] {
         write_bytes(file_name, old);
         write_bytes(temporary, old);
         if (::chown(temporary.c_str(), nobody, nobody) != 0) why_not = "needs root to give a file another owner";
       },
       [&] {
         EXPECT_EQ(read_bytes(temporary), old);
         struct stat st {};
         ASSERT_EQ(::stat(temporary.c_str(), &st), 0);
         EXPECT_EQ(st.st_uid, nobody);
       }},
      {"a link to a file with notes at its temporary name", false,
       [&] {
         fs::create_directory("real");
         write_bytes("real/records", old);
         write_bytes("real/records.new", "notes\n");
         fs::create_symlink("real/records", file_name);
       },
       [&] {
         EXPECT_TRUE(fs::is_symlink(file_name));
         EXPECT_EQ(read_bytes("real/records.new"), "notes\n");
         EXPECT_EQ(fs::hard_link_count("real/records"), 1u);
         EXPECT_EQ(read_bytes("real/records"), saved);
       }},
      {"a file with an access list and a user attribute", false,
       [&] {
         write_bytes(file_name, old);
         const std::string acl = access_list_for_4242();
         if (::setxattr(file_name, "user.note", "kept", 4, 0) != 0 ||
             ::setxattr(file_name, "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
           why_not = std::string("the file system takes no access lists or user attributes: ") + std::strerror(errno);
       },
       [&] {
         EXPECT_EQ(attribute(file_name, "user.note"), "kept");
         EXPECT_EQ(attribute(file_name, "system.posix_acl_access"), access_list_for_4242());
       }},
      // Names can be added to the folder but not removed.
      {"an append-only folder", false,
       [&] {
         disk.emplace();
         if (!disk->why_not().empty()) {
           why_not = disk->why_not();
           return;
         }
         folder_ = fs::current_path();
         write_bytes(file_name, old);
         const int dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
         int flags = 0;
         if (::ioctl(dir, FS_IOC_GETFLAGS, &flags) != 0 ||
             (flags |= FS_APPEND_FL, ::ioctl(dir, FS_IOC_SETFLAGS, &flags) != 0))
           why_not = std::string("cannot make a folder append-only: ") + std::strerror(errno);
         ::close(dir);
       },
       [&] { EXPECT_EQ(::unlink(file_name), -1) << "the folder is not append-only"; }},
  };
  std::vector<std::string> not_run;
  for (const Way way : {Way::unnamed, Way::named}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name_of(way)) + ": " + c.name);
      if (c.as_ordinary_user && ::geteuid() != 0) continue;  // needs files of other owners
      disk.reset();
      dir_.emplace();  // a fresh folder for each case
      folder_ = dir_->path;
      why_not.clear();
      c.prepare();
      if (!why_not.empty()) {
        not_run.push_back(std::string(c.name) + ": " + why_not);
        continue;
      }
      auto names_before = folder_contents();
      if (!fs::exists(fs::symlink_status(file_name))) {
        names_before.push_back(file_name);  // the save makes it
        std::sort(names_before.begin(), names_before.end());
      }
      test::Headless h;
      h.runtime.files.use_unnamed_files(way == Way::unnamed);
      set_records(twenty_byte_lines);
      records_changed = -1;
      int code;
      {
        std::optional<AsOrdinaryUser> user;
        if (c.as_ordinary_user) user.emplace();
        if (user && !user->works()) GTEST_SKIP() << "cannot take another user's file-system identity";
        code = h.run(&save_records);
      }
      EXPECT_EQ(code, 0);
      EXPECT_EQ(dialogs(h), (std::vector<std::pair<int, int>>{}));
      EXPECT_EQ(read_bytes(file_name), saved);
      EXPECT_EQ(folder_contents(), names_before);
      c.check();
    }
  }
  disk.reset();
  folder_ = dir_->path;
  if (!not_run.empty()) {
    std::string why;
    for (const std::string& reason : not_run) why += "\n  " + reason;
    GTEST_SKIP() << "cases left out on this machine:" << why;
  }
}

// One of the kernel's protections in sticky folders that anyone may write,
// on while this lives: fs.protected_symlinks (a link there is followed only
// by its owner or the folder's) or fs.protected_regular (another user's
// file there is opened with O_CREAT only by its owner or the folder's). The
// setting is the machine's; where it is off it is turned on for the while
// and back off after.
class KernelProtection {
 public:
  explicit KernelProtection(const std::string& name) : setting_("/proc/sys/fs/" + name) {
    std::ifstream(setting_) >> before_;
    if (before_ == 0 && !set(1)) why_not_ = "cannot turn fs." + name + " on";
    if (before_ < 0) why_not_ = "cannot read fs." + name;
  }
  ~KernelProtection() {
    if (before_ == 0 && why_not_.empty()) set(0);
  }
  const std::string& why_not() const { return why_not_; }

 private:
  bool set(int value) {
    std::ofstream out(setting_);
    out << value << std::flush;
    return static_cast<bool>(out);
  }
  std::string setting_;
  int before_ = -1;
  std::string why_not_;
};

// Where the save cannot write as a plain write would, the earlier file stays
// byte for byte as it was and the dialog says why: what the kernel refuses a
// plain write (a link it will not follow, another user's file that it will
// not open for writing) is the refused open (No ends the program), and a new
// file whose flush fails is given up at the close, without a second write
// on the device that has just failed. Where the save does write, the new
// file is no more readable than the old one at any moment: until it has the
// old file's owner and mode, its maker alone may read it.
TEST_F(RecordsFile, SaveThatWouldGoFurtherThanAPlainWriteKeepsTheEarlierFile) {
  const std::string old = file_of(all_never);
  std::optional<KernelProtection> protection;
  struct Case {
    const char* name;
    std::function<std::string()> prepare;  // why the machine refuses it, or empty
    const char* file;                      // where the records are
    std::vector<std::pair<int, int>> dialogs;
    bool failing_flush;
    bool saved;  // the new records reach the file; otherwise the earlier ones stay
  };
  const std::vector<Case> cases{
      {"another user's link to the player's file, in a sticky folder anyone may write",
       [&]() -> std::string {
         if (::geteuid() != 0) return "needs root to give a link another owner";
         fs::create_directory("mine");
         write_bytes("mine/records", old);
         fs::create_symlink(folder_ / "mine/records", file_name);
         if (::lchown(file_name, 4242, 4242) != 0) return std::string("lchown: ") + std::strerror(errno);
         ::chmod(folder_.c_str(), 01777);
         protection.emplace("protected_symlinks");
         return protection->why_not();
       },
       "mine/records", repeated(1, 62, rt::err_permission_denied), false, false},
      // The folder is the player's (root's here), the file another user's.
      {"another user's file, in a sticky folder anyone may write",
       [&]() -> std::string {
         if (::geteuid() != 0) return "needs root to give a file another owner";
         write_bytes(file_name, old);
         if (::chown(file_name, 4242, 4242) != 0) return std::string("chown: ") + std::strerror(errno);
         ::chmod(file_name, 0666);
         ::chmod(folder_.c_str(), 01777);
         protection.emplace("protected_regular");
         return protection->why_not();
       },
       file_name, repeated(1, 62, rt::err_permission_denied), false, false},
      {"the flush fails", [&] {
         write_bytes(file_name, old);
         return std::string();
       },
       file_name, repeated(1, 66, rt::err_path_file_access), true, false},
      {"a file only its owner may read", [&] {
         write_bytes(file_name, old);
         ::chmod(file_name, 0600);
         return std::string();
       },
       file_name, {}, false, true},
  };
  std::vector<std::string> not_run;
  for (const Way way : {Way::unnamed, Way::named}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name_of(way)) + ": " + c.name);
      protection.reset();
      dir_.emplace();
      folder_ = dir_->path;
      if (const std::string why = c.prepare(); !why.empty()) {
        not_run.push_back(std::string(c.name) + ": " + why);
        continue;
      }
      const auto names_before = folder_contents();
      struct stat before {};
      ASSERT_EQ(::stat(c.file, &before), 0);
      test::Headless h;
      h.runtime.files.use_unnamed_files(way == Way::unnamed);
      set_records(twenty_byte_lines);
      records_changed = -1;
      h.boxes.answers.assign(1, false);
      // The permissions of every file whose owner or mode the save sets,
      // as they are just before: what another user could open it with.
      std::vector<mode_t> modes_seen;
      const mode_t umask_before = ::umask(022);
      int code;
      {
        std::optional<test::FlushFailure> flush;
        if (c.failing_flush) flush.emplace();
        test::ModeChangeWatch watch([&](int fd) {
          struct stat st {};
          if (::fstat(fd, &st) == 0) modes_seen.push_back(st.st_mode & 07777);
        });
        code = h.run(&save_records);
        if (flush) {
          EXPECT_GT(flush->refused(), 0);
        }
      }
      ::umask(umask_before);
      protection.reset();
      EXPECT_EQ(code, 0);
      EXPECT_EQ(dialogs(h), c.dialogs);
      EXPECT_EQ(read_bytes(c.file), c.saved ? file_of(twenty_byte_lines) : old);
      EXPECT_EQ(folder_contents(), names_before);
      struct stat after {};
      ASSERT_EQ(::stat(c.file, &after), 0);
      EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
      EXPECT_EQ(after.st_uid, before.st_uid);
      if (c.saved) EXPECT_FALSE(modes_seen.empty()) << "no new file was given the old one's owner and mode";
      for (const mode_t mode : modes_seen)
        EXPECT_EQ(mode & 077, 0u) << "a new file could be read or written by others: mode " << std::oct << mode;
    }
  }
  if (!not_run.empty()) {
    std::string why;
    for (const std::string& reason : not_run) why += "\n  " + reason;
    GTEST_SKIP() << "cases left out on this machine:" << why;
  }
}

// ---------------------------------------------------------------------------
// The load.

// Stage s: cleared, with a best of s moves.
const Records numbered = records_where([](int s) { return Record{-1, s}; });
std::string numbered_lines(int first, int last) {
  std::string bytes;
  for (int s = first; s <= last; ++s) bytes += line(-1, s);
  return bytes;
}

struct LoadCase {
  const char* name;
  std::string bytes;
  Records expected;
};

Records with(Records r, std::initializer_list<std::pair<int, Record>> changes) {
  for (const auto& [stage, record] : changes) r[stage - 1] = record;
  return r;
}

std::vector<LoadCase> load_cases() {
  const std::string all = numbered_lines(1, 60);
  std::vector<LoadCase> cases = {
      {"empty", "", all_never},
      {"first byte 26", "\x1a" + all, all_never},
      {"59 lines", numbered_lines(1, 59), with(numbered, {{60, {0, 0}}})},
      {"61 lines", all + line(0, 7), numbered},
      {"byte 26 after ten lines", numbered_lines(1, 10) + "\x1a" + numbered_lines(11, 60),
       records_where([](int s) { return s <= 10 ? Record{-1, s} : Record{0, 0}; })},
      {"ends right after a flag", numbered_lines(1, 10) + "-1\r\n",
       records_where([](int s) { return s <= 10 ? Record{-1, s} : s == 11 ? Record{-1, 0} : Record{0, 0}; })},
      // Stage 2's line lacks its best: every later field moves up by one.
      {"a flag without its best", numbered_lines(1, 1) + "-1\r\n" + numbered_lines(3, 60), records_where([](int s) {
         return s == 1 ? Record{-1, 1} : s == 2 ? Record{-1, -1} : s == 60 ? Record{60, 0} : Record{s, -1};
       })},
      // Stage 5's flag overflows; the reader then stands on its best.
      {"a flag of 200 on stage 5", numbered_lines(1, 4) + line(200, 31) + numbered_lines(6, 60),
       records_where([](int s) {
         return s < 5 ? Record{-1, s} : s == 5 ? Record{0, 0} : s == 6 ? Record{31, -1} : Record{s - 1, -1};
       })},
      {"a best of 40000", numbered_lines(1, 6) + line(-1, 40000) + numbered_lines(8, 60),
       with(numbered, {{7, {-1, 0}}})},
      {"a best of -32769", numbered_lines(1, 6) + line(-1, -32769) + numbered_lines(8, 60),
       with(numbered, {{7, {-1, 0}}})},
      {"LF line ends", [] {
         std::string s;
         for (int i = 1; i <= 60; ++i) s += "-1             " + std::to_string(i) + " \n";
         return s;
       }(),
       numbered},
      {"commas", [] {
         std::string s;
         for (int i = 1; i <= 60; ++i) s += "-1," + std::to_string(i) + "\r\n";
         return s;
       }(),
       numbered},
      {"no trailing space, no last line end", [] {
         std::string s;
         for (int i = 1; i <= 60; ++i) s += "-1             " + std::to_string(i) + (i < 60 ? "\r\n" : "");
         return s;
       }(),
       numbered},
      {"one space or several", [] {
         std::string s;
         for (int i = 1; i <= 60; ++i) s += "  -1" + std::string(i % 3 + 1, ' ') + std::to_string(i) + "   \r\n";
         return s;
       }(),
       numbered},
      {"halves", "1.5 10\r\n0.5 20\r\n2.5 30\r\n-1.5 40\r\n" + numbered_lines(5, 60),
       with(numbered, {{1, {2, 10}}, {2, {0, 20}}, {3, {2, 30}}, {4, {-2, 40}}})},
      {"letters, two minus signs, a lone point", numbered_lines(1, 2) + "abc 3\r\n--1 4\r\n. 5\r\n-1 x\r\n" +
                                                    numbered_lines(7, 60),
       with(numbered, {{3, {0, 3}}, {4, {0, 4}}, {5, {0, 5}}, {6, {-1, 0}}})},
      {"flags the game never sets", line(5, 12) + line(1, 0) + numbered_lines(3, 60),
       with(numbered, {{1, {5, 12}}, {2, {1, 0}}})},
      // An empty line is one field of 0; the last stage's best reads past the end.
      {"an empty line", numbered_lines(1, 3) + "\r\n" + numbered_lines(4, 60), records_where([](int s) {
         return s <= 3 ? Record{-1, s} : s == 4 ? Record{0, -1} : Record{s - 1, -1};
       })},
      // The extra number becomes stage 5's flag; every later field moves up.
      {"three numbers on a line", numbered_lines(1, 3) + "-1 4 9\r\n" + numbered_lines(5, 60), records_where([](int s) {
         return s <= 4 ? Record{-1, s} : s == 5 ? Record{9, -1} : Record{s - 1, -1};
       })},
  };
  return cases;
}

TEST_F(RecordsFile, MissingFileLeavesEveryStageNeverCleared) {
  EXPECT_EQ(load(), all_never);
  EXPECT_TRUE(folder_contents().empty());
}

TEST_F(RecordsFile, FolderInPlaceOfTheFileLoadsNothing) {
  fs::create_directory(file_name);
  EXPECT_EQ(load(), all_never);
}

TEST_F(RecordsFile, DamagedFilesLoadWhatTheyCan) {
  for (const LoadCase& c : load_cases()) {
    SCOPED_TRACE(c.name);
    write_bytes(file_name, c.bytes);
    const Records got = load();
    EXPECT_EQ(got, c.expected) << "got      " << describe(got) << "\nexpected " << describe(c.expected);
    EXPECT_EQ(read_bytes(file_name), c.bytes);
  }
}

// The file is read through a buffer of fixed size: a file of any length
// costs the load the same few bytes of memory, and fields that cross the
// buffer's end read as any other.
TEST_F(RecordsFile, LoadMemoryDoesNotGrowWithTheFile) {
  const std::string lines = numbered_lines(1, 60);
  struct Case {
    const char* name;
    std::function<void()> make;
    Records expected;
  };
  const std::vector<Case> cases{
      {"sixty lines", [&] { write_bytes(file_name, lines); }, numbered},
      {"sixty lines, then 64 MB", [&] {
         write_bytes(file_name, lines);
         fs::resize_file(file_name, 64u << 20);
       }, numbered},
      // 64 MB of byte 0 are one field of 0, passed over as a whole.
      {"64 MB, then sixty lines", [&] {
         write_bytes(file_name, "");
         fs::resize_file(file_name, 64u << 20);
         std::ofstream(file_name, std::ios::binary | std::ios::app) << " 9 " << lines;
       }, records_where([](int s) { return s == 1 ? Record{0, 9} : Record{-1, s - 1}; })},
      {"spaces across the buffer's end", [&] { write_bytes(file_name, std::string(100000, ' ') + lines); }, numbered},
  };
  std::size_t least = SIZE_MAX, most = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    test::Headless h;
    std::size_t bytes;
    {
      test::AllocationWatch watch;
      EXPECT_EQ(h.run(&load_records), 0);
      bytes = watch.bytes();
    }
    EXPECT_TRUE(h.boxes.shown.empty());
    const Records got = records_in_memory();
    EXPECT_EQ(got, c.expected) << "got      " << describe(got) << "\nexpected " << describe(c.expected);
    least = std::min(least, bytes);
    most = std::max(most, bytes);
  }
  EXPECT_EQ(least, most);
  EXPECT_LT(most, 1024u);
}

// Running out of memory at any point of the load is passed over like any
// other failure of a step: no dialog, no end of the program.
TEST_F(RecordsFile, LoadOutOfMemoryIsPassedOver) {
  write_bytes(file_name, numbered_lines(1, 60));
  long first_failure = 1;
  for (;; ++first_failure) {
    SCOPED_TRACE(first_failure);
    test::Headless h;
    bool failed;
    int code;
    {
      test::AllocationWatch watch(first_failure);
      code = h.run(&load_records);
      failed = watch.failed();
    }
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(h.boxes.shown.empty());
    EXPECT_FALSE(h.runtime.error_handler_on);
    const Records got = records_in_memory();
    if (!failed) {
      EXPECT_EQ(got, numbered);
      break;
    }
    EXPECT_TRUE(got == all_never || got == numbered) << describe(got);
    ASSERT_LT(first_failure, 100);
  }
  EXPECT_GT(first_failure, 1) << "the load allocated nothing that could fail";
  // Out of memory outside the load stays fatal: a message box, then the end.
  test::Headless h;
  h.boxes.answers.assign(1, true);
  int code;
  {
    test::AllocationWatch watch(1, 1);
    code = h.run([] { rt::run_step(0, [] { std::string s(100, 'x'); }); stop_program_thread(3); });
  }
  EXPECT_EQ(code, 0);
  ASSERT_EQ(h.boxes.shown.size(), 1u);
  EXPECT_EQ(h.boxes.shown[0].text, "Out of memory");
}

}  // namespace
