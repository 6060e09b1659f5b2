#include "demo/PrintDemo.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "helpers/PrintStuff.h"

namespace {

// printStuff() closes the descriptor it writes to; give it a copy of standard output so the
// demo can go on printing.
void runPrintStuff(const char* format) {
  std::fflush(stdout);
  int fd = dup(1);
  if (fd < 0) {
    std::perror("dup");
    return;
  }
  setenv("CLIPRINT_FD", std::to_string(fd).c_str(), 1);
  setenv("CLIPRINT_FORMAT", format, 1);
  printStuff();
  unsetenv("CLIPRINT_FD");
  unsetenv("CLIPRINT_FORMAT");
}

}  // namespace

void printDemo() {
  std::printf("== command output as text (CLIPRINT_FORMAT=text)\n");
  runPrintStuff("text");
  std::printf("== the same calls as JSON (CLIPRINT_FORMAT=json)\n");
  runPrintStuff("json");
}
