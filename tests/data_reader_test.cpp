/*
 * Tests rt::DataReader, which reads comma-ended numbers and strings front to back, and the
 * rt::RuntimeError numbers it throws on running out of data, bad syntax, and numbers outside the
 * signed 16-bit range.
 */
#include <gtest/gtest.h>

#include "platform/data_reader.h"
#include "platform/errors.h"

namespace {

// Gives the number of the rt::RuntimeError that call throws, or 0 when it returns normally, so
// that each case compares a single int.
int error_of(auto&& call) {
  try {
    call();
  } catch (const rt::RuntimeError& e) {
    return e.number;
  }
  return 0;
}

TEST(DataReader, ReadsNumbersAndStringsFrontToBack) {
  rt::DataReader data("32,7,0,\"ab c\",\"\",65535X,");
  EXPECT_EQ(data.read_number(), 32);
  EXPECT_EQ(data.read_number(), 7);
  EXPECT_EQ(data.read_number(), 0);
  EXPECT_EQ(data.read_string(), "ab c");
  EXPECT_EQ(data.read_string(), "");
  // An unquoted item read as a string is taken up to its comma, so 65535X is text here and not an
  // overflowing number.
  EXPECT_EQ(data.read_string(), "65535X");
  EXPECT_EQ(error_of([&] { data.read_number(); }), rt::err_out_of_data);
}

TEST(DataReader, Errors) {
  struct Case {
    const char* text;
    bool as_number;
    int error;
  };
  const Case cases[] = {
      {"", true, rt::err_out_of_data},
      {"", false, rt::err_out_of_data},
      {"\"abc\"x,", false, rt::err_out_of_data},  // closing quote not followed by a comma
      {"\"abc", false, rt::err_out_of_data},
      {"12a,", true, rt::err_syntax},
      {"\"12\",", true, rt::err_syntax},
      {"-,", true, rt::err_syntax},
      {"32768,", true, rt::err_overflow},
      {"99999999999,", true, rt::err_overflow},
      {"-32769,", true, rt::err_overflow},
  };
  for (const auto& c : cases) {
    rt::DataReader data(c.text);
    EXPECT_EQ(error_of([&] { c.as_number ? (void)data.read_number() : (void)data.read_string(); }), c.error)
        << c.text;
  }
}

TEST(DataReader, RangeLimitsAndThePositionOnlyMovesOn) {
  rt::DataReader data("32767,-32768,\"a\"x,5,");
  EXPECT_EQ(data.read_number(), 32767);
  EXPECT_EQ(data.read_number(), -32768);
  EXPECT_EQ(error_of([&] { data.read_string(); }), rt::err_out_of_data);
  // The failed string read still moved the position past the bad item, so the next read gets 5 and
  // not the same error again.
  EXPECT_EQ(data.read_number(), 5);  // the bad item is behind us
}

}  // namespace
