// The attribute log between two processes: messages written with Out, carried by a
// socketpair and read back with In by an adapter in a child process, beside a plain
// write/read loop of the very same bytes in the same binary. Each iteration sends one
// batch and waits for the reader's one-byte acknowledgement, so both sides measure the
// whole trip. Sizes: 64-byte messages (a string of 32 bytes) and 16 KB string pieces.
// The reader reads every string whole through In and uses its bytes (sums them): at 64
// bytes either as a String8 (nextString, second argument 0) or as a view of the message
// (nextStringView, 1); pieces are appended to a partial string. The plain loop's reader
// either only reads the bytes (second argument 0) or does the same with each string
// (1: the fair baseline for our reader's work). Our writer writes 64-byte messages in runs
// (Out::Run) and each piece as one Out::Message, and our view reader takes runs of
// messages (handleAttrRun); OutSocketpairInByMessage writes every message as one
// Out::Message and reads it in one handler call, OutSocketpairInByOperators writes with
// Out's operators.
// PlainCopyWriteRead is the plain loop whose writer copies each message into its send
// buffer first: what any writer that produces messages one by one pays, the ceiling for
// ours. PlainWriteInRead is the plain writer to our reader: the ceiling our reader sets.
// OutEncode* and MemcpyEncode measure the writers in one process, with no kernel;
// InDecode* and PlainDecode the readers.
//
// Both sides make the same system calls: non-blocking sockets; the writer buffers at
// most one Out's capacity, sends (MSG_NOSIGNAL) until the socket refuses more and polls
// only when nothing moved; the reader polls, then reads 64 KB at a time until a short
// read, as Endpoint::receive does. Only the encoding and the dispatch differ.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "Orb/NboAttrLogConnection.h"
#include "Orb/StreamAdapter.h"

namespace {

using Orb::NboAttrLog::kFrameHeaderSize;
using Orb::NboAttrLog::MsgHeader;
using Tok = Orb::Connection::Out;

constexpr std::size_t kBatchBytes = 1 << 20;
Orb::EntityId const kId(3, 0);

struct Shape {
  std::size_t payload;  // string bytes per message
  bool piece;           // sent as a string piece (16 KB) or a whole string
  bool view = false;    // the reader reads strings with nextStringView
  bool runs = false;    // the view reader takes runs of messages (handleAttrRun)
  std::size_t messageSize() const { return 26 + 2 + (piece ? 12 : 4) + payload; }
  std::size_t perBatch() const { return kBatchBytes / messageSize(); }
};

// One message, its room reserved once (Out::Message). Each shape has a writer of its
// own, as a real writer knows its message's shape: the string writer then saves no
// registers for the piece path. The string writer tests the room first and hands the
// rare case (storage to grow, a message to refuse) to its second instance, which opens
// the message as any writer does: the first then makes no call and saves no registers
// at all (Out::hasRoomFor).
using Orb::NboAttrLog::Out;
template <bool kMakingRoom>
[[gnu::noinline]] void writeStringMessageTo(Out& out, Orb::String8 const& text) {
  std::string_view const v = text.view();
  if (!kMakingRoom && !out.hasRoomFor(4 + v.size())) [[unlikely]]
    return writeStringMessageTo<true>(out, text);
  Out::Message m(out, MsgHeader(kId, 258, 1, 0, 0, 0), 4 + v.size());
  m << v;
  m.close();
}
void writeStringMessage(Out& out, Orb::String8 const& text) {
  writeStringMessageTo<false>(out, text);
}
[[gnu::noinline]] void writePieceMessage(Out& out, Orb::String8 const& text) {
  Out::Message m(out, MsgHeader(kId, 258, 1, 0, 0, 0), 12 + text.size());
  Orb::String8::IteratorConst it(text, 0);
  m << it;
  m.close();
}
void writeMessage(Out& out, Shape s, Orb::String8 const& text) {
  s.piece ? writePieceMessage(out, text) : writeStringMessage(out, text);
}

// The same bytes through the output's << operators, one room test per write.
[[gnu::noinline]] void writeStringByOperators(Out& out, Orb::String8 const& text) {
  out.nextHeaderIs(MsgHeader(kId, 258, 1, 0, 0, 0));
  out << Tok::kTransactOpen << text << Tok::kTransactClose;
}
[[gnu::noinline]] void writePieceByOperators(Out& out, Orb::String8 const& text) {
  out.nextHeaderIs(MsgHeader(kId, 258, 1, 0, 0, 0));
  Orb::String8::IteratorConst it(text, 0);
  out << Tok::kTransactOpen << it << Tok::kTransactClose;
}
void writeMessageByOperators(Out& out, Shape s, Orb::String8 const& text) {
  s.piece ? writePieceByOperators(out, text) : writeStringByOperators(out, text);
}

void waitFd(int fd, short ev) {
  pollfd p{fd, ev, 0};
  ::poll(&p, 1, -1);
}

void readAck(int fd) {
  char c;
  while (::read(fd, &c, 1) != 1) waitFd(fd, POLLIN);
}

unsigned byteSum(std::string_view v) {
  unsigned sum = 0;
  for (char c : v) sum += static_cast<unsigned char>(c);
  return sum;
}

// The reader's adapter: reads every message's string (or piece) with In. One adapter
// type per shape, as a real adapter knows what its messages hold: the view reader then
// keeps no frame for the piece path. With kRuns, the view reader takes each run of
// messages in one call, its sum in a register across the run.
enum class Read { kPiece, kString, kView };
template <Read kRead, bool kRuns = false>
struct Reader : Orb::Entity::OrbNboAttrLogSa {
  Reader(Orb_BitSet flags, unsigned n, Orb::Ptr<Out> const& out, Orb::PtrInterface* context)
      : OrbNboAttrLogSa(flags, n, out, context) {
    handlesAttrRunsIs(kRuns);
  }
  void handleAttrRun(Orb::NboAttrLog::AttrRun& run) override {
    if constexpr (kRuns && kRead == Read::kView) {
      unsigned s = sum;
      run.forEach([&](Orb::NboAttrLog::In& in, Orb::AttributeId, unsigned int) {
        s += byteSum(in.nextStringView());
        benchmark::DoNotOptimize(s);
      });
      sum = s;
    } else {
      OrbNboAttrLogSa::handleAttrRun(run);
    }
  }
  void handleAttrDeserialization(Orb::AttributeId, DeserializationOptions, unsigned int size,
                                 Orb::Ptr<Orb::NboAttrLog::In> const&) override {
    auto const& in = nboAttrLogOut()->reverseLog();
    if constexpr (kRead == Read::kPiece) {
      Orb::String8::Iterator partial;
      Orb::ConnectionInSizeAnchor limit(in, size);
      *in >> partial;
      bytes += partial.size();
    } else if constexpr (kRead == Read::kView) {
      sum += byteSum(in->nextStringView());
    } else {
      sum += byteSum(in->nextString().view());
    }
    benchmark::DoNotOptimize(sum);
  }
  std::size_t bytes = 0;
  unsigned sum = 0;
};

template <Read kRead, bool kRuns = false>
Orb::Ptr<Orb::Entity::OrbNboAttrLogSa> readerFor(Orb::NboAttrLog::Endpoint& e) {
  return Orb::make<Reader<kRead, kRuns>>(0, 0, e.out(), nullptr);
}

// Child: our side. Acknowledges every batch once all its messages are applied.
[[noreturn]] void childOrb(int fd, Shape s) {
  auto e =
      Orb::make<Orb::NboAttrLog::Endpoint>(Orb::NboAttrLog::fdTransport(fd, fd, "bench", true));
  auto r = s.piece  ? readerFor<Read::kPiece>(*e)
           : s.view ? (s.runs ? readerFor<Read::kView, true>(*e) : readerFor<Read::kView>(*e))
                    : readerFor<Read::kString>(*e);
  r->entityIdIs(kId);
  std::uint64_t acked = 0;
  for (;;) {
    waitFd(fd, POLLIN);
    e->receive();
    if (!e->isOpen()) _exit(0);
    while (e->messagesReceived() >= (acked + 1) * s.perBatch()) {
      char c = 1;
      if (::write(fd, &c, 1) != 1) _exit(1);
      ++acked;
    }
  }
}

// Child: the plain loop. Reads batches of bytes and acknowledges each. With use, it
// does with each message's string what our reader does (the same sum at 64 bytes, a
// fresh copy of the piece at 16 KB), finding it at its fixed place in the fixed-size record;
// a record cut by a read waits at the front of the buffer for the rest, as in ours.
[[noreturn]] void childPlain(int fd, std::size_t batch, Shape s, bool use) {
  constexpr std::size_t kChunk = 64 << 10;  // as Endpoint::receive reads
  std::size_t const record = s.messageSize();
  std::size_t const at = kFrameHeaderSize + 1 + (s.piece ? 12 : 4);
  std::string buf(kChunk + record, '\0');
  std::size_t have = 0, got = 0;
  unsigned sum = 0;
  for (;;) {
    waitFd(fd, POLLIN);
    for (;;) {
      ssize_t n = ::read(fd, buf.data() + have, kChunk);
      if (n == 0) _exit(0);
      if (n < 0) break;
      got += static_cast<std::size_t>(n);
      if (use) {
        have += static_cast<std::size_t>(n);
        std::size_t k = 0;
        for (; have - k >= record; k += record) {
          if (s.piece) {
            std::string piece(buf.data() + k + at, s.payload);  // ours: a fresh partial
            benchmark::DoNotOptimize(piece.data());
          } else {
            sum += byteSum({buf.data() + k + at, s.payload});
          }
        }
        benchmark::DoNotOptimize(sum);
        std::memmove(buf.data(), buf.data() + k, have - k);
        have -= k;
      }
      if (static_cast<std::size_t>(n) < kChunk) break;
    }
    while (got >= batch) {
      got -= batch;
      char c = 1;
      if (::write(fd, &c, 1) != 1) _exit(1);
    }
  }
}

// Sends from p until done or the socket is full, as FdTransport::writeSome does.
std::size_t sendSome(int fd, char const* p, std::size_t n) {
  std::size_t moved = 0;
  while (moved < n) {
    ssize_t k = ::send(fd, p + moved, n - moved, MSG_NOSIGNAL);
    if (k <= 0) break;
    moved += static_cast<std::size_t>(k);
  }
  return moved;
}

void nonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Writer and reader each on a core of their own, the same two for every benchmark (the
// first two this process may run on), so that the scheduler never puts both on one core
// nor moves them. (Both sides' figures still fall into two clusters, about 2x apart in
// the writer's kernel time, on this machine: that follows the time of the run, not the
// side, so compare medians of interleaved repetitions.)
int pinnedCore(int which) {
  static cpu_set_t const allowed = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    return set;
  }();
  for (int cpu = 0, seen = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed) && seen++ == which) return cpu;
  return -1;
}
void pinTo(int which) {
  int cpu = pinnedCore(which);
  if (cpu < 0) return;  // a single core: nothing to choose
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  sched_setaffinity(0, sizeof one, &one);
}

pid_t spawn(int sv[2], bool orb, Shape s, std::size_t batchBytes, bool use = false) {
  ::socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  pinnedCore(0);  // read the allowed set before this process narrows it
  pid_t pid = fork();
  if (pid == 0) {
    pinTo(1);
    ::close(sv[0]);
    if (orb) childOrb(sv[1], s);
    nonBlocking(sv[1]);
    childPlain(sv[1], batchBytes, s, use);
  }
  pinTo(0);
  ::close(sv[1]);
  nonBlocking(sv[0]);
  return pid;
}

void finish(benchmark::State& state, int fd, pid_t pid, Shape s) {
  ::close(fd);
  int st;
  waitpid(pid, &st, 0);
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * s.perBatch() * s.messageSize()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * s.perBatch()));
}

Shape shapeOf(benchmark::State const& state) {
  return state.range(0) == 64 ? Shape{32, false} : Shape{16384, true};
}

// Flushes until the output has room for need more bytes, waiting when nothing moved.
[[gnu::noinline]] void flushFor(Orb::NboAttrLog::Endpoint& e, int fd, std::size_t need) {
  while (e.out()->freeSpace() < need)
    if (e.flush() == 0) waitFd(fd, POLLOUT);
}

// One batch, flushed whenever the output has no room for the next message: a function
// of its own, so that the loop's few values stay in registers across the writer's call
// (inside the benchmark loop, the count went to the stack and back on every message).
template <void (*Write)(Orb::NboAttrLog::Out&, Shape, Orb::String8 const&)>
[[gnu::noinline]] void writeBatch(Orb::NboAttrLog::Endpoint& e, int fd, Shape s,
                                  Orb::String8 const& text) {
  Orb::NboAttrLog::Out& out = *e.out();
  std::size_t const need = s.messageSize() + 64;
  for (std::size_t i = s.perBatch(); i != 0; --i) {
    if (out.freeSpace() < need) [[unlikely]]
      flushFor(e, fd, need);
    Write(out, s, text);
  }
}

// The same batch of 64-byte messages written in runs (Out::Run): a run from each flush
// to the next, the writer's cursor and room in registers across its messages. It flushes
// where writeBatch does (when the free space drops below one message and its margin).
[[gnu::noinline]] void writeBatchInRuns(Orb::NboAttrLog::Endpoint& e, int fd, Shape s,
                                        Orb::String8 const& text) {
  Orb::NboAttrLog::Out& out = *e.out();
  std::size_t const need = s.messageSize() + 64;
  std::string_view const v = text.view();
  for (std::size_t i = s.perBatch(); i != 0;) {
    if (out.freeSpace() < need) [[unlikely]]
      flushFor(e, fd, need);
    Out::Run run(out);
    // run.freeSpace() >= need, with one value fewer live across the messages.
    for (std::size_t const most = out.capacity() - need; i != 0 && run.waiting() <= most; --i) {
      run.messageBegin(MsgHeader(kId, 258, 1, 0, 0, 0), 4 + v.size());
      run << v;
      run.messageEnd();
    }
  }
}
// Whole strings in runs, pieces one message at a time (a run carries no pieces).
void writeBatchBest(Orb::NboAttrLog::Endpoint& e, int fd, Shape s, Orb::String8 const& text) {
  s.piece ? writeBatch<writeMessage>(e, fd, s, text) : writeBatchInRuns(e, fd, s, text);
}

template <void (*Batch)(Orb::NboAttrLog::Endpoint&, int, Shape, Orb::String8 const&),
          bool kRuns = false>
void outSocketpairIn(benchmark::State& state) {
  Shape s = shapeOf(state);
  s.view = state.range(1) != 0;
  s.runs = kRuns;
  Orb::String8 text(std::string(s.payload, 'x'));
  int sv[2];
  pid_t pid = spawn(sv, true, s, 0);
  auto e = Orb::make<Orb::NboAttrLog::Endpoint>(
      Orb::NboAttrLog::fdTransport(sv[0], sv[0], "bench", true));
  for (auto _ : state) {
    Batch(*e, sv[0], s, text);
    while (e->wantsWrite())
      if (e->flush() == 0) waitFd(sv[0], POLLOUT);
    readAck(sv[0]);
  }
  e = nullptr;
  int st;
  waitpid(pid, &st, 0);
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * s.perBatch() * s.messageSize()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * s.perBatch()));
}

// Our best: whole strings in runs on both sides (the writer's Out::Run, the reader's
// handleAttrRun).
void BM_OutSocketpairIn(benchmark::State& state) { outSocketpairIn<writeBatchBest, true>(state); }
void BM_OutSocketpairInByMessage(benchmark::State& state) {
  outSocketpairIn<writeBatch<writeMessage>>(state);
}
void BM_OutSocketpairInByOperators(benchmark::State& state) {
  outSocketpairIn<writeBatch<writeMessageByOperators>>(state);
}

// The plain writer, to the plain reader or to ours.
void plainWrite(benchmark::State& state, bool orbReader, bool runs = false) {
  Shape s = shapeOf(state);
  s.view = state.range(1) != 0;
  s.runs = runs;
  // The same bytes, encoded once.
  Orb::NboAttrLog::Out enc(1 << 24);
  Orb::String8 text(std::string(s.payload, 'x'));
  for (std::size_t i = 0; i < s.perBatch(); ++i) writeMessage(enc, s, text);
  std::string bytes(enc.sendData(), enc.sendSize());
  int sv[2];
  pid_t pid = spawn(sv, orbReader, s, bytes.size(), state.range(1) != 0);
  // The Out flushes once it is full, then everything waiting: here, the next capacity
  // bytes of the batch.
  constexpr std::size_t kWindow = Orb::NboAttrLog::Out::kDefaultCapacity;
  for (auto _ : state) {
    std::size_t off = 0;
    while (off < bytes.size()) {
      std::size_t n = sendSome(sv[0], bytes.data() + off, std::min(kWindow, bytes.size() - off));
      if (n == 0) waitFd(sv[0], POLLOUT);
      off += n;
    }
    readAck(sv[0]);
  }
  finish(state, sv[0], pid, s);
}
void BM_PlainWriteRead(benchmark::State& state) { plainWrite(state, false); }
// The plain writer to our reader: no writer of ours goes faster than our reader takes.
// Our reader takes runs; ByMessage, one message per handler call.
void BM_PlainWriteInRead(benchmark::State& state) { plainWrite(state, true, true); }
void BM_PlainWriteInReadByMessage(benchmark::State& state) { plainWrite(state, true); }

// The plain loop whose writer first copies each message into a buffer of an Out's
// capacity, and sends from there as the Out is flushed (when it has no room for the next
// message; what was sent is given back as Out::sent does): the copy no encoder can
// avoid, without any encoding. The reader is the plain one.
void BM_PlainCopyWriteRead(benchmark::State& state) {
  Shape s = shapeOf(state);
  Out enc;
  writeMessage(enc, s, Orb::String8(std::string(s.payload, 'x')));
  std::string const one(enc.sendData(), enc.sendSize());
  int sv[2];
  pid_t pid = spawn(sv, false, s, s.perBatch() * one.size(), state.range(1) != 0);
  std::string buf(2 * Out::kDefaultCapacity + 2 * one.size(), '\0');  // as far as end_ goes
  std::size_t sent = 0, end = 0;
  auto flushOnce = [&] {
    std::size_t n = sendSome(sv[0], buf.data() + sent, end - sent);
    if (n == 0) waitFd(sv[0], POLLOUT);
    sent += n;
    if (sent == end) {
      sent = end = 0;
    } else if (sent > (64u << 10) && sent > end / 2) {
      std::memmove(buf.data(), buf.data() + sent, end - sent);
      end -= sent;
      sent = 0;
    }
  };
  for (auto _ : state) {
    for (std::size_t i = 0; i < s.perBatch(); ++i) {
      while (Out::kDefaultCapacity - (end - sent) < one.size() + 64) flushOnce();
      std::memcpy(buf.data() + end, one.data(), one.size());
      end += one.size();
    }
    while (end != sent) flushOnce();
    readAck(sv[0]);
  }
  finish(state, sv[0], pid, s);
}

// In one process, no transport: 64-byte messages written into an Out whose bytes are
// taken (counted as sent) whenever its capacity is reached, against a memcpy of the same
// bytes into a buffer of the same size. The writer's own cost, without the kernel's.
template <void (*Write)(Out&, Shape, Orb::String8 const&)>
void outEncode(benchmark::State& state) {
  Shape const s{32, false};
  Orb::String8 text(std::string(s.payload, 'x'));
  Out out;
  for (auto _ : state) {
    for (std::size_t i = 0; i < s.perBatch(); ++i) {
      if (out.freeSpace() < s.messageSize() + 64) out.sent(out.sendSize());
      Write(out, s, text);
    }
    benchmark::DoNotOptimize(out.sendData());
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * s.perBatch() * s.messageSize()));
}
void BM_OutEncode(benchmark::State& state) { outEncode<writeMessage>(state); }
// The same messages in runs, each run ending where outEncode takes the bytes.
void BM_OutEncodeRun(benchmark::State& state) {
  Shape const s{32, false};
  Orb::String8 text(std::string(s.payload, 'x'));
  std::string_view const v = text.view();
  Out out;
  for (auto _ : state) {
    for (std::size_t i = s.perBatch(); i != 0;) {
      if (out.freeSpace() < s.messageSize() + 64) out.sent(out.sendSize());
      Out::Run run(out);
      for (; i != 0 && run.freeSpace() >= s.messageSize() + 64; --i) {
        run.messageBegin(MsgHeader(kId, 258, 1, 0, 0, 0), 4 + v.size());
        run << v;
        run.messageEnd();
      }
    }
    benchmark::DoNotOptimize(out.sendData());
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * s.perBatch() * s.messageSize()));
}
void BM_OutEncodeByOperators(benchmark::State& state) { outEncode<writeMessageByOperators>(state); }
void BM_MemcpyEncode(benchmark::State& state) {
  Shape const s{32, false};
  Out enc;
  writeMessage(enc, s, Orb::String8(std::string(s.payload, 'x')));
  std::string const one(enc.sendData(), enc.sendSize());
  std::string buf(Out::kDefaultCapacity, '\0');
  for (auto _ : state) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < s.perBatch(); ++i) {
      if (buf.size() - at < s.messageSize() + 64) at = 0;
      std::memcpy(buf.data() + at, one.data(), one.size());
      benchmark::DoNotOptimize(buf.data() + at);
      at += one.size();
    }
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * s.perBatch() * s.messageSize()));
}

// In one process, no kernel: the bytes of a batch of 64-byte messages handed to a reader
// 64 KB at a time (each read a copy, as a socket's is), to our reader (an Endpoint and
// the view adapter, one handler call per message or per run) and to the plain reader's
// loop (the same sum of each string, found at its fixed place). The readers' own cost,
// without the writer's or the kernel's.
class ReplayTransport : public Orb::NboAttrLog::Transport {
 public:
  explicit ReplayTransport(std::string bytes) : bytes_(std::move(bytes)) {}
  void rewind() { at_ = 0; }
  Result writeSome(char const*, std::size_t n) override { return {n}; }
  Result readSome(char* p, std::size_t n) override {
    n = std::min(n, bytes_.size() - at_);
    std::memcpy(p, bytes_.data() + at_, n);
    at_ += n;
    return {n};
  }
  void close() override {}
  Orb::String8 name() const override { return "replay"; }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
};

std::string batchBytes(Shape s) {
  Out enc(1 << 24);
  Orb::String8 text(std::string(s.payload, 'x'));
  for (std::size_t i = 0; i < s.perBatch(); ++i) writeMessage(enc, s, text);
  return std::string(enc.sendData(), enc.sendSize());
}

template <bool kRuns>
void inDecode(benchmark::State& state) {
  Shape s{32, false, true};
  auto t = Orb::make<ReplayTransport>(batchBytes(s));
  auto e = Orb::make<Orb::NboAttrLog::Endpoint>(t);
  auto r = readerFor<Read::kView, kRuns>(*e);
  r->entityIdIs(kId);
  for (auto _ : state) {
    t->rewind();
    std::uint64_t const before = e->messagesReceived();
    e->receive();
    if (e->messagesReceived() - before != s.perBatch()) state.SkipWithError("messages lost");
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * s.perBatch() * s.messageSize()));
}

void BM_InDecode(benchmark::State& state) { inDecode<false>(state); }
void BM_InDecodeRun(benchmark::State& state) { inDecode<true>(state); }

void BM_PlainDecode(benchmark::State& state) {
  Shape const s{32, false, true};
  std::string const bytes = batchBytes(s);
  constexpr std::size_t kChunk = 64 << 10;  // as Endpoint::receive reads
  std::size_t const record = s.messageSize();
  std::size_t const at = kFrameHeaderSize + 1 + 4;
  std::string buf(kChunk + record, '\0');
  unsigned sum = 0;
  for (auto _ : state) {
    std::size_t have = 0;
    for (std::size_t off = 0; off < bytes.size();) {
      std::size_t const n = std::min(kChunk, bytes.size() - off);
      std::memcpy(buf.data() + have, bytes.data() + off, n);
      off += n;
      have += n;
      std::size_t k = 0;
      for (; have - k >= record; k += record) sum += byteSum({buf.data() + k + at, s.payload});
      benchmark::DoNotOptimize(sum);
      std::memmove(buf.data(), buf.data() + k, have - k);
      have -= k;
    }
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * s.perBatch() * s.messageSize()));
}

}  // namespace

BENCHMARK(BM_OutEncode);
BENCHMARK(BM_OutEncodeRun);
BENCHMARK(BM_OutEncodeByOperators);
BENCHMARK(BM_MemcpyEncode);
BENCHMARK(BM_OutSocketpairIn)->Args({64, 0})->Args({64, 1})->Args({16384, 0})->UseRealTime();
// Every message as one Out::Message, and one handler call per message: no runs.
BENCHMARK(BM_OutSocketpairInByMessage)->Args({64, 1})->UseRealTime();
// The writer of every message through Out's << operators instead of Out::Message.
BENCHMARK(BM_OutSocketpairInByOperators)->Args({64, 1})->UseRealTime();
// Second argument 1: the plain reader uses every string as ours does (the fair
// baseline for our reader's work); 0: it only reads the bytes (the older baseline).
BENCHMARK(BM_PlainWriteRead)
    ->Args({64, 0})
    ->Args({64, 1})
    ->Args({16384, 0})
    ->Args({16384, 1})
    ->UseRealTime();
BENCHMARK(BM_PlainCopyWriteRead)->Args({64, 1})->UseRealTime();
BENCHMARK(BM_PlainWriteInRead)->Args({64, 1})->UseRealTime();
BENCHMARK(BM_PlainWriteInReadByMessage)->Args({64, 1})->UseRealTime();
BENCHMARK(BM_InDecode);
BENCHMARK(BM_InDecodeRun);
BENCHMARK(BM_PlainDecode);

BENCHMARK_MAIN();
