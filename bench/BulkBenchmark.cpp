// 1 MB comments between two processes, as the library is used: a writer process and a
// reader process running at once, each on a core of its own (the first two of the cores
// the benchmark may use), the reader telling the writer over a pipe when the copy holds
// the whole comment. Against memcpy of the same bytes in one process (the baseline every
// figure is a ratio of), and against the same megabyte sent over the same kind of
// descriptor by a plain write loop and read by a plain read loop, acknowledged the same
// way: the ceiling of the kernel's copy path on this machine, for a few socket buffer
// sizes, pipe sizes and write sizes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "Orb/NboAttrLogConnection.h"
#include "cli/stream/ConfigStream.h"

namespace {

using Orb::NboAttrLog::Endpoint;

constexpr std::size_t kMegabyte = std::size_t{1} << 20;

void readByte(int fd) {
  char b;
  while (read(fd, &b, 1) != 1) {
  }
}
void writeByte(int fd) {
  char const b = '.';
  while (write(fd, &b, 1) != 1) {
  }
}

// Puts this process on the first (writer) or second (reader) of the cores it may use;
// the writer's mask is put back when the run ends.
struct Pinned {
  cpu_set_t old;
  explicit Pinned(bool reader) {
    sched_getaffinity(0, sizeof old, &old);
    int seen = 0;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
      if (!CPU_ISSET(c, &old)) continue;
      if (seen++ != (reader ? 1 : 0)) continue;
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(c, &one);
      sched_setaffinity(0, sizeof one, &one);
      break;
    }
  }
  ~Pinned() { sched_setaffinity(0, sizeof old, &old); }
};

void BM_MemcpyMegabyte(benchmark::State& state) {
  std::string a(kMegabyte, 'a');
  std::string to(kMegabyte, '\0');
  for (auto _ : state) {
    std::memcpy(to.data(), a.data(), a.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kMegabyte));
}
BENCHMARK(BM_MemcpyMegabyte)->Unit(benchmark::kMicrosecond);

// ---- the stream ------------------------------------------------------------------------

double cpuUs() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}
// The reader's acknowledgement: the CPU time it has used so far.
void writeAck(int fd) {
  double const us = cpuUs();
  while (write(fd, &us, sizeof us) != sizeof us) {
  }
}
double readAck(int fd) {
  double us;
  while (read(fd, &us, sizeof us) != sizeof us) {
  }
  return us;
}

// The copy's observer: acknowledges each whole comment it hears of.
struct Heard : Cli::Config::Notifiee {
  int ack;
  explicit Heard(int a) : ack(a) {}
  void onComment(Orb::String8) override { writeAck(ack); }
};

[[noreturn]] void commentReader(Orb::Ptr<Endpoint> r, int ack) {
  Pinned const pin(true);
  Orb::Ptr<Heard> heard = Orb::make<Heard>(ack);
  Orb::Ptr<Cli::Config> copy;
  pollfd p{r->transport()->readFd(), POLLIN, 0};
  while (r->isOpen()) {
    poll(&p, 1, 100);
    r->step();
    if (!copy && (copy = Orb::ptr_dynamic_cast<Cli::Config>(r->copy("Cli::Config", "cli")))) {
      heard->isRegisteredNotifieeIs(true);
      heard->notifierIs(copy);
      writeAck(ack);
    }
  }
  _exit(0);
}

// Arg 0: a socketpair; 1: a socketpair whose stream goes through shared memory. Reports
// the reader process's CPU time per comment (the CPU column is the writer's).
void BM_CommentMegabyteTwoProcesses(benchmark::State& state) {
  auto [w, r] = state.range(0) ? Endpoint::sharedMemoryPair() : Endpoint::socketPair();
  w->reporterIs([](std::string const&) {});  // the closes at the end are expected
  r->reporterIs([](std::string const&) {});
  int ack[2];
  if (pipe(ack) != 0) return state.SkipWithError("pipe");
  pid_t const pid = fork();
  if (pid == 0) {
    w = nullptr;
    close(ack[0]);
    commentReader(r, ack[1]);
  }
  r = nullptr;
  close(ack[1]);
  Pinned const pin(false);
  auto config = Cli::configFactory("cli");
  w->mount(config);
  // The driver's loop (Driver::runOnce) with the acknowledgement among its descriptors:
  // a flow-out that has room does not wait for the descriptor.
  auto pumpUntilAck = [&] {
    for (;;) {
      w->drainFlowOuts();
      w->flush();
      bool const busy = !w->demuxer()->flowOuts().empty() && w->out()->hasSufficientBuffer();
      Orb::NboAttrLog::Transport const* t = w->transport();
      pollfd ps[3] = {{ack[0], POLLIN, 0}, {t->readFd(), POLLIN, 0}, {t->writeFd(), POLLOUT, 0}};
      poll(ps, w->wantsWrite() ? 3 : 2, busy ? 0 : 10);
      if (ps[0].revents & POLLIN) return readAck(ack[0]);
      w->step();
    }
  };
  double const first = pumpUntilAck();  // the copy exists
  double last = first;
  std::string const a(kMegabyte, 'a'), b(kMegabyte, 'b');
  Orb::String8 const texts[2] = {a, b};
  int n = 0;
  for (auto _ : state) {
    config->commentIs("banner", texts[n++ & 1]);
    last = pumpUntilAck();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kMegabyte));
  state.counters["readerCpuUs"] = (last - first) / static_cast<double>(state.iterations());
  w->unmount(config.ptr());
  w->close("done");
  w = nullptr;
  waitpid(pid, nullptr, 0);
  close(ack[0]);
}
BENCHMARK(BM_CommentMegabyteTwoProcesses)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// ---- the ceiling: a plain write loop and a plain read loop -----------------------------

// Arg 0: 0 a socketpair, 1 a pipe. Arg 1: the socket's send and receive buffer, or the
// pipe's size, in KB (0: the system's default). Arg 2: bytes per write, in KB (reads
// take up to 64 KB).
void BM_PlainMegabyteTwoProcesses(benchmark::State& state) {
  bool const socket = state.range(0) == 0;
  int const size = static_cast<int>(state.range(1) << 10);
  std::size_t const chunk = static_cast<std::size_t>(state.range(2)) << 10;
  int fds[2];
  if (socket ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0
             : pipe2(fds, O_CLOEXEC) != 0)
    return state.SkipWithError("descriptors");
  int const rfd = fds[socket ? 1 : 0], wfd = fds[socket ? 0 : 1];
  if (size && socket) {
    setsockopt(wfd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(rfd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  } else if (size && fcntl(wfd, F_SETPIPE_SZ, size) < 0) {
    return state.SkipWithError("F_SETPIPE_SZ");
  }
  int ack[2];
  if (pipe(ack) != 0) return state.SkipWithError("pipe");
  pid_t const pid = fork();
  if (pid == 0) {
    Pinned const pin(true);
    close(wfd);
    close(ack[0]);
    std::vector<char> to(kMegabyte);
    for (;;) {
      std::size_t got = 0;
      while (got < kMegabyte) {
        ssize_t k = read(rfd, to.data() + got, std::min<std::size_t>(64 << 10, kMegabyte - got));
        if (k <= 0) _exit(0);
        got += static_cast<std::size_t>(k);
      }
      writeByte(ack[1]);
    }
  }
  close(rfd);
  close(ack[1]);
  Pinned const pin(false);
  std::string const a(kMegabyte, 'a'), b(kMegabyte, 'b');
  std::string const* texts[2] = {&a, &b};
  int n = 0;
  for (auto _ : state) {
    char const* p = texts[n++ & 1]->data();
    for (std::size_t off = 0; off < kMegabyte;) {
      ssize_t k = write(wfd, p + off, std::min(chunk, kMegabyte - off));
      if (k <= 0) return state.SkipWithError("write");
      off += static_cast<std::size_t>(k);
    }
    readByte(ack[0]);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kMegabyte));
  close(wfd);
  waitpid(pid, nullptr, 0);
  close(ack[0]);
}
BENCHMARK(BM_PlainMegabyteTwoProcesses)
    ->ArgNames({"pipe", "bufKB", "writeKB"})
    ->Args({0, 0, 64})
    ->Args({0, 0, 192})
    ->Args({0, 0, 1024})
    ->Args({0, 1024, 192})
    ->Args({0, 1024, 1024})
    ->Args({0, 4096, 1024})
    ->Args({1, 0, 64})
    ->Args({1, 1024, 64})
    ->Args({1, 1024, 1024})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
