// Numbered text files: the records file is opened as file number 1, for
// reading or writing, numbers are read from it and text lines written to it.
//
// Reading streams the file through a small buffer of fixed size, so a file
// of any length costs the same memory.
//
// Writing does nothing that opening the file for output (which empties it),
// writing it and closing it would not do: what the kernel refuses such an
// open is refused, and no new file is readable by anyone who may not read
// the file. Where it can, it leaves the file itself alone until the end.
// The way is chosen at the open, from what the file and its folder are.
// Normally the text goes to a new file in the same
// folder that has no name yet (or, where the file system has no such files,
// one fixed name beside it), which is flushed to the disk and put in place
// of the file when it is closed after every write succeeded. A failed
// write, a failed flush, a file still open when the program ends or a
// process killed half-way leaves the earlier file as it was. The file is
// emptied and written in place instead, as a plain write would, where a new
// file could not stand in for it: a symbolic link (opened by the kernel, with
// its checks, so that what it refuses is refused), a file with other hard
// links, or with an owner, a group or extended attributes (access lists
// among them) that a new file would not get, a folder that may not be written or
// whose names cannot be removed (append-only), and a fixed name taken by
// anything but an unfinished file of an earlier save - the only thing the
// save ever removes that it did not make in the same run. So it is too when
// the new file finds no room beside the old one, or the folder refuses it
// the file's name at the close: the text written so far is kept in memory
// and written again into the old file.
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
  // file written in place keeps what reached it. Otherwise a new file is
  // flushed and takes the earlier one's place, or where the folder refuses
  // it the name the text is written in place. The close throws when a flush
  // fails (a new file is then dropped and the earlier file stays as it was)
  // or when writing in place fails.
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
