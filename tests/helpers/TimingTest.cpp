// The timing helpers: elapsed-time arithmetic, the time line, and the line as it
// arrives on standard error.
#include "helpers/Timing.h"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <regex>
#include <string>

namespace {

timeval tv(long s, long us) {
  timeval t{};
  t.tv_sec = s;
  t.tv_usec = us;
  return t;
}

TEST(TimingTest, ElapsedBorrowsASecondOnlyWhenTheMicrosecondsRunNegative) {
  struct Case {
    char const* what;
    timeval from, to;
    int seconds, microseconds;
  };
  // In the borrow case the raw differences are 2 seconds and -800000 microseconds, which become 1
  // second and 200000. When the end lies before the start, both results are 0 rather than
  // negative.
  Case const cases[] = {
      {"same second", tv(100, 200), tv(100, 950), 0, 750},
      {"no borrow needed", tv(100, 200), tv(103, 950), 3, 750},
      {"borrow", tv(100, 900000), tv(102, 100000), 1, 200000},
      {"exactly one second", tv(100, 999999), tv(101, 999999), 1, 0},
      {"two and a half", tv(1700000000, 750000), tv(1700000003, 250000), 2, 500000},
      {"clock set back within a second", tv(100, 500), tv(100, 400), 0, 0},
      {"clock set back by seconds", tv(105, 500), tv(100, 900), 0, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // No case expects -7, so an output that timeit_elapsed fails to write is noticed.
    int s = -7, us = -7;
    timeit_elapsed(c.from, c.to, &s, &us);
    EXPECT_EQ(s, c.seconds);
    EXPECT_EQ(us, c.microseconds);
  }
}

TEST(TimingTest, TimeLineFormat) {
  struct Case {
    int seconds, microseconds;
    char const* line;
  };
  Case const cases[] = {
      {2, 500000, "TIME 2.500000\n"},
      {0, 0, "TIME 0.000000\n"},
      {12, 7, "TIME 12.000007\n"},
      {86400, 999999, "TIME 86400.999999\n"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.line);
    char buf[100];
    std::size_t n = timeit_format(buf, sizeof buf, c.seconds, c.microseconds);
    EXPECT_EQ(std::string(buf, n), c.line);
  }
  // The full line needs 14 characters, but this buffer has room for 7 and the terminating null.
  // The result is the length actually stored, not the 14 that snprintf would report.
  char small[8];
  EXPECT_EQ(timeit_format(small, sizeof small, 2, 500000), 7u);
  EXPECT_STREQ(small, "TIME 2.");
}

// Runs f with file descriptor 2 on a pipe and returns what one read of the pipe gives.
template <class F>
std::string captureStderr(F f) {
  // Nothing reads the pipe while f runs, so f must write less than the pipe can hold or it would
  // block.
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  int saved = dup(2);
  dup2(p[1], 2);
  f();
  dup2(saved, 2);
  close(saved);
  // Descriptor 2 has already left the pipe, so this closes the last write end. Without it the
  // second read below would wait for more data instead of returning 0.
  close(p[1]);
  char buf[256];
  ssize_t n = read(p[0], buf, sizeof buf);
  char rest;
  EXPECT_EQ(read(p[0], &rest, 1), 0) << "more than one line";
  close(p[0]);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

double seconds(timeval const& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }
double now() {
  timeval t;
  gettimeofday(&t, nullptr);
  return seconds(t);
}

TEST(TimingTest, PrintWritesTheElapsedTimeOnStandardError) {
  double start = 0, before = 0, after = 0;
  std::string line = captureStderr([&] {
    timeit_start();
    // Move the start 2.5 seconds into the past.
    t1.tv_sec -= 2;
    // Takes off the remaining half second while keeping tv_usec within 0 to 999999: from 200000 it
    // borrows a second and becomes 700000.
    if (t1.tv_usec >= 500000) {
      t1.tv_usec -= 500000;
    } else {
      t1.tv_sec -= 1;
      t1.tv_usec += 500000;
    }
    start = seconds(t1);
    // timeit_print reads the clock between these two readings, so the printed time must lie
    // between before - start and after - start, give or take a microsecond for rounding.
    before = now();
    timeit_print();
    after = now();
  });
  std::smatch m;
  ASSERT_TRUE(std::regex_match(line, m, std::regex("TIME ([0-9]+)\\.([0-9]{6})\n"))) << line;
  // Bounded by clock readings taken around the call, not by how fast the machine is.
  double printed = std::stod(m[1].str()) + std::stod(m[2].str()) / 1e6;
  EXPECT_GE(printed, before - start - 1e-6) << line;
  EXPECT_LE(printed, after - start + 1e-6) << line;
}

TEST(TimingTest, EndMeasuresFromTheLastStart) {
  double before = now();
  timeit_start();
  // Copied because the second timeit_start below overwrites t1.
  timeval started = t1;
  int s = -1, us = -1;
  timeit_end(&s, &us);
  double after = now();
  EXPECT_GE(us, 0);
  EXPECT_LT(us, 1000000);
  // The outer readings enclose both the start and the end, so the measured time cannot exceed
  // their difference beyond rounding.
  EXPECT_LE(s + us / 1e6, after - before + 1e-6);
  timeit_start();
  EXPECT_TRUE(t1.tv_sec > started.tv_sec ||
              (t1.tv_sec == started.tv_sec && t1.tv_usec >= started.tv_usec));
}

}  // namespace
