// Wall-clock timing of the bulk alias helpers: timeit_start() notes the time in t1,
// timeit_print() writes the time elapsed since then as "TIME <s>.<us>\n" on standard
// error. t1 is one process-wide value: measurements overwrite each other, and the
// helpers are meant for one thread.
#pragma once

#include <sys/time.h>

#include <cstddef>

// The start of the current measurement.
extern struct timeval t1;

// t1 = the current time of day.
void timeit_start();
// The time elapsed since t1, in whole seconds and microseconds.
void timeit_end(int* seconds, int* microseconds);
// timeit_end, then "TIME %d.%06d\n" with one write to file descriptor 2.
void timeit_print();

// The steps of the above, for callers that hold their own times.
//
// to - from: the microseconds borrow a second when they come out negative. A clock set
// back between the two readings would give a negative time, which is reported as 0.0.
void timeit_elapsed(struct timeval const& from, struct timeval const& to, int* seconds,
                    int* microseconds);
// Formats the time line into buf (snprintf); returns the length of the line, or of the
// part of it that fitted.
std::size_t timeit_format(char* buf, std::size_t size, int seconds, int microseconds);
