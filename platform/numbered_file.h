// Numbered text files: the records file is opened as file number 1, for
// reading or writing, numbers are read from it and text lines written to it.
//
// Reading streams the file through a small buffer of fixed size, so a file
// of any length costs the same memory.
//
// Writing normally leaves the file itself alone until the end: the text goes
// to a new file in the same folder that has no name yet (or, where the file
// system has no such files, one fixed name beside it), which is flushed to
// the disk and put in place of the file when it is closed after every write
// succeeded. A failed write, a file still open when the program ends or a
// process killed half-way leaves the earlier file as it was. Where a new
// file could not keep what writing the old one keeps - its other hard
// links, its owner or group, a folder that may not be written, a symbolic
// link to a file that does not exist yet - or the fixed name is taken by
// something that is not a file left by an earlier save, the file is emptied
// and written in place instead. So it is too when the new file finds no
// room beside the old one, or cannot be put in its place at the close: the
// text written so far is kept in memory and written again into the old file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace rt {

enum class FileMode { input, output };
// What follows a text written to a file: the spaces up to the next 14-column
// zone (after one space and one more), or one space and CR LF.
enum class FileSeparator { zone, line_end };

class NumberedFiles {
 public:
  NumberedFiles();
  ~NumberedFiles();
  NumberedFiles(const NumberedFiles&) = delete;
  NumberedFiles& operator=(const NumberedFiles&) = delete;

  // Every failure throws RuntimeError with the number the runtime reports.
  // Only number 1 exists; any other number, or a file that is not open in
  // the mode the operation needs, is "Bad file name or number". Opening a
  // number that is already open fails the same way.
  void open(std::string_view name, FileMode mode, int number);
  // The next number of the file; the target is 0 when the read fails.
  void input_number(int number, std::int8_t& target);
  void input_number(int number, std::int16_t& target);
  // The text reaches the file a line at a time, when a line end is printed.
  // What a failed write could not write is kept, and goes first in the next
  // write: once the cause has gone, nothing is missing from the file.
  void print(int number, std::string_view text, FileSeparator separator);
  // Closing a file that is not open does nothing. Closing a file being
  // written first tries once more what a failed write left over; if that
  // fails again (its line reported the failure already), the close ends
  // without an error: a new file is dropped and the earlier file stays, a
  // file written in place keeps what reached it. Otherwise a new file takes
  // the earlier one's place, or where it cannot (the flush, the link or the
  // rename refused) the text is written in place; the close throws only when
  // that fails too, or the flush of a file written in place fails.
  void close(int number);
  // Closes everything without throwing; a new file being written is
  // discarded.
  void close_all();
  // On by default; off writes through the fixed temporary name, as on a
  // file system without unnamed files.
  void use_unnamed_files(bool on);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The runtime's error number for a system error code (errno): of an open
// in either mode, and of a read, a write, a flush or a rename.
int open_error_number(int system_error, FileMode mode);
int io_error_number(int system_error);

}  // namespace rt
