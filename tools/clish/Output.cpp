/*
 * Prints one command's output as text or JSON, and in text can stop at the end of a page to wait
 * for a key. Text from row() and frills(), and the lines that paged() has collected, passes
 * through beforeText(), which measures it with linesOf() and calls more() when it would not fit.
 * used_ carries the line count from call to call, so text has to be measured before it is printed.
 */
#include "tools/clish/Output.h"

#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

namespace clish {

// Paging needs at least two lines, one for text and one for the prompt; a length of 0 also turns
// it off.
Output::Output(bool json, Screen const& screen, bool paging)
    : json_(json),
      screen_(screen),
      paging_(paging && !json && screen.length > 1),
      printer_(STDOUT_FILENO, json ? 2 : 1, true) {}

void Output::row(const char* fmt, std::initializer_list<cliprint::Attr32Info*> attrs) {
  // Slots not filled stay 0 and are still passed on; printf ignores arguments its format does not
  // use.
  uintptr_t a[5] = {};
  int n = 0;
  for (cliprint::Attr32Info* attr : attrs) {
    CLIPRINT_ASSERT(n < 5);
    a[n++] = attr->getArg();
  }
  if (paging_) {
    // The same text the printer is about to write, to know how many lines it takes.
    int len = std::snprintf(nullptr, 0, fmt, a[0], a[1], a[2], a[3], a[4]);
    std::string text(len > 0 ? std::size_t(len) : 0, '\0');
    if (len > 0) std::snprintf(text.data(), text.size() + 1, fmt, a[0], a[1], a[2], a[3], a[4]);
    beforeText(text);
  }
  printer_.addAttributes(fmt, n, a[0], a[1], a[2], a[3], a[4]);
}

void Output::frills(std::string const& text) {
  if (json_) return;
  if (paging_) beforeText(text);
  // Goes through %s so that a percent sign in the text is printed and not read as a format.
  printer_.addFrills("%s", text.c_str());
}

void Output::paged(std::function<void(cliprint::Printer&)> const& write) {
  int const fd = paging_ ? memfd_create("clish-listing", MFD_CLOEXEC) : -1;
  // A memory file that cannot be made is no error: the listing is then written straight out,
  // unpaged.
  if (fd < 0) {
    write(printer_);
    return;
  }
  std::string text;
  try {
    {
      // Control-c is this output's printer's: the flag it sets stops this printer too.
      cliprint::Printer memory(fd, 1, false);
      write(memory);
    }
    // The printer wrote through this same descriptor, which left the offset at the end.
    lseek(fd, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, std::size_t(n));
  } catch (...) {
    close(fd);
    throw;
  }
  close(fd);
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t nl = text.find('\n', i);
    std::size_t const end = nl == text.npos ? text.size() : nl + 1;
    frills(text.substr(i, end - i));
    i = end;
  }
}

int Output::linesOf(std::string const& text) const {
  int lines = 0;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::size_t len = nl == rest.npos ? rest.size() : nl;
    int w = screen_.width;
    // Rounds up: at width 80, 81 bytes take (81 + 79) / 80 = 2 lines. An empty line still takes
    // one.
    lines += (w > 0 && len > 0) ? int((len + w - 1) / w) : 1;
    if (nl == rest.npos) break;
    rest.remove_prefix(nl + 1);
  }
  return lines;
}

void Output::beforeText(std::string const& text) {
  int const lines = linesOf(text);
  // One line of the page is kept for the "--More--" prompt.
  if (used_ > 0 && used_ + lines > screen_.length - 1) more(lines);
  // After return at the prompt this brings used_ to length - 1, so the next text asks again: with
  // 24 lines and a one-line row, 22 + 1 = 23.
  used_ += lines;
}

void Output::more(int lines) {
  // The prompt bypasses stdio, so rows still in the buffer must go out before it.
  if (printer_.fp) std::fflush(printer_.fp);
  static char const prompt[] = "--More--";
  static char const erase[] = "\r        \r";
  [[maybe_unused]] ssize_t w = write(STDOUT_FILENO, prompt, sizeof prompt - 1);

  termios saved{};
  bool const tty = tcgetattr(screen_.inputFd, &saved) == 0;
  if (tty) {
    termios raw = saved;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO);  // ISIG stays: control-c still signals
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(screen_.inputFd, TCSANOW, &raw);
  }
  char c = 0;
  ssize_t r;
  do {
    r = read(screen_.inputFd, &c, 1);
  } while (r == 1 && c != ' ' && c != '\r' && c != '\n' && c != 'q' && c != 'Q');
  // Kept before tcsetattr and write, which may change errno.
  int const err = errno;
  if (tty) tcsetattr(screen_.inputFd, TCSANOW, &saved);
  w = write(STDOUT_FILENO, erase, sizeof erase - 1);

  if (r < 0 && err == EINTR) {
    // Control-c: the printer's flag is set, and the next row throws.
    used_ = 0;
    return;
  }
  // End of input and read errors end the listing just as q does.
  if (r != 1 || c == 'q' || c == 'Q') throw PagerStop{};
  if (c == ' ')
    used_ = 0;
  else
    used_ = screen_.length - 1 - lines;  // room for one more row
}

}  // namespace clish
