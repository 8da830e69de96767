#include "platform/number_reader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <random>
#include <string>

#include "platform/errors.h"

namespace {

using rt::read_number_field;

constexpr std::int32_t i8_min = -128, i8_max = 127, i16_min = -32768, i16_max = 32767;

struct Case {
  std::string bytes;
  bool wide;          // a 16-bit field, else an 8-bit one
  int error;          // 0, 62 or 6
  std::int32_t value;
  std::size_t next;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << '"';
  for (unsigned char ch : c.bytes) {
    if (ch >= 32 && ch < 127) *os << ch;
    else *os << "\\x" << std::hex << int(ch) << std::dec;
  }
  *os << "\" " << (c.wide ? "16-bit" : "8-bit");
}

class OneField : public ::testing::TestWithParam<Case> {};

TEST_P(OneField, ReadsValueAndStopsAtNextField) {
  const Case& c = GetParam();
  const auto r = read_number_field(c.bytes, 0, c.wide ? i16_min : i8_min, c.wide ? i16_max : i8_max);
  EXPECT_EQ(r.error, c.error);
  EXPECT_EQ(r.value, c.value);
  EXPECT_EQ(r.next, c.next);
}

const std::string s257_ones = "0." + std::string(257, '1');
const std::string s256_ones = "0." + std::string(256, '1');

const std::vector<Case> one_field_cases{
        // Plain numbers, and the skip to the next field.
        Case{"5", false, 0, 5, 1}, Case{"-1", false, 0, -1, 2}, Case{"+7", false, 0, 7, 2},
        Case{" 0             0 \r\n", false, 0, 0, 15}, Case{"  12  ,x", false, 0, 12, 7},
        Case{"1 , 2", false, 0, 1, 3}, Case{"1,,2", false, 0, 1, 2}, Case{"57 \r\n-1", true, 0, 57, 5},
        Case{"57\r\n-1", true, 0, 57, 4}, Case{"57\n-1", true, 0, 57, 3}, Case{"57\n\r-1", true, 0, 57, 4},
        Case{"57\r-1", true, 0, 57, 3}, Case{"57\n\n-1", true, 0, 57, 3}, Case{"57\r\n\r\n", true, 0, 57, 4},
        // The end of the data: the file's end or a byte 26; a read there stays there.
        Case{"", false, 62, 0, 0}, Case{"    ", false, 62, 0, 4}, Case{"\x1a" "5\r\n", false, 62, 0, 0},
        Case{"  \x1a 5", false, 62, 0, 2}, Case{"3\x1a" "5", false, 0, 3, 1}, Case{"3 \x1a 5", false, 0, 3, 2},
        // Fields without a digit read 0 without failing, and are passed over.
        Case{"abc 5", false, 0, 0, 4}, Case{"--5 6", false, 0, 0, 4}, Case{". 6", false, 0, 0, 2},
        Case{"-", false, 0, 0, 1}, Case{"- 5", false, 0, 0, 2}, Case{",5", false, 0, 0, 1},
        Case{"\r\n5", false, 0, 0, 2}, Case{"    \r\n5", false, 0, 0, 6}, Case{"\t5\r\n7", false, 0, 0, 4},
        Case{"E5 1", false, 0, 0, 3},
        // What follows a number directly is passed over with it.
        Case{"5\t9 7", false, 0, 5, 4}, Case{"12abc,3", false, 0, 12, 6}, Case{"1.2.3 4", false, 0, 1, 6},
        // Points, exponents and rounding to the nearest, halves to even.
        Case{"1.5", false, 0, 2, 3}, Case{"0.5", false, 0, 0, 3}, Case{"2.5", false, 0, 2, 3},
        Case{"-2.5", false, 0, -2, 4}, Case{"-1.5", false, 0, -2, 4}, Case{"2.5000001", false, 0, 3, 9},
        Case{"2.4999999", false, 0, 2, 9}, Case{".5", false, 0, 0, 2}, Case{".51", false, 0, 1, 3},
        Case{"3.", false, 0, 3, 2}, Case{"0.05", false, 0, 0, 4}, Case{"-0.4", false, 0, 0, 4},
        Case{"0009", false, 0, 9, 4}, Case{"10.05", false, 0, 10, 5}, Case{"1E2", false, 0, 100, 3},
        Case{"1e2", false, 0, 100, 3}, Case{"1D2", false, 0, 100, 3}, Case{"1d+2", false, 0, 100, 4},
        Case{"15E-1", false, 0, 2, 5}, Case{"25e-1", false, 0, 2, 5}, Case{"0.0125E2", false, 0, 1, 8},
        Case{"3E", false, 0, 3, 2}, Case{"3E+", false, 0, 3, 3}, Case{"3E-x 4", false, 0, 3, 5},
        Case{"5E-999999999999999999", false, 0, 0, 21}, Case{"0E99999", false, 0, 0, 7},
        // The field's range, checked after rounding.
        Case{"127", false, 0, 127, 3}, Case{"-128", false, 0, -128, 4}, Case{"128", false, 6, 0, 3},
        Case{"-129", false, 6, 0, 4}, Case{"127.5", false, 6, 0, 5}, Case{"126.5", false, 0, 126, 5},
        Case{"-128.5", false, 0, -128, 6}, Case{"32767", true, 0, 32767, 5}, Case{"-32768", true, 0, -32768, 6},
        Case{"32768", true, 6, 0, 5}, Case{"40000", true, 6, 0, 5}, Case{"1E5", true, 6, 0, 3},
        Case{"99999999999999999999999", true, 6, 0, 23},
        // An overflowing field is passed over all the same.
        Case{"200 31\r\n", false, 6, 0, 4}, Case{"40000 \r\n-1", true, 6, 0, 8},
        // Too long for the reader: more than 256 significant digits, or an
        // exponent of more than 18 digits, whatever the value.
        Case{s256_ones, false, 0, 0, 258}, Case{s257_ones, false, 6, 0, 259},
        Case{std::string(300, '0') + "5", false, 0, 5, 301},
        Case{"1E" + std::string(18, '0'), false, 0, 1, 20}, Case{"1E" + std::string(19, '0'), false, 6, 0, 21},
        // Hexadecimal, octal and binary.
        Case{"&H7F", false, 0, 127, 4}, Case{"&hff", true, 0, 255, 4}, Case{"&HFF", false, 6, 0, 4},
        Case{"&O17", false, 0, 15, 4}, Case{"&o19 2", false, 0, 1, 5}, Case{"&B101", false, 0, 5, 5},
        Case{"&b", false, 0, 0, 2}, Case{"&HG 1", false, 0, 0, 4}, Case{"& 1", false, 0, 0, 2},
        Case{"-&H5", false, 0, 0, 4}, Case{"&H" + std::string(40, 'F'), true, 6, 0, 42}};

INSTANTIATE_TEST_SUITE_P(Table, OneField, ::testing::ValuesIn(one_field_cases));

// A file written the usual way, read field after field.
TEST(NumberReader, ReadsRecordLinesFieldAfterField) {
  const std::string file = " 0             0 \r\n-1             57 \r\n-128          -32768 \r\n";
  std::size_t pos = 0;
  const std::int32_t expected[] = {0, 0, -1, 57, -128, -32768};
  for (int i = 0; i < 6; ++i) {
    const bool wide = i % 2 == 1;
    const auto r = read_number_field(file, pos, wide ? i16_min : i8_min, wide ? i16_max : i8_max);
    ASSERT_EQ(r.error, 0) << "field " << i;
    EXPECT_EQ(r.value, expected[i]) << "field " << i;
    pos = r.next;
  }
  EXPECT_EQ(pos, file.size());
  const auto past = read_number_field(file, pos, i8_min, i8_max);
  EXPECT_EQ(past.error, rt::err_input_past_end);
  EXPECT_EQ(past.next, pos);
}

// Whatever the bytes, reading on and on moves forward until the data ends,
// stays inside it, never passes a byte 26, and gives 0 with every failure.
TEST(NumberReader, AlwaysMovesOnAndStaysInRange) {
  const std::string alphabet = "0123456789  +-.,eEdD&HhOoBb\r\n\t\x1a" "x";
  std::mt19937 random(12345);
  for (int round = 0; round < 20000; ++round) {
    std::string bytes(random() % 24, ' ');
    for (char& ch : bytes) ch = alphabet[random() % alphabet.size()];
    const std::size_t end = std::min(bytes.size(), bytes.find('\x1a'));
    std::size_t pos = 0;
    for (int read = 0;; ++read) {
      ASSERT_LE(read, 64) << "no progress in \"" << bytes << '"';
      const bool wide = read % 2 == 1;
      const auto r = read_number_field(bytes, pos, wide ? i16_min : i8_min, wide ? i16_max : i8_max);
      ASSERT_LE(r.next, end);
      if (r.error != 0) {
        EXPECT_EQ(r.value, 0);
      }
      EXPECT_GE(r.value, wide ? i16_min : i8_min);
      EXPECT_LE(r.value, wide ? i16_max : i8_max);
      if (r.error == rt::err_input_past_end) break;
      ASSERT_GT(r.next, pos) << "stuck in \"" << bytes << '"';
      pos = r.next;
    }
  }
}

// Read from a file through a buffer of a few bytes, every field of a file
// comes out as it does from the bytes in memory, wherever the buffer's ends
// fall; a failed read of the file ends the data there.
TEST(NumberReader, StreamedFileReadsLikeTheBytesInMemory) {
  std::vector<std::string> files;
  for (const Case& c : one_field_cases) files.push_back(c.bytes + " 12,-7\r\n" + c.bytes);
  const std::string alphabet = "0123456789  +-.,eEdD&HhOoBb\r\n\t\x1a" "x";
  std::mt19937 random(54321);
  for (int round = 0; round < 300; ++round) {
    std::string bytes(random() % 40, ' ');
    for (char& ch : bytes) ch = alphabet[random() % alphabet.size()];
    files.push_back(bytes);
  }
  const int fd = memfd_create("records", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (const std::string& bytes : files) {
    ASSERT_EQ(ftruncate(fd, 0), 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    for (std::size_t size : {3, 4, 5, 7, 16, 300}) {
      ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
      std::vector<char> buffer(size);
      rt::StreamedBytes streamed(fd, buffer.data(), size);
      std::size_t pos = 0, streamed_pos = 0;
      for (int read = 0; read < 8; ++read) {
        const bool wide = read % 2 == 1;
        const auto expected = read_number_field(bytes, pos, wide ? i16_min : i8_min, wide ? i16_max : i8_max);
        const auto got = read_number_field(streamed, streamed_pos, wide ? i16_min : i8_min, wide ? i16_max : i8_max);
        ASSERT_EQ(got.error, expected.error) << "buffer " << size << ", field " << read << " of \"" << bytes << '"';
        ASSERT_EQ(got.value, expected.value) << "buffer " << size << ", field " << read << " of \"" << bytes << '"';
        ASSERT_EQ(got.next, expected.next) << "buffer " << size << ", field " << read << " of \"" << bytes << '"';
        pos = expected.next;
        streamed_pos = got.next;
      }
      EXPECT_EQ(streamed.error(), 0);
    }
  }
  close(fd);

  // A descriptor that cannot be read: the data ends at once, with the reason.
  char buffer[8];
  const int write_only = memfd_create("write-only", MFD_CLOEXEC);
  ASSERT_GE(write_only, 0);
  const std::string path = "/proc/self/fd/" + std::to_string(write_only);
  const int unreadable = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(unreadable, 0);
  rt::StreamedBytes streamed(unreadable, buffer, sizeof buffer);
  EXPECT_EQ(read_number_field(streamed, 0, i8_min, i8_max).error, rt::err_input_past_end);
  EXPECT_EQ(streamed.error(), EBADF);
  close(unreadable);
  close(write_only);
}

}  // namespace
