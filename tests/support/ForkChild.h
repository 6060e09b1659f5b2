// fork() for tests whose child processes must not outlive the test: a child left
// behind by a failed assertion would keep ctest's output pipe open and hang the run.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace CliTest {

// Like fork(); in the child, the kernel sends SIGKILL when the parent ends.
inline pid_t forkChild() {
  pid_t const parent = getpid();
  pid_t const pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);  // the parent ended before prctl took effect
  }
  return pid;
}

}  // namespace CliTest
