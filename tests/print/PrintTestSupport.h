// Helpers for the printer tests: capture what a printer writes, run code in a child process
// with its descriptors 1 to 3 captured, and check JSON with real parsers.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "print/CliPrint"

namespace printtest {

// Everything readable from fd, from its start.
inline std::string readAll(int fd) {
  std::string s;
  lseek(fd, 0, SEEK_SET);
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}

// A temporary file and its descriptor.
struct TempFile {
  FILE* file = std::tmpfile();
  int fd() const { return fileno(file); }
  std::string contents() const { return readAll(fd()); }
  ~TempFile() { std::fclose(file); }
};

// What a printer in `format` writes while `calls` runs on it.
inline std::string printed(uint32_t format, const std::function<void(cliprint::Printer&)>& calls) {
  TempFile out;
  {
    cliprint::Printer p(out.fd(), format, false);
    calls(p);
  }
  return out.contents();
}

struct ChildResult {
  int status = -1;  // as waitpid reports it
  std::string out;  // descriptor 1
  std::string err;  // descriptor 2
  std::string fd3;  // descriptor 3
  bool exitedWith(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

// Runs body in a forked child whose descriptors 1, 2 and 3 go to files; the child exits with
// what body returns.
inline ChildResult runInChild(const std::function<int()>& body) {
  TempFile files[3];
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    for (int k = 0; k < 3; ++k) dup2(files[k].fd(), k + 1);
    int code = body();
    std::fflush(nullptr);
    _exit(code);
  }
  ChildResult r;
  waitpid(pid, &r.status, 0);
  r.out = files[0].contents();
  r.err = files[1].contents();
  r.fd3 = files[2].contents();
  return r;
}

// Runs a shell command with `input` on its standard input; returns its standard output and
// sets *exitCode.
inline std::string runWithInput(const std::string& command, const std::string& input,
                                int* exitCode) {
  char path[] = "/tmp/cliprint-input-XXXXXX";
  int fd = mkstemp(path);
  bool written =
      fd >= 0 && write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size());
  if (fd >= 0) ::close(fd);
  std::string out;
  *exitCode = -1;
  if (written) {
    std::fflush(nullptr);
    if (FILE* p = popen(("(" + command + ") < " + path).c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      int status = pclose(p);
      *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
  }
  unlink(path);
  return out;
}

// A strict parse of one document per line: UTF-8 decoded strictly, NaN and Infinity refused.
// Prints each document back compactly, with the escapes the printer uses, so a document
// without floats or duplicate keys must come back byte for byte.
constexpr const char* kStrictJson =
    "python3 -c 'import json,sys\n"
    "def refuse(c): raise ValueError(c)\n"
    "for line in sys.stdin.buffer.read().decode(\"utf-8\").splitlines():\n"
    "  d = json.loads(line, parse_constant=refuse)\n"
    "  sys.stdout.buffer.write((json.dumps(d, ensure_ascii=False, separators=(\",\",\":\"))"
    " + \"\\n\").encode(\"utf-8\"))' 2>/dev/null";

// Checks that every document (one line each, as the printer writes them) is accepted by
// python3's json module in strict mode, by `python3 -m json.tool` and by jq, and returns
// python's compact re-serialization of each.
inline std::vector<std::string> expectStrictJson(const std::vector<std::string>& docs) {
  std::string all;
  for (const std::string& d : docs) {
    EXPECT_TRUE(!d.empty() && d.back() == '\n' && d.find('\n') == d.size() - 1)
        << "not one line: " << d;
    all += d;
  }
  int code = 0;
  std::string again = runWithInput(kStrictJson, all, &code);
  EXPECT_EQ(code, 0) << "python3 refuses: " << all;
  runWithInput("python3 -m json.tool --json-lines >/dev/null 2>&1", all, &code);
  EXPECT_EQ(code, 0) << "python3 -m json.tool refuses: " << all;
  runWithInput("jq -e . >/dev/null 2>&1", all, &code);
  EXPECT_EQ(code, 0) << "jq refuses: " << all;
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t nl; (nl = again.find('\n', from)) != std::string::npos; from = nl + 1) {
    out.push_back(again.substr(from, nl + 1 - from));
  }
  EXPECT_EQ(out.size(), docs.size());
  out.resize(docs.size());
  return out;
}

inline std::string expectStrictJson(const std::string& doc) {
  return expectStrictJson(std::vector<std::string>{doc})[0];
}

}  // namespace printtest
