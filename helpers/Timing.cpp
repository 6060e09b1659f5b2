/*
 * Prints the difference of two gettimeofday readings, the first kept in t1; with no earlier
 * timeit_start(), t1 is zero and the result counts from the epoch.
 */
#include "helpers/Timing.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

struct timeval t1;

void timeit_start() { gettimeofday(&t1, nullptr); }

void timeit_elapsed(struct timeval const& from, struct timeval const& to, int* seconds,
                    int* microseconds) {
  long s = to.tv_sec - from.tv_sec;
  long us = to.tv_usec - from.tv_usec;
  // From 1.900000 to 3.100000, 2 and -800000 become 1 and 200000. With s at 0, us stays negative
  // and is zeroed below.
  if (s != 0 && us < 0) {
    s -= 1;
    us += 1000000;
  }
  if (s < 0 || us < 0) s = us = 0;
  *seconds = static_cast<int>(s);
  *microseconds = static_cast<int>(us);
}

void timeit_end(int* seconds, int* microseconds) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  timeit_elapsed(t1, now, seconds, microseconds);
}

std::size_t timeit_format(char* buf, std::size_t size, int seconds, int microseconds) {
  int n = std::snprintf(buf, size, "TIME %d.%06d\n", seconds, microseconds);
  if (n < 0 || size == 0) return 0;
  // snprintf returns the untruncated length, so a cut line counts as size - 1, without its null.
  return static_cast<std::size_t>(n) < size ? static_cast<std::size_t>(n) : size - 1;
}

void timeit_print() {
  int s, us;
  timeit_end(&s, &us);
  char buf[100];
  std::size_t n = timeit_format(buf, sizeof buf, s, us);
  while (write(2, buf, n) < 0 && errno == EINTR) {
  }
}
