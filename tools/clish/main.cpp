// clish: an interactive shell whose whole state lives in the library's entities.
//
//   clish                       line editing on a terminal (history, arrows, tab, control-d)
//   clish -c 'CMD; CMD'         runs the commands and exits, non-zero at the first error
//   clish < script              one command line per input line, the same way
//   clish --serve PATH          any of these, the state served to other shells on PATH
//   clish --connect PATH        any of these, on the state served on PATH
//
// Lines are read through libedit's callback interface (or, from a pipe, in chunks) from a
// poll loop that also waits on the shared state's sockets, so the other shells' changes
// are applied between keystrokes and a new prompt is shown as soon as it arrives.
#include <editline/readline.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/clish/Shared.h"
#include "tools/clish/Shell.h"

namespace {

char const kUsage[] =
    "usage: clish [-c 'COMMAND; COMMAND...'] [--serve PATH | --connect PATH]\n"
    "\n"
    "An interactive shell on the CLI state of libCli: prompt, terminal settings, aliases,\n"
    "comments and the configuration history. Without -c it reads commands from the\n"
    "terminal (tab completes commands and alias names, control-d leaves) or, when standard\n"
    "input is not a terminal, one command line per input line.\n"
    "\n"
    "  -c COMMANDS      run COMMANDS (separated by ;) and exit; non-zero at the first error\n"
    "  --serve PATH     own the state and share it on the Unix socket PATH while running\n"
    "  --connect PATH   work on the state served at PATH (reconnects when it is lost)\n"
    "  -h, --help       this text\n"
    "\n"
    "Commands:\n";

clish::Shell* gShell = nullptr;
clish::SharedState* gShared = nullptr;
volatile sig_atomic_t gInterrupted = 0;
bool gLineDone = false;
bool gEof = false;
bool gPromptShown = false;  // libedit has a prompt and a line on the screen

void onSigint(int) { gInterrupted = 1; }

// libedit redraws the prompt and line where the cursor is: the old ones go first (carriage
// return, erase to the end of the line).
void erasePromptLine() {
  std::fputs("\r\x1b[K", stdout);
  std::fflush(stdout);
}

// A line about the shared state, told when it happens: in place of the prompt, which is
// then drawn again below it with what was typed.
void say(std::string const& line) {
  if (gPromptShown) erasePromptLine();
  std::fprintf(stderr, "clish: %s\n", line.c_str());
  if (gPromptShown) rl_forced_update_display();
}

// Waits for standard input, serving the shared state meanwhile. 1: input is ready,
// 0: not yet, -1: poll failed (errno says why; EINTR after a signal).
int waitForInput() {
  std::vector<pollfd> fds{{STDIN_FILENO, POLLIN, 0}};
  int timeoutMs = -1;
  if (gShared) gShared->pollSet(fds, timeoutMs);
  int const r = poll(fds.data(), fds.size(), timeoutMs);
  int const e = errno;
  if (gShared) gShared->run();
  errno = e;
  return r < 0 ? -1 : fds[0].revents != 0;
}

char* completionGenerator(char const* text, int state) {
  static std::vector<std::string> matches;
  static std::size_t next = 0;
  if (state == 0) {
    std::size_t const wordLen = std::strlen(text);
    std::size_t const point = std::size_t(rl_point);
    std::string_view before(rl_line_buffer, point >= wordLen ? point - wordLen : 0);
    matches = gShell->completions(before, text);
    next = 0;
  }
  return next < matches.size() ? strdup(matches[next++].c_str()) : nullptr;
}

char** complete(char const* text, int, int) {
  rl_attempted_completion_over = 1;  // no file names
  return rl_completion_matches(text, completionGenerator);
}

void onLine(char* line) {
  rl_callback_handler_remove();
  gPromptShown = false;
  gLineDone = true;
  if (!line) {
    gEof = true;
    std::fputs("\n", stdout);
    std::fflush(stdout);
    return;
  }
  if (*line) add_history(line);
  gShell->runLine(line);
  std::free(line);
}

int interactive(clish::Shell& shell) {
  gShell = &shell;
  shell.interactiveIs(true);
  // Control-c outside a listing clears the line; inside one the printer takes it over.
  struct sigaction sa {};
  sa.sa_handler = onSigint;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);

  rl_readline_name = "clish";
  rl_catch_signals = 0;
  rl_attempted_completion_function = complete;
  using_history();

  while (!gEof && !shell.exitRequested()) {
    std::string prompt = shell.promptText();
    gLineDone = false;
    gInterrupted = 0;
    rl_callback_handler_install(prompt.c_str(), onLine);
    gPromptShown = true;
    while (!gLineDone) {
      int const r = waitForInput();
      if (shell.promptText() != prompt) {
        // Another shell set the prompt: show it now, with what was typed so far.
        prompt = shell.promptText();
        rl_set_prompt(prompt.c_str());
        erasePromptLine();
        rl_forced_update_display();
      }
      if (r == 0) continue;
      if (r < 0 && errno == EINTR) {
        if (gInterrupted) {
          gInterrupted = 0;
          // Drop what was typed and start a fresh line.
          rl_replace_line("", 0);
          std::fputs("^C\n", stdout);
          std::fflush(stdout);
          rl_callback_handler_remove();
          rl_callback_handler_install(prompt.c_str(), onLine);
        }
        continue;
      }
      if (r < 0) {
        std::perror("clish: poll");
        rl_callback_handler_remove();
        return 1;
      }
      rl_callback_read_char();
    }
  }
  return 0;
}

// Lines from a pipe or file: stop at the first error, as -c does. Read as they come,
// not ahead, so that a shared state is served while the next line is awaited.
int script(clish::Shell& shell) {
  std::string buf;
  bool eof = false;
  while (!shell.exitRequested()) {
    std::size_t const nl = buf.find('\n');
    if (nl != buf.npos || (eof && !buf.empty())) {
      std::string const line = buf.substr(0, nl);
      buf.erase(0, nl == buf.npos ? buf.size() : nl + 1);
      if (!shell.runLine(line)) return 1;
      std::fflush(stdout);
      continue;
    }
    if (eof) break;
    int const r = waitForInput();
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      std::perror("clish: poll");
      return 1;
    }
    if (r == 0) continue;
    char chunk[4096];
    ssize_t const n = read(STDIN_FILENO, chunk, sizeof chunk);
    if (n > 0)
      buf.append(chunk, std::size_t(n));
    else if (n == 0)
      eof = true;
    else if (errno != EINTR && errno != EAGAIN) {
      std::perror("clish: standard input");
      return 1;
    }
  }
  return 0;
}

int runShell(clish::Shell& shell, char const* commands) {
  if (commands) return shell.runLine(commands) ? 0 : 1;
  if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) return interactive(shell);
  return script(shell);
}

}  // namespace

int main(int argc, char** argv) {
  char const* commands = nullptr;
  char const* servePath = nullptr;
  char const* connectPath = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string_view const a = argv[i];
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      std::fputs(clish::Shell::usageText().c_str(), stdout);
      return 0;
    }
    if (a == "-c" || a == "--serve" || a == "--connect") {
      if (i + 1 == argc) {
        std::fprintf(stderr, "clish: %s needs an argument (clish --help tells more)\n", argv[i]);
        return 2;
      }
      (a == "-c" ? commands : a == "--serve" ? servePath : connectPath) = argv[++i];
      continue;
    }
    std::fprintf(stderr, "clish: unknown argument: %s (clish --help tells the options)\n", argv[i]);
    return 2;
  }

  if (servePath && connectPath) {
    std::fputs("clish: --serve and --connect exclude each other\n", stderr);
    return 2;
  }

  clish::State state = clish::localState();
  std::unique_ptr<clish::SharedState> shared;
  try {
    if (servePath) shared = clish::SharedState::serve(servePath, state, say);
    if (connectPath) shared = clish::SharedState::connect(connectPath, state, say);
  } catch (std::exception const& e) {
    std::fprintf(stderr, "clish: %s\n", e.what());
    return 1;
  }
  gShared = shared.get();
  int status;
  {
    clish::Shell shell(state);
    shell.sharingIs(shared.get());
    status = runShell(shell, commands);
  }
  // What this shell changed reaches the other end before it leaves.
  if (shared && !shared->flush(5000) && status == 0) status = 1;
  gShared = nullptr;
  return status;
}
