// The stream end to end. Alias changes between two processes over a Unix socket (writer
// aliasIs -> reader's copy and its observer), against the same changes sent as
// length-prefixed plain structs and applied to a std::unordered_map; and 1 MB comments
// through an in-memory connection into a copy, against memcpy of the same bytes.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "Orb/NboAttrLogConnection.h"
#include "cli/stream/ConfigStream.h"

namespace {

using Orb::NboAttrLog::Endpoint;

constexpr int kChanges = 100000;
constexpr unsigned kKeys = 4096;

std::string keyOf(int i) {
  return "alias" + std::to_string((static_cast<unsigned>(i) * 2654435761u) % kKeys);
}
std::string cmdOf(int i) { return "show interface " + std::to_string(i); }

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

// ---- the stream --------------------------------------------------------------------------

struct Counter : Cli::Config::Notifiee {
  int ack;
  long heard = 0;
  explicit Counter(int a) : ack(a) {}
  void onAlias(Orb::String8) override { ++heard; }
  // The writer flips validateOutput after each batch: the batch has arrived.
  void onValidateOutput() override { writeByte(ack); }
};

[[noreturn]] void streamReader(Orb::Ptr<Endpoint> r, int ack) {
  Orb::Ptr<Counter> counter = Orb::make<Counter>(ack);
  Orb::Ptr<Cli::Config> copy;
  pollfd p{r->transport()->readFd(), POLLIN, 0};
  while (r->isOpen()) {
    poll(&p, 1, 100);
    r->step();
    if (!copy && (copy = Orb::ptr_dynamic_cast<Cli::Config>(r->copy("Cli::Config", "cli")))) {
      counter->isRegisteredNotifieeIs(true);
      counter->notifierIs(copy);
      writeByte(ack);
    }
  }
  _exit(0);
}

void BM_AliasChangesEndToEnd(benchmark::State& state) {
  auto [w, r] = Endpoint::socketPair();
  w->reporterIs([](std::string const&) {});  // the closes at the end are expected
  r->reporterIs([](std::string const&) {});
  int ack[2];
  if (pipe(ack) != 0) return state.SkipWithError("pipe");
  pid_t const pid = fork();
  if (pid == 0) {
    w = nullptr;
    close(ack[0]);
    streamReader(r, ack[1]);
  }
  r = nullptr;
  close(ack[1]);
  auto config = Cli::configFactory("cli");
  w->mount(config);
  pollfd ackPoll{ack[0], POLLIN, 0};
  auto pumpUntilAck = [&] {
    for (;;) {
      w->step();
      pollfd ps[2] = {ackPoll, {w->transport()->writeFd(), POLLOUT, 0}};
      poll(ps, w->wantsWrite() ? 2 : 1, 10);
      if (ps[0].revents & POLLIN) return readByte(ack[0]);
    }
  };
  pumpUntilAck();  // the copy exists
  std::vector<Cli::Config::Alias> values;
  std::vector<Orb::String8> keys;
  for (int i = 0; i < kChanges; ++i) {
    keys.emplace_back(keyOf(i));
    Cli::Config::Alias a(cmdOf(i));
    a.originalCmdIs(1, cmdOf(i));
    values.push_back(std::move(a));
  }
  bool flip = false;
  for (auto _ : state) {
    for (int i = 0; i < kChanges; ++i) {
      config->aliasIs(keys[i], values[(i + flip) % kChanges]);
      if ((i & 63) == 0) w->step();
    }
    config->validateOutputIs(flip = !flip);
    pumpUntilAck();
  }
  state.SetItemsProcessed(state.iterations() * kChanges);
  w->unmount(config.ptr());
  w->close("done");
  w = nullptr;
  waitpid(pid, nullptr, 0);
  close(ack[0]);
}
BENCHMARK(BM_AliasChangesEndToEnd)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- the baseline: plain structs over the same kind of socket --------------------------------

struct PlainChange {
  std::uint32_t size;  // of what follows
  std::uint16_t keyLen, cmdLen;
  char text[120];
};

[[noreturn]] void plainReader(int fd, int ack) {
  std::unordered_map<std::string, std::string> map;
  std::string buf;
  char chunk[65536];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) _exit(0);
    buf.append(chunk, static_cast<std::size_t>(n));
    std::size_t at = 0;
    while (buf.size() - at >= 4) {
      std::uint32_t size;
      std::memcpy(&size, buf.data() + at, 4);
      if (buf.size() - at < 4 + size) break;
      if (size == 0) {
        writeByte(ack);  // the end of a batch
      } else {
        std::uint16_t k, c;
        std::memcpy(&k, buf.data() + at + 4, 2);
        std::memcpy(&c, buf.data() + at + 6, 2);
        char const* t = buf.data() + at + 8;
        map[std::string(t, k)] = std::string(t + k, c);
      }
      at += 4 + size;
    }
    buf.erase(0, at);
  }
}

void BM_PlainStructsEndToEnd(benchmark::State& state) {
  int sv[2], ack[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0 || pipe(ack) != 0)
    return state.SkipWithError("socket");
  pid_t const pid = fork();
  if (pid == 0) {
    close(sv[0]);
    close(ack[0]);
    plainReader(sv[1], ack[1]);
  }
  close(sv[1]);
  close(ack[1]);
  std::vector<std::string> keys, cmds;
  for (int i = 0; i < kChanges; ++i) {
    keys.push_back(keyOf(i));
    cmds.push_back(cmdOf(i));
  }
  std::string out;
  auto send = [&](bool all) {
    std::size_t at = 0;
    while (at < out.size() && (all || out.size() - at >= 65536)) {
      ssize_t n = write(sv[0], out.data() + at, out.size() - at);
      if (n > 0) at += static_cast<std::size_t>(n);
    }
    out.erase(0, at);
  };
  bool flip = false;
  for (auto _ : state) {
    for (int i = 0; i < kChanges; ++i) {
      std::string const& k = keys[i];
      std::string const& c = cmds[(i + flip) % kChanges];
      PlainChange p;
      p.keyLen = static_cast<std::uint16_t>(k.size());
      p.cmdLen = static_cast<std::uint16_t>(c.size());
      std::memcpy(p.text, k.data(), k.size());
      std::memcpy(p.text + k.size(), c.data(), c.size());
      p.size = static_cast<std::uint32_t>(4 + k.size() + c.size());
      out.append(reinterpret_cast<char const*>(&p), 4 + p.size);
      if (out.size() >= 65536) send(false);
    }
    flip = !flip;
    std::uint32_t const end = 0;
    out.append(reinterpret_cast<char const*>(&end), 4);
    send(true);
    readByte(ack[0]);
  }
  state.SetItemsProcessed(state.iterations() * kChanges);
  close(sv[0]);
  waitpid(pid, nullptr, 0);
  close(ack[0]);
}
BENCHMARK(BM_PlainStructsEndToEnd)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- 1 MB comments -----------------------------------------------------------------------

// Through the framework's in-memory pair (arg 0) or a socketpair (arg 1), both ends in
// this process.
void BM_CommentMegabyte(benchmark::State& state) {
  auto [w, r] =
      state.range(0) ? Endpoint::socketPair() : Endpoint::memoryPair(std::size_t{4} << 20);
  auto config = Cli::configFactory("cli");
  w->mount(config);
  auto settle = [&] {
    for (;;) {
      w->drainFlowOuts();
      std::size_t moved = w->flush();
      std::size_t got = r->receive();
      if (!moved && !got && w->demuxer()->flowOuts().empty()) return;
    }
  };
  settle();
  auto copy = Orb::ptr_dynamic_cast<Cli::Config>(r->copy("Cli::Config", "cli"));
  std::string a(1 << 20, 'a'), b(1 << 20, 'b');
  Orb::String8 const texts[2] = {a, b};
  int n = 0;
  for (auto _ : state) {
    config->commentIs("banner", texts[n++ & 1]);
    settle();
    benchmark::DoNotOptimize(copy->comment("banner").size());
  }
  if (!(copy->comment("banner") == config->comment("banner"))) state.SkipWithError("copy differs");
  state.SetBytesProcessed(state.iterations() * (std::int64_t{1} << 20));
}
BENCHMARK(BM_CommentMegabyte)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_MemcpyMegabyte(benchmark::State& state) {
  std::string a(1 << 20, 'a');
  std::string to(1 << 20, '\0');
  for (auto _ : state) {
    std::memcpy(to.data(), a.data(), a.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * (std::int64_t{1} << 20));
}
BENCHMARK(BM_MemcpyMegabyte)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
