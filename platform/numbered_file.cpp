#include "platform/numbered_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>

#include "platform/errors.h"
#include "platform/number_reader.h"

namespace rt {

int open_error_number(int system_error, FileMode mode) {
  switch (system_error) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    case EBUSY:
    case EAGAIN:
      return err_permission_denied;
    case ENOENT:
      // Writing creates a missing file, so there it is the folder that is missing.
      return mode == FileMode::output ? err_path_not_found : err_file_not_found;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return err_path_not_found;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
    case EIO:
      return err_device_unavailable;
    default:
      return err_file_not_found;
  }
}

int io_error_number(int system_error) {
  switch (system_error) {
    case EACCES:
    case EPERM:
    case EROFS:
    case EAGAIN:
      return err_permission_denied;
    default:
      return err_path_file_access;
  }
}

namespace {

constexpr int the_file_number = 1;

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

void sync_folder_of(const std::string& path) {
  const int dir = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// Whether the folder lets a name be removed or replaced: not when it is
// append-only (names can only be added) or immutable.
bool folder_lets_names_go(const std::string& path) {
  const int dir = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  int flags = 0;
  const bool known = ::ioctl(dir, FS_IOC_GETFLAGS, &flags) == 0;
  ::close(dir);
  return !known || (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) == 0;
}

// The extended attributes of an open file (access lists included), by
// name; nullopt when they cannot be read.
using Attributes = std::map<std::string, std::string>;
std::optional<Attributes> attributes_of(int fd) {
  const ssize_t listed = ::flistxattr(fd, nullptr, 0);
  if (listed < 0) return errno == ENOTSUP ? std::optional<Attributes>(Attributes{}) : std::nullopt;
  std::string names(static_cast<std::size_t>(listed), '\0');
  const ssize_t length = listed == 0 ? 0 : ::flistxattr(fd, names.data(), names.size());
  if (length < 0) return std::nullopt;
  Attributes attributes;
  for (std::size_t at = 0; at < static_cast<std::size_t>(length);) {
    const std::string name(names.c_str() + at);
    at += name.size() + 1;
    const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
    if (size < 0) return std::nullopt;
    std::string value(static_cast<std::size_t>(size), '\0');
    if (::fgetxattr(fd, name.c_str(), value.data(), value.size()) != size) return std::nullopt;
    attributes[name] = value;
  }
  return attributes;
}

// The name of the one temporary file a file is written through, beside it.
std::string temporary_name_of(const std::string& path) { return path + ".new"; }

// Whether the text is what a save writes: complete lines of a flag and a
// best count in their columns, the last line perhaps cut short.
bool is_saved_text(std::string_view text) {
  auto is_number = [](std::string_view n) {
    return n.size() >= 2 && (n[0] == ' ' || n[0] == '-') &&
           n.find_first_not_of("0123456789", 1) == std::string_view::npos;
  };
  std::size_t lines = 0;
  for (std::size_t end; (end = text.find("\r\n")) != std::string_view::npos; text.remove_prefix(end + 2), ++lines) {
    const std::string_view line = text.substr(0, end);
    if (line.size() < 17 || line.back() != ' ') return false;
    const std::string_view flag = line.substr(0, line.find_last_not_of(' ', 13) + 1);
    if (!is_number(flag) || flag.size() > 4 || !is_number(line.substr(14, line.size() - 15))) return false;
  }
  return lines > 0 && text.size() < 24 && text.find_first_not_of(" -0123456789\r") == std::string_view::npos;
}

// Makes the fixed temporary name free: true when nothing has it, or when
// what has it is recognisably a save's own unfinished file - a plain file
// with no other name, of the owner the save gives its files, holding
// records lines - which is then removed. Anything else is left alone.
bool free_temporary_name(const std::string& temp, uid_t owner) {
  struct stat st {};
  if (::lstat(temp.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != owner || st.st_size > 2048) return false;
  const int fd = ::open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  std::array<char, 2049> text{};
  const ssize_t n = ::read(fd, text.data(), text.size());
  ::close(fd);
  if (n < 0 || !is_saved_text(std::string_view(text.data(), static_cast<std::size_t>(n)))) return false;
  return ::unlink(temp.c_str()) == 0 || errno == ENOENT;
}

// Failures of a write to the new file that writing the old file in place
// would not meet, as it reuses the old file's own space.
bool no_room_for_a_second_copy(int system_error) { return system_error == ENOSPC || system_error == EDQUOT; }

// Opens `name` for writing as a plain write does: the kernel opens it,
// following a link under its own rules, and empties or makes the file. The
// descriptor, or -1 with errno set (EINVAL for anything but a plain file).
int open_plain_write(const std::string& name) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

// Gives the unnamed file open as `fd` the name `name`, which must be free.
bool link_unnamed(int fd, const std::string& name) {
  if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno == EEXIST) return false;
  // Without the right to link by descriptor, through /proc.
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, path, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace

struct NumberedFiles::Impl {
  enum class State { closed, input, output } state = State::closed;
  bool unnamed_temporaries = true;

  // Reading: the file, streamed through a buffer of fixed size, and the
  // position of the next field.
  int in = -1;
  std::array<char, 65536> buffer{};
  std::optional<StreamedBytes> bytes;
  std::size_t pos = 0;

  // Writing, in one of three ways, chosen at the open from what the file
  // and its folder are:
  //  - unnamed: a file with no name yet in the file's folder, linked in
  //    under the fixed temporary name and renamed over the file when it is
  //    closed complete and flushed (with no file yet, linked in directly);
  //  - named: the same through a file under the fixed temporary name from
  //    the start, where the file system has no unnamed files;
  //  - in place: the file itself, opened by its name as a plain write opens
  //    it (emptied, or made), where a new file could not stand in for it: a
  //    symbolic link, a file with other names, one whose owner, group or
  //    extended attributes (access lists among them) a new file would not
  //    get, a folder where no new file can be made or whose names cannot be
  //    removed, the temporary name taken by something other than an
  //    unfinished file of an earlier save. A new file that finds no room
  //    for a second copy beside the old one, or cannot be put in its place,
  //    also gives way to writing in place.
  enum class Way { unnamed, named, in_place } way = Way::in_place;
  int fd = -1;
  int old_fd = -1;        // the earlier file, during the open
  std::string target;     // the name being written
  std::string temporary;  // the fixed temporary name, while a file of this save has it
  bool had_file = false;  // a file had the name at the open
  uid_t owner = 0;        // the owner the new file is given
  int column = 1;
  // Everything printed since the open, of which the first `written` bytes
  // have reached the file. The text is written a line at a time; what a
  // failed write left over goes first in the next one.
  std::string contents;
  std::size_t written = 0;

  void open_input(const std::string& name);
  void open_output(const std::string& name);
  bool open_replacement(const struct stat* old);
  void open_in_place(const std::string& name);
  void read_number(std::int32_t min, std::int32_t max, std::int32_t& value);
  int write_rest();
  bool write_in_place_instead();
  bool name_replacement();
  void commit();
  void discard_output();
  void reset() {
    state = State::closed;
    if (in >= 0) ::close(in);
    in = -1;
    bytes.reset();
    pos = 0;
    target.clear();
    temporary.clear();
    way = Way::in_place;
    had_file = false;
    column = 1;
    contents.clear();
    written = 0;
  }
};

void NumberedFiles::Impl::open_input(const std::string& name) {
  in = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (in < 0) throw RuntimeError(open_error_number(errno, FileMode::input));
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    in = -1;
    throw RuntimeError(err_path_file_access);
  }
  bytes.emplace(in, buffer.data(), buffer.size());
  pos = 0;
  state = State::input;
}

void NumberedFiles::Impl::open_output(const std::string& name) {
  target = name;
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0) {
    if (errno != ENOENT) throw RuntimeError(open_error_number(errno, FileMode::output));
  } else {
    // A symbolic link is opened by the kernel, with its checks, and the
    // file it leads to written in place.
    if (S_ISLNK(st.st_mode)) return open_in_place(name);
    if (!S_ISREG(st.st_mode)) throw RuntimeError(open_error_number(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, FileMode::output));
    // A replacement needs only the folder's permission: the file itself is
    // asked whether it may be written, with the flags of a plain write but
    // for the emptying, so that whatever the kernel refuses a plain write
    // (a read-only file; another user's file in a shared folder where
    // fs.protected_regular is on) is refused here too.
    old_fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (old_fd < 0) throw RuntimeError(open_error_number(errno, FileMode::output));
    const struct stat named = st;
    if (::fstat(old_fd, &st) != 0) throw RuntimeError(open_error_number(errno, FileMode::output));
    // The name changed hands meanwhile: this open has made the file or
    // followed a link, as a plain write would; it is written in place.
    if (st.st_dev != named.st_dev || st.st_ino != named.st_ino) {
      ::close(old_fd);
      old_fd = -1;
      return open_in_place(name);
    }
    had_file = true;
  }
  // A file with other names keeps them only when written in place; a
  // folder whose names cannot be removed would keep the temporary one.
  const bool replace =
      !(had_file && st.st_nlink > 1) && folder_lets_names_go(name) && open_replacement(had_file ? &st : nullptr);
  if (old_fd >= 0) ::close(old_fd);
  old_fd = -1;
  if (!replace) open_in_place(name);
}

// Makes the new file that will replace the target; false when none can be
// made that carries what the old one has: its owner, group, mode and
// extended attributes.
bool NumberedFiles::Impl::open_replacement(const struct stat* old) {
  owner = old != nullptr ? old->st_uid : ::geteuid();
  // The temporary name is needed unless an unnamed file goes straight to
  // a name that no file has yet.
  const std::string temp = temporary_name_of(target);
  if ((old != nullptr || !unnamed_temporaries) && !free_temporary_name(temp, owner)) return false;
  fd = -1;
  // A file that will stand in for an old one is readable by its maker
  // alone until it has the old one's owner and mode: no one who may not
  // read the old file opens it meanwhile. A file made where there was none
  // has the mode a plain write gives it.
  const mode_t first_mode = old != nullptr ? 0600 : 0666;
  if (unnamed_temporaries) {
    fd = ::open(folder_of(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, first_mode);
    way = Way::unnamed;
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR) return false;
  }
  if (fd < 0) {
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, first_mode);
    if (fd < 0) return false;
    way = Way::named;
    temporary = temp;
  }
  if (old != nullptr) {
    if (::fchown(fd, old->st_uid, old->st_gid) != 0 || ::fchmod(fd, old->st_mode & 07777) != 0) {
      discard_output();
      return false;
    }
    // The attributes the old file has must be the ones the new file has
    // been given by its folder, access lists included.
    const auto old_attributes = attributes_of(old_fd);
    const auto new_attributes = attributes_of(fd);
    if (!old_attributes || !new_attributes || *old_attributes != *new_attributes) {
      discard_output();
      return false;
    }
  }
  state = State::output;
  return true;
}

// Opens the name for writing in place, as a plain write does.
void NumberedFiles::Impl::open_in_place(const std::string& name) {
  fd = open_plain_write(name);
  if (fd < 0) throw RuntimeError(open_error_number(errno, FileMode::output));
  way = Way::in_place;
  target = name;
  state = State::output;
}

void NumberedFiles::Impl::read_number(std::int32_t min, std::int32_t max, std::int32_t& value) {
  value = 0;
  if (state != State::input) throw RuntimeError(err_bad_file_number);
  const NumberField field = read_number_field(*bytes, pos, min, max);
  pos = field.next;
  if (field.error == err_input_past_end && bytes->error() != 0) throw RuntimeError(io_error_number(bytes->error()));
  if (field.error != 0) throw RuntimeError(field.error);
  value = field.value;
}

void NumberedFiles::Impl::discard_output() {
  if (fd >= 0) ::close(fd);
  fd = -1;
  if (old_fd >= 0) ::close(old_fd);
  old_fd = -1;
  if (!temporary.empty()) ::unlink(temporary.c_str());
  temporary.clear();
}

// Writes what has not reached the file yet. The runtime error number of a
// write that failed, else 0; what it could not write stays for the next
// try. A new file that finds no room beside the old one gives way to the
// old file written in place.
int NumberedFiles::Impl::write_rest() {
  while (written < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // Nothing written with no error given: as a full disk.
    const int error = n < 0 ? errno : n == 0 ? ENOSPC : 0;
    if (error != 0) {
      if (way != Way::in_place && had_file && no_room_for_a_second_copy(error) && write_in_place_instead())
        return write_rest();
      return io_error_number(error);
    }
    written += static_cast<std::size_t>(n);
  }
  return 0;
}

// Leaves the new file for the target itself, emptied, which is then written
// from the start. False, with errno set, if the target cannot be opened:
// the new file stays.
bool NumberedFiles::Impl::write_in_place_instead() {
  const int own = open_plain_write(target);
  if (own < 0) return false;
  discard_output();
  fd = own;
  way = Way::in_place;
  written = 0;
  return true;
}

// Gives the complete, flushed new file the target's name: renamed over the
// earlier file, or linked in where there was none. False when the folder
// refuses the name or a file has appeared at it; then the target is as it
// was, and nothing that this save did not make is replaced.
bool NumberedFiles::Impl::name_replacement() {
  if (way == Way::unnamed) {
    if (!had_file) return link_unnamed(fd, target);
    const std::string temp = temporary_name_of(target);
    if (!link_unnamed(fd, temp) && !(errno == EEXIST && free_temporary_name(temp, owner) && link_unnamed(fd, temp)))
      return false;
    temporary = temp;
  }
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), had_file ? 0 : RENAME_NOREPLACE) != 0)
    return false;
  temporary.clear();
  return true;
}

void NumberedFiles::Impl::commit() {
  if (way != Way::in_place) {
    // A new file that does not reach the disk is dropped and the error
    // reported; the earlier file is not touched on a device that has just
    // failed.
    if (::fsync(fd) != 0) throw RuntimeError(io_error_number(errno));
    if (name_replacement()) {
      // Make the new name itself last.
      sync_folder_of(target);
      return;
    }
    if (!write_in_place_instead()) throw RuntimeError(io_error_number(errno));
    if (const int error = write_rest(); error != 0) throw RuntimeError(error);
  }
  int error = ::fsync(fd) == 0 ? 0 : io_error_number(errno);
  const int closing = ::close(fd);
  fd = -1;
  if (error == 0 && closing != 0) error = io_error_number(errno);
  if (error != 0) throw RuntimeError(error);
}

NumberedFiles::NumberedFiles() : impl_(std::make_unique<Impl>()) {}
NumberedFiles::~NumberedFiles() { close_all(); }

void NumberedFiles::open(std::string_view name, FileMode mode, int number) {
  if (number != the_file_number || impl_->state != Impl::State::closed) throw RuntimeError(err_bad_file_number);
  if (name.find('\0') != std::string_view::npos) throw RuntimeError(err_bad_file_number);
  const std::string path(name);
  try {
    if (mode == FileMode::input) impl_->open_input(path);
    else impl_->open_output(path);
  } catch (...) {
    impl_->discard_output();
    impl_->reset();
    throw;
  }
}

void NumberedFiles::input_number(int number, std::int8_t& target) {
  target = 0;
  std::int32_t value = 0;
  if (number != the_file_number) throw RuntimeError(err_bad_file_number);
  impl_->read_number(INT8_MIN, INT8_MAX, value);
  target = static_cast<std::int8_t>(value);
}

void NumberedFiles::input_number(int number, std::int16_t& target) {
  target = 0;
  std::int32_t value = 0;
  if (number != the_file_number) throw RuntimeError(err_bad_file_number);
  impl_->read_number(INT16_MIN, INT16_MAX, value);
  target = static_cast<std::int16_t>(value);
}

void NumberedFiles::print(int number, std::string_view text, FileSeparator separator) {
  Impl& f = *impl_;
  if (number != the_file_number || f.state != Impl::State::output) throw RuntimeError(err_bad_file_number);

  f.contents += text;
  const auto line_feed = text.rfind('\n');
  f.column = line_feed == std::string_view::npos ? f.column + static_cast<int>(text.size())
                                                 : 1 + static_cast<int>(text.size() - line_feed - 1);
  if (separator == FileSeparator::zone) {
    f.contents += "  ";
    f.column += 2;
    while ((f.column - 1) % 14 != 0) {
      f.contents += ' ';
      ++f.column;
    }
    return;
  }
  f.contents += " \r\n";
  f.column = 1;
  if (const int error = f.write_rest(); error != 0) throw RuntimeError(error);
}

void NumberedFiles::close(int number) {
  Impl& f = *impl_;
  if (number != the_file_number || f.state == Impl::State::closed) return;
  // What a failed write left over is tried once more; if it fails again,
  // that was reported with its line: a new file is dropped, a file written
  // in place keeps what reached it.
  const bool complete = f.state == Impl::State::output && f.write_rest() == 0;
  try {
    if (complete) f.commit();
  } catch (...) {
    f.discard_output();
    f.reset();
    throw;
  }
  f.discard_output();
  f.reset();
}

void NumberedFiles::use_unnamed_files(bool on) { impl_->unnamed_temporaries = on; }

void NumberedFiles::close_all() {
  impl_->discard_output();
  impl_->reset();
}

}  // namespace rt
