#include "platform/numbered_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>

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

// Writes all of `bytes`; the runtime error number on failure, else 0.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return io_error_number(errno);
    if (n == 0) return err_path_file_access;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file a name stands for: through a symbolic link to the file it names,
// so that the new contents replace that file and not the link.
std::string resolve_link(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string resolved(real);
  std::free(real);
  return resolved;
}

}  // namespace

struct NumberedFiles::Impl {
  enum class State { closed, input, output } state = State::closed;

  // Reading: the file's bytes up to its end or its first byte 26, the
  // reading position, and the error of a system read that cut it short.
  std::string data;
  std::size_t pos = 0;
  int read_error = 0;

  // Writing: the new file beside the real one, and its column (from 1).
  int fd = -1;
  std::string target, temp;
  int column = 1;
  int write_error = 0;

  void open_input(const std::string& name);
  void open_output(const std::string& name);
  void read_number(std::int32_t min, std::int32_t max, std::int32_t& value);
  void commit();
  void discard_output();
  void reset() {
    state = State::closed;
    data.clear();
    data.shrink_to_fit();
    pos = 0;
    read_error = 0;
    target.clear();
    temp.clear();
    column = 1;
    write_error = 0;
  }
};

void NumberedFiles::Impl::open_input(const std::string& name) {
  const int in = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (in < 0) throw RuntimeError(open_error_number(errno, FileMode::input));
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    throw RuntimeError(err_path_file_access);
  }
  state = State::input;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      read_error = io_error_number(errno);
      break;
    }
    if (n == 0) break;
    const std::string_view chunk(buffer, static_cast<std::size_t>(n));
    const auto end_mark = chunk.find('\x1a');
    data.append(chunk.substr(0, end_mark));
    if (end_mark != std::string_view::npos) break;  // the data ends here
  }
  ::close(in);
}

void NumberedFiles::Impl::open_output(const std::string& name) {
  const std::string real = resolve_link(name);
  struct stat st {};
  const bool exists = ::stat(real.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) throw RuntimeError(open_error_number(errno, FileMode::output));
  if (exists) {
    if (!S_ISREG(st.st_mode)) throw RuntimeError(open_error_number(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, FileMode::output));
    // Renaming needs only the folder's permission: ask the file itself
    // whether it may be written, so that a read-only file stays refused.
    const int probe = ::open(real.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (probe < 0) throw RuntimeError(open_error_number(errno, FileMode::output));
    ::close(probe);
  }

  static std::mt19937_64 names{std::random_device{}()};
  for (int attempt = 0;; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".new-%08llx", static_cast<unsigned long long>(names() & 0xffffffffu));
    temp = real + suffix;
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) break;
    if (errno != EEXIST || attempt == 100) {
      const int error = errno;
      temp.clear();
      throw RuntimeError(open_error_number(error, FileMode::output));
    }
  }
  if (exists) {
    // The new file takes the place of the old one: keep its owner and mode.
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) { /* not ours to change: keep our own */ }
    ::fchmod(fd, st.st_mode & 07777);
  }
  target = real;
  state = State::output;
}

void NumberedFiles::Impl::read_number(std::int32_t min, std::int32_t max, std::int32_t& value) {
  value = 0;
  if (state != State::input) throw RuntimeError(err_bad_file_number);
  const NumberField field = read_number_field(data, pos, min, max);
  pos = field.next;
  if (field.error == err_input_past_end && read_error != 0) throw RuntimeError(read_error);
  if (field.error != 0) throw RuntimeError(field.error);
  value = field.value;
}

void NumberedFiles::Impl::discard_output() {
  if (fd >= 0) ::close(fd);
  fd = -1;
  if (!temp.empty()) ::unlink(temp.c_str());
  temp.clear();
}

void NumberedFiles::Impl::commit() {
  int error = 0;
  if (::fsync(fd) != 0) error = io_error_number(errno);
  const int closing = ::close(fd);
  fd = -1;
  if (error == 0 && closing != 0) error = io_error_number(errno);
  if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) error = io_error_number(errno);
  if (error != 0) {
    discard_output();
    throw RuntimeError(error);
  }
  temp.clear();
  // Make the rename itself last.
  const std::string folder = folder_of(target);
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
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
  if (f.write_error != 0) throw RuntimeError(f.write_error);

  std::string bytes(text);
  const auto line_feed = text.rfind('\n');
  f.column = line_feed == std::string_view::npos ? f.column + static_cast<int>(text.size())
                                                 : 1 + static_cast<int>(text.size() - line_feed - 1);
  if (separator == FileSeparator::zone) {
    bytes += "  ";
    f.column += 2;
    while ((f.column - 1) % 14 != 0) {
      bytes += ' ';
      ++f.column;
    }
  } else {
    bytes += " \r\n";
    f.column = 1;
  }
  if (const int error = write_all(f.fd, bytes); error != 0) {
    // The new file can no longer be complete: drop it, keep the old one.
    f.write_error = error;
    f.discard_output();
    throw RuntimeError(error);
  }
}

void NumberedFiles::close(int number) {
  Impl& f = *impl_;
  if (number != the_file_number || f.state == Impl::State::closed) return;
  const bool commit = f.state == Impl::State::output && f.write_error == 0;
  try {
    if (commit) f.commit();
  } catch (...) {
    f.reset();
    throw;
  }
  f.discard_output();
  f.reset();
}

void NumberedFiles::close_all() {
  impl_->discard_output();
  impl_->reset();
}

}  // namespace rt
