// The stream end to end. Alias changes between two processes over a Unix socket (writer
// aliasIs -> reader's copy and its observer), against the same changes sent as
// length-prefixed plain structs and applied to a std::unordered_map: once with the key and
// one text (the first baseline), once with the whole value (alias text and its ordered
// command entries, as the stream carries and the copy stores it). And 1 MB comments
// through an in-memory connection into a copy, against memcpy of the same bytes.
//
// The stream's run reports "heard": the changes the reader's observer heard per batch of
// 100,000 (below 100,000, the writer's flow control merged changes of one key while the
// reader lagged: the dirty set sends a key once with its latest value), and the reader
// process's CPU time per batch (the CPU column is the writer's). The stream's writer runs
// aliasIs on its own map for every change; the first two baselines' writers keep no map,
// the third's keeps one as ours does.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "Orb/NboAttrLogConnection.h"
#include "cli/stream/ConfigStream.h"

namespace {

using Orb::NboAttrLog::Endpoint;

constexpr int kChanges = 100000;
constexpr unsigned kKeys = 4096;
constexpr std::size_t kBatch = 65536;

// Change i's key, one of keys (each visited once in every keys changes).
std::string keyOf(int i, unsigned keys = kKeys) {
  return "alias" + std::to_string((static_cast<unsigned>(i) * 2654435761u) % keys);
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
// The reader's acknowledgement of a batch: how many changes it has heard so far, and the
// CPU time it has used so far.
struct Ack {
  long heard = 0;
  double cpuMs = 0;
};
double cpuMs() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}
void writeAck(int fd, long heard) {
  Ack const a{heard, cpuMs()};
  while (write(fd, &a, sizeof a) != sizeof a) {
  }
}
Ack readAck(int fd) {
  Ack a;
  while (read(fd, &a, sizeof a) != sizeof a) {
  }
  return a;
}
// Named, so that a profile of the run tells the reader from the writer.
void nameReader(char const* name) { prctl(PR_SET_NAME, name, 0, 0, 0); }

// ---- the stream --------------------------------------------------------------------------

struct Counter : Cli::Config::Notifiee {
  int ack;
  long heard = 0;
  explicit Counter(int a) : ack(a) {}
  void onAlias(Orb::String8) override { ++heard; }
  // The writer flips validateOutput after each batch: the batch has arrived.
  void onValidateOutput() override { writeAck(ack, heard); }
};

[[noreturn]] void streamReader(Orb::Ptr<Endpoint> r, int ack) {
  nameReader("streamReader");
  Orb::Ptr<Counter> counter = Orb::make<Counter>(ack);
  Orb::Ptr<Cli::Config> copy;
  pollfd p{r->transport()->readFd(), POLLIN, 0};
  while (r->isOpen()) {
    poll(&p, 1, 100);
    r->step();
    if (!copy && (copy = Orb::ptr_dynamic_cast<Cli::Config>(r->copy("Cli::Config", "cli")))) {
      counter->isRegisteredNotifieeIs(true);
      counter->notifierIs(copy);
      writeAck(ack, 0);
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
      if (ps[0].revents & POLLIN) return readAck(ack[0]);
    }
  };
  auto waitForRoom = [&] {
    w->step();
    while (w->isOpen() && w->out()->waiting() >= kBatch) {
      pollfd out{w->transport()->writeFd(), POLLOUT, 0};
      poll(&out, 1, 10);
      w->step();
    }
  };
  Ack const first = pumpUntilAck();  // the copy exists
  std::vector<Cli::Config::Alias> values;
  std::vector<Orb::String8> keys;
  for (int i = 0; i < kChanges; ++i) {
    keys.emplace_back(keyOf(i));
    Cli::Config::Alias a(cmdOf(i));
    a.originalCmdIs(1, cmdOf(i));
    values.push_back(std::move(a));
  }
  bool flip = false;
  Ack last = first;
  for (auto _ : state) {
    for (int i = 0; i < kChanges; ++i) {
      config->aliasIs(keys[i], values[(i + flip) % kChanges]);
      // Handed to the socket in 64 KB batches, as the baselines write; while the reader
      // lags and the socket is full, the writer waits for room, as their blocking
      // writes do, instead of calling step() for every change.
      if (w->out()->waiting() >= kBatch) waitForRoom();
    }
    config->validateOutputIs(flip = !flip);
    last = pumpUntilAck();
  }
  state.SetItemsProcessed(state.iterations() * kChanges);
  auto const n = static_cast<double>(state.iterations());
  state.counters["heard"] = static_cast<double>(last.heard) / n;
  state.counters["readerCpuMs"] = (last.cpuMs - first.cpuMs) / n;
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

// A baseline reader's loop: reads the length-prefixed frames, applies each with apply(body),
// and acknowledges a frame of size 0, the end of a batch.
template <class Apply>
[[noreturn]] void readPlainFrames(int fd, int ack, Apply apply) {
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
      if (size == 0)
        writeByte(ack);
      else
        apply(buf.data() + at + 4);
      at += 4 + size;
    }
    buf.erase(0, at);
  }
}

using PlainMap = std::unordered_map<std::string, std::string>;
inline void applyPlainChange(PlainMap& map, char const* p) {
  std::uint16_t k, c;
  std::memcpy(&k, p, 2);
  std::memcpy(&c, p + 2, 2);
  char const* t = p + 4;
  map[std::string(t, k)] = std::string(t + k, c);
}

[[noreturn]] void plainReader(int fd, int ack) {
  nameReader("plainReader");
  PlainMap map;
  readPlainFrames(fd, ack, [&](char const* p) { applyPlainChange(map, p); });
}

// The writer's side of a baseline: a reader process on a socketpair acknowledging each
// batch on a pipe, and batched blocking writes of what the writer appended to out.
class PlainPeer {
 public:
  PlainPeer(benchmark::State& state, void (*reader)(int fd, int ack)) {
    int sv[2], ack[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0 || pipe(ack) != 0) {
      state.SkipWithError("socket");
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(sv[0]);
      close(ack[0]);
      reader(sv[1], ack[1]);
    }
    close(sv[1]);
    close(ack[1]);
    fd_ = sv[0];
    ack_ = ack[0];
  }
  ~PlainPeer() {
    if (fd_ < 0) return;
    close(fd_);
    waitpid(pid_, nullptr, 0);
    close(ack_);
  }
  bool ok() const { return fd_ >= 0; }
  // Writes whole batches of out (everything with all) and keeps the rest.
  void send(bool all) {
    std::size_t at = 0;
    while (at < out.size() && (all || out.size() - at >= kBatch)) {
      ssize_t n = write(fd_, out.data() + at, out.size() - at);
      if (n > 0) at += static_cast<std::size_t>(n);
    }
    out.erase(0, at);
  }
  // Ends the batch with the size 0 and waits until the reader has applied it.
  void endBatch() {
    std::uint32_t const end = 0;
    out.append(reinterpret_cast<char const*>(&end), 4);
    send(true);
    readByte(ack_);
  }

  std::string out;

 private:
  int fd_ = -1, ack_ = -1;
  pid_t pid_ = -1;
};

void BM_PlainStructsEndToEnd(benchmark::State& state) {
  PlainPeer peer(state, plainReader);
  if (!peer.ok()) return;
  std::vector<std::string> keys, cmds;
  for (int i = 0; i < kChanges; ++i) {
    keys.push_back(keyOf(i));
    cmds.push_back(cmdOf(i));
  }
  std::string& out = peer.out;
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
      if (out.size() >= kBatch) peer.send(false);
    }
    flip = !flip;
    peer.endBatch();
  }
  state.SetItemsProcessed(state.iterations() * kChanges);
}
BENCHMARK(BM_PlainStructsEndToEnd)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- the baseline with the whole value ------------------------------------------------------
//
// What the stream carries and the copy keeps per change: the key, the alias text and its
// ordered command entries (here one, key 1). Message: u32 size of what follows, u16 key
// length, u16 alias text length, u16 entry count, then per entry u32 key and u16 text
// length; then the texts in that order. The reader keeps a struct with a std::map of the
// entries under each key and updates it in place. The writer keeps no map of its own
// (ours runs aliasIs there).

struct PlainAlias {
  std::string cmd;
  std::map<unsigned, std::string> original;
};

using PlainAliasMap = std::unordered_map<std::string, PlainAlias>;

// The keys and the values the plain whole-value writers send, alias i with one entry.
struct PlainChanges {
  std::vector<std::string> keys;
  std::vector<PlainAlias> values;
};
PlainChanges plainChanges(unsigned keys = kKeys) {
  PlainChanges c;
  for (int i = 0; i < kChanges; ++i) {
    c.keys.push_back(keyOf(i, keys));
    c.values.push_back(PlainAlias{cmdOf(i), {{1, cmdOf(i)}}});
  }
  return c;
}
inline void applyPlainAlias(PlainAliasMap& map, char const* p) {
  std::uint16_t k, c, entries;
  std::memcpy(&k, p, 2);
  std::memcpy(&c, p + 2, 2);
  std::memcpy(&entries, p + 4, 2);
  char const* lens = p + 6;
  char const* t = lens + entries * 6;
  // Updated in place: the stored texts and entry nodes are reused where they can be.
  PlainAlias& v = map[std::string(t, k)];
  t += k;
  v.cmd.assign(t, c);
  t += c;
  auto it = v.original.begin();
  for (unsigned e = 0; e < entries; ++e) {
    std::uint32_t ek;
    std::uint16_t el;
    std::memcpy(&ek, lens + e * 6, 4);
    std::memcpy(&el, lens + e * 6 + 4, 2);
    while (it != v.original.end() && it->first < ek) it = v.original.erase(it);
    if (it != v.original.end() && it->first == ek)
      (it++)->second.assign(t, el);
    else
      v.original.emplace_hint(it, ek, std::string(t, el));
    t += el;
  }
  v.original.erase(it, v.original.end());
}

[[noreturn]] void plainValueReader(int fd, int ack) {
  nameReader("plainValReader");
  PlainAliasMap map;
  readPlainFrames(fd, ack, [&](char const* p) { applyPlainAlias(map, p); });
}

// One whole-value message, appended to out.
inline void appendPlainAlias(std::string& out, std::string const& k, PlainAlias const& v) {
  auto put16 = [&](std::size_t n) {
    auto const x = static_cast<std::uint16_t>(n);
    out.append(reinterpret_cast<char const*>(&x), 2);
  };
  std::size_t const start = out.size();
  out.append(4, '\0');
  put16(k.size());
  put16(v.cmd.size());
  put16(v.original.size());
  for (auto const& [ek, text] : v.original) {
    std::uint32_t const key = ek;
    out.append(reinterpret_cast<char const*>(&key), 4);
    put16(text.size());
  }
  out += k;
  out += v.cmd;
  for (auto const& e : v.original) out += e.second;
  auto const size = static_cast<std::uint32_t>(out.size() - start - 4);
  std::memcpy(out.data() + start, &size, 4);
}

void BM_PlainValuesEndToEnd(benchmark::State& state) {
  PlainPeer peer(state, plainValueReader);
  if (!peer.ok()) return;
  auto const [keys, values] = plainChanges();
  std::string& out = peer.out;
  bool flip = false;
  for (auto _ : state) {
    for (int i = 0; i < kChanges; ++i) {
      appendPlainAlias(out, keys[i], values[(i + flip) % kChanges]);
      if (out.size() >= kBatch) peer.send(false);
    }
    flip = !flip;
    peer.endBatch();
  }
  state.SetItemsProcessed(state.iterations() * kChanges);
}
BENCHMARK(BM_PlainValuesEndToEnd)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole-value baseline whose writer also keeps the map, as ours does (its aliasIs):
// each change is compared with the writer's own entry, stored there in place (texts and
// entry nodes reused), and sent only when it changed the entry.
void BM_PlainValuesWriterMapEndToEnd(benchmark::State& state) {
  PlainPeer peer(state, plainValueReader);
  if (!peer.ok()) return;
  auto const [keys, values] = plainChanges();
  std::unordered_map<std::string, PlainAlias> held;
  std::string& out = peer.out;
  bool flip = false;
  long sent = 0;
  for (auto _ : state) {
    for (int i = 0; i < kChanges; ++i) {
      std::string const& k = keys[i];
      PlainAlias const& v = values[(i + flip) % kChanges];
      PlainAlias& mine = held[k];
      if (mine.cmd == v.cmd && mine.original == v.original) continue;
      mine.cmd = v.cmd;
      mine.original = v.original;
      appendPlainAlias(out, k, mine);
      ++sent;
      if (out.size() >= kBatch) peer.send(false);
    }
    flip = !flip;
    peer.endBatch();
  }
  state.SetItemsProcessed(state.iterations() * kChanges);
  state.counters["sent"] = static_cast<double>(sent) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PlainValuesWriterMapEndToEnd)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- each side alone ------------------------------------------------------------------
//
// The two processes' shares of the figures above, measured apart in one process, each
// beside the plain baselines' same side: the writer's work up to bytes handed to an
// in-memory pipe whose bytes nobody reads, and the reader's work from bytes recorded off
// the writer (two batches, alternately, so that every change changes the copy) to its
// observer, in 64 KB chunks as a socket read would deliver them. The argument is the
// number of keys: with 4096 (as end to end) each side waits on memory for the map's
// members at every change, as the plain maps do; with 64 the maps stay in the cache and
// the figures show the work done per change.

// The alias batches a run writes: batch f stores values[(i + f) % kChanges] under keys[i].
struct AliasChanges {
  std::vector<Orb::String8> keys;
  std::vector<Cli::Config::Alias> values;
  explicit AliasChanges(unsigned keyCount) {
    for (int i = 0; i < kChanges; ++i) {
      keys.emplace_back(keyOf(i, keyCount));
      Cli::Config::Alias a(cmdOf(i));
      a.originalCmdIs(1, cmdOf(i));
      values.push_back(std::move(a));
    }
  }
  void apply(Cli::Config& c, int f, auto&& afterEach) const {
    for (int i = 0; i < kChanges; ++i) {
      c.aliasIs(keys[i], values[(i + f) % kChanges]);
      afterEach();
    }
  }
};

// The bytes waiting on the reading end of a memory pipe, taken off it (appended to to, or
// dropped).
void takeAll(Orb::NboAttrLog::Transport& pipe, std::string* to) {
  for (std::string_view v = pipe.peek(); !v.empty(); v = pipe.peek()) {
    if (to) to->append(v);
    pipe.consume(v.size());
  }
}

void BM_AliasWriterSide(benchmark::State& state) {
  auto [w, r] = Endpoint::memoryPair(std::size_t{1} << 20);
  auto config = Cli::configFactory("cli");
  w->mount(config);
  AliasChanges const changes(static_cast<unsigned>(state.range(0)));
  auto handOver = [&, r = r] {
    w->flush();
    takeAll(*r->transport(), nullptr);
  };
  int f = 0;
  std::uint64_t const before = w->out()->messagesWritten();
  for (auto _ : state) {
    changes.apply(*config, f, [&] {
      if (w->out()->waiting() >= kBatch) handOver();
    });
    handOver();
    f ^= 1;
  }
  state.SetItemsProcessed(state.iterations() * kChanges);
  // 100,000 per batch: every change went out at once, none merged in a dirty set.
  state.counters["messages"] = static_cast<double>(w->out()->messagesWritten() - before) /
                               static_cast<double>(state.iterations());
}
BENCHMARK(BM_AliasWriterSide)->Arg(kKeys)->Arg(64)->Unit(benchmark::kMillisecond);

struct Heard : Cli::Config::Notifiee {
  long heard = 0;
  void onAlias(Orb::String8) override { ++heard; }
};

void BM_AliasReaderSide(benchmark::State& state) {
  auto [w, r] = Endpoint::memoryPair(std::size_t{4} << 20);
  auto config = Cli::configFactory("cli");
  w->mount(config);
  for (int quiet = 0; quiet < 2;) {
    w->drainFlowOuts();
    quiet = w->flush() || r->receive() ? 0 : quiet + 1;
  }
  auto copy = Orb::ptr_dynamic_cast<Cli::Config>(r->copy("Cli::Config", "cli"));
  if (!copy) return state.SkipWithError("no copy");
  auto heard = Orb::make<Heard>();
  heard->isRegisteredNotifieeIs(true);
  heard->notifierIs(copy);
  std::string batch[2];
  {
    AliasChanges const changes(static_cast<unsigned>(state.range(0)));
    for (int f = 0; f < 2; ++f) {
      changes.apply(*config, f, [&, r = r] {
        if (w->out()->waiting() < kBatch) return;
        w->flush();
        takeAll(*r->transport(), &batch[f]);
      });
      w->flush();
      takeAll(*r->transport(), &batch[f]);
    }
  }
  Orb::NboAttrLog::Transport* toReader = w->transport();
  int f = 0;
  for (auto _ : state) {
    std::string const& b = batch[f];
    for (std::size_t at = 0; at < b.size();) {
      at += toReader->writeSome(b.data() + at, std::min(kBatch, b.size() - at)).bytes;
      while (r->receive()) {
      }
    }
    f ^= 1;
  }
  state.SetItemsProcessed(state.iterations() * kChanges);
  state.counters["heard"] =
      static_cast<double>(heard->heard) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_AliasReaderSide)->Arg(kKeys)->Arg(64)->Unit(benchmark::kMillisecond);

// The plain writers' loops, their batches dropped where the end-to-end ones write them.
template <bool kWriterMap>
void BM_PlainValuesWriterSide(benchmark::State& state) {
  auto const [keys, values] = plainChanges(static_cast<unsigned>(state.range(0)));
  PlainAliasMap held;
  std::string out;
  int f = 0;
  for (auto _ : state) {
    for (int i = 0; i < kChanges; ++i) {
      PlainAlias const& v = values[(i + f) % kChanges];
      if constexpr (kWriterMap) {
        PlainAlias& mine = held[keys[i]];
        if (mine.cmd == v.cmd && mine.original == v.original) continue;
        mine.cmd = v.cmd;
        mine.original = v.original;
        appendPlainAlias(out, keys[i], mine);
      } else {
        appendPlainAlias(out, keys[i], v);
      }
      if (out.size() >= kBatch) {
        benchmark::DoNotOptimize(out.data());
        out.clear();
      }
    }
    out.clear();
    f ^= 1;
  }
  state.SetItemsProcessed(state.iterations() * kChanges);
}
BENCHMARK(BM_PlainValuesWriterSide<false>)->Arg(kKeys)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainValuesWriterSide<true>)->Arg(kKeys)->Arg(64)->Unit(benchmark::kMillisecond);

// The plain readers' frame loop over recorded batches, in 64 KB chunks as read() gives
// them.
template <class Map, void (*Apply)(Map&, char const*)>
void BM_PlainReaderSide(benchmark::State& state) {
  auto const keys = static_cast<unsigned>(state.range(0));
  std::string batch[2];
  for (int f = 0; f < 2; ++f)
    for (int i = 0; i < kChanges; ++i) {
      if constexpr (std::is_same_v<Map, PlainMap>) {
        std::string const k = keyOf(i, keys), c = cmdOf((i + f) % kChanges);
        std::uint32_t const size = static_cast<std::uint32_t>(4 + k.size() + c.size());
        std::uint16_t const kl = static_cast<std::uint16_t>(k.size());
        std::uint16_t const cl = static_cast<std::uint16_t>(c.size());
        batch[f].append(reinterpret_cast<char const*>(&size), 4);
        batch[f].append(reinterpret_cast<char const*>(&kl), 2);
        batch[f].append(reinterpret_cast<char const*>(&cl), 2);
        batch[f] += k + c;
      } else {
        std::string const c = cmdOf((i + f) % kChanges);
        appendPlainAlias(batch[f], keyOf(i, keys), PlainAlias{c, {{1, c}}});
      }
    }
  Map map;
  std::string buf;
  int f = 0;
  for (auto _ : state) {
    std::string const& b = batch[f];
    for (std::size_t from = 0; from < b.size(); from += kBatch) {
      buf.append(b, from, kBatch);
      std::size_t at = 0;
      while (buf.size() - at >= 4) {
        std::uint32_t size;
        std::memcpy(&size, buf.data() + at, 4);
        if (buf.size() - at < 4 + size) break;
        Apply(map, buf.data() + at + 4);
        at += 4 + size;
      }
      buf.erase(0, at);
    }
    f ^= 1;
  }
  state.SetItemsProcessed(state.iterations() * kChanges);
}
BENCHMARK(BM_PlainReaderSide<PlainMap, applyPlainChange>)
    ->Arg(kKeys)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainReaderSide<PlainAliasMap, applyPlainAlias>)
    ->Arg(kKeys)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond);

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
