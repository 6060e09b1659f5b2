// Running a program as a user's shell does, for the tests of the tools.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace CliTest {

// a as one shell word: single-quoted, with ' written as '\''.
inline std::string shellQuoted(std::string const& a) {
  std::string q = "'";
  for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Everything f holds until its end.
inline std::string readAll(FILE* f) {
  std::string s;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) s.append(buf, n);
  return s;
}

struct ProgramRun {
  std::string out;  // standard output
  int status = -1;  // exit status; -1 when it did not exit normally
};

// Runs the command line cmd with sh.
inline ProgramRun runProgram(std::string const& cmd) {
  ProgramRun r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    ADD_FAILURE() << "cannot run " << cmd;
    return r;
  }
  r.out = readAll(p);
  int const st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

}  // namespace CliTest
