#include "Orb/NboAttrLogConnection.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <vector>

#include "Orb/Exception.h"
#include "Orb/StreamAdapter.h"
#include "Orb/Strep.h"
#include "Orb/Type.h"

namespace Orb::NboAttrLog {

Transport::~Transport() = default;

Transport::Result Transport::writeSegments(Out::Segment const* v, std::size_t k) {
  Result res;
  for (std::size_t i = 0; i < k; ++i) {
    Result r = writeSome(v[i].p, v[i].n);
    res.bytes += r.bytes;
    if (r.closed || r.bytes < v[i].n) {
      res.closed = r.closed;
      res.error = r.error;
      break;
    }
  }
  return res;
}

namespace {

// These errors mean an ordinary end of the connection; they set closed without an error code, so
// the close reason does not call them failures.
bool isPeerGone(int e) { return e == EPIPE || e == ECONNRESET || e == ENOTCONN; }

class FdTransport : public Transport {
 public:
  FdTransport(int r, int w, String8 name, bool isSocket)
      : r_(r), w_(w), name_(std::move(name)), socket_(isSocket) {
    // Both descriptors become non-blocking, so reads and writes return when nothing can move
    // instead of stopping the caller.
    for (int fd : {r_, w_}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  ~FdTransport() override { close(); }

  Result writeSome(char const* p, std::size_t n) override {
    Result res;
    if (w_ < 0) return res.closed = true, res;
    // Writes until all is taken or the descriptor is full. The count stays valid even when closed
    // is set, since part of the data may have gone out before the failure.
    while (res.bytes < n) {
      ssize_t k = socket_ ? ::send(w_, p + res.bytes, n - res.bytes, MSG_NOSIGNAL)
                          : pipeWrite(p + res.bytes, n - res.bytes);
      if (k > 0) {
        res.bytes += static_cast<std::size_t>(k);
        continue;
      }
      if (k < 0 && errno == EINTR) continue;
      if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (k < 0 && !isPeerGone(errno)) res.error = errno;
      res.closed = true;
      break;
    }
    return res;
  }

  // One call: a short write means the descriptor is full (the caller asks again, and
  // sees would-block then).
  Result writeSegments(Out::Segment const* v, std::size_t k) override {
    Result res;
    if (w_ < 0) return res.closed = true, res;
    iovec iov[kMaxSegments];
    k = std::min(k, kMaxSegments);
    for (std::size_t i = 0; i < k; ++i) iov[i] = {const_cast<char*>(v[i].p), v[i].n};
    for (;;) {
      ssize_t n;
      if (socket_) {
        msghdr m{};
        m.msg_iov = iov;
        m.msg_iovlen = k;
        n = ::sendmsg(w_, &m, MSG_NOSIGNAL);
      } else {
        n = withoutSigpipe([&] { return ::writev(w_, iov, static_cast<int>(k)); });
      }
      if (n > 0) return res.bytes = static_cast<std::size_t>(n), res;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return res;
      if (n < 0 && !isPeerGone(errno)) res.error = errno;
      res.closed = true;
      return res;
    }
  }
  bool gathers() const override { return true; }

  Result readSome(char* p, std::size_t n) override {
    Result res;
    if (r_ < 0) return res.closed = true, res;
    for (;;) {
      ssize_t k = ::read(r_, p, n);
      if (k > 0) return res.bytes = static_cast<std::size_t>(k), res;
      if (k == 0) return res.closed = true, res;
      if (errno == EINTR) continue;
      // Zero bytes without closed means that nothing is there yet; end of file sets closed
      // instead.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return res;
      if (!isPeerGone(errno)) res.error = errno;
      res.closed = true;
      return res;
    }
  }

  int readFd() const override { return r_; }
  int writeFd() const override { return w_; }
  void close() override {
    if (r_ >= 0) ::close(r_);
    // A socket uses one descriptor for both directions and must be closed once only. Setting both
    // to -1 afterwards makes a second call harmless.
    if (w_ >= 0 && w_ != r_) ::close(w_);
    r_ = w_ = -1;
  }
  String8 name() const override { return name_; }

 private:
  // A pipe whose reader is gone raises SIGPIPE: block it for the call and take a signal
  // it raised, so the process sees EPIPE only.
  ssize_t pipeWrite(char const* p, std::size_t n) {
    return withoutSigpipe([&] { return ::write(w_, p, n); });
  }
  template <class F>
  static ssize_t withoutSigpipe(F const& write) {
    sigset_t pipe, old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    ssize_t k = write();
    int e = errno;
    if (k < 0 && e == EPIPE) {
      timespec zero{0, 0};
      while (sigtimedwait(&pipe, nullptr, &zero) > 0) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = e;
    return k;
  }

  static constexpr std::size_t kMaxSegments = 64;  // within IOV_MAX
  int r_, w_;
  String8 name_;
  bool socket_;
};

}  // namespace

Ptr<Transport> fdTransport(int readFd, int writeFd, String8 name, bool isSocket) {
  return make<FdTransport>(readFd, writeFd, std::move(name), isSocket);
}

std::pair<Ptr<Transport>, Ptr<Transport>> socketPairTransports() {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
    throwRangeException(format("attribute log: socketpair: %s", std::strerror(errno)));
  // Each end reads and writes through its own single descriptor.
  return {fdTransport(sv[0], sv[0], "socketpair", true),
          fdTransport(sv[1], sv[1], "socketpair", true)};
}

std::pair<Ptr<Transport>, Ptr<Transport>> pipePairTransports() {
  int a[2], b[2];
  if (::pipe2(a, O_CLOEXEC) != 0)
    throwRangeException(format("attribute log: pipe: %s", std::strerror(errno)));
  if (::pipe2(b, O_CLOEXEC) != 0) {
    // Kept before the first pipe is closed, as close() may change errno and the message needs the
    // cause.
    int e = errno;
    ::close(a[0]);
    ::close(a[1]);
    throwRangeException(format("attribute log: pipe: %s", std::strerror(e)));
  }
  // End one writes a, reads b; end two the other way round.
  return {fdTransport(b[0], a[1], "pipe", false), fdTransport(a[0], b[1], "pipe", false)};
}

// ---- shared memory ---------------------------------------------------------------

namespace {

using Layout = SharedMemoryLayout;

// One end of a shared-memory connection: writes ring out_, reads ring in_, and keeps
// its own copy of the two counters it advances (each look at the peer's reads it once
// into a local, which is checked and alone used; it is never trusted).
class SharedMemoryTransport : public Transport {
 public:
  SharedMemoryTransport(int fd, void* base, bool serving, String8 name)
      : fd_(fd),
        base_(static_cast<char*>(base)),
        out_(serving ? 0 : 1),
        in_(serving ? 1 : 0),
        name_(std::move(name)) {
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~SharedMemoryTransport() override { close(); }

  Result writeSome(char const* p, std::size_t n) override {
    Out::Segment const s{p, n};
    return writeSegments(&s, 1);
  }

  Result writeSegments(Out::Segment const* v, std::size_t k) override {
    Result res;
    // Once broken, the call that found it has told why.
    if (fd_ < 0 || broken_) return res.closed = true, res;
    std::size_t i = 0, off = 0;  // the next byte: segment i, off bytes into it
    bool asked = false;
    for (;;) {
      std::uint64_t const read = load(Layout::read(out_), __ATOMIC_ACQUIRE);
      std::uint64_t const used = written_ - read;
      if (used > Layout::kRingBytes) return protocolError(res);
      std::size_t room = static_cast<std::size_t>(Layout::kRingBytes - used);
      std::size_t const before = res.bytes;
      while (i < k && room > 0) {
        std::size_t const n = std::min(room, v[i].n - off);
        put(v[i].p + off, n);
        room -= n;
        res.bytes += n;
        off += n;
        if (off == v[i].n) ++i, off = 0;
      }
      if (res.bytes != before) {
        store(Layout::written(out_), written_, __ATOMIC_RELEASE);
        if (!wakePeer(Layout::readerWaits(out_)))
          return res.closed = true, res.error = broken_, res;
      }
      if (i == k || asked) return res;
      // Full: ask the reader for a wakeup, then look once more (it may have read since).
      store(Layout::writerWaits(out_), 1, __ATOMIC_SEQ_CST);
      __atomic_thread_fence(__ATOMIC_SEQ_CST);
      asked = true;
    }
  }
  bool gathers() const override { return true; }

  Result readSome(char* p, std::size_t n) override {
    Result res;
    if (fd_ < 0 || broken_) return res.closed = true, res;
    drainWakeups();
    bool asked = false;
    for (;;) {
      std::uint64_t const written = load(Layout::written(in_), __ATOMIC_ACQUIRE);
      std::uint64_t const ready = written - read_;
      if (ready > Layout::kRingBytes) return protocolError(res);
      std::size_t const k = static_cast<std::size_t>(std::min<std::uint64_t>(ready, n - res.bytes));
      take(p + res.bytes, k);
      res.bytes += k;
      if (k) store(Layout::read(in_), read_, __ATOMIC_RELEASE);
      if (res.bytes == n || asked) break;
      // Empty: ask the writer for a wakeup, then look once more.
      store(Layout::readerWaits(in_), 1, __ATOMIC_SEQ_CST);
      __atomic_thread_fence(__ATOMIC_SEQ_CST);
      asked = true;
    }
    if (res.bytes && !wakePeer(Layout::writerWaits(in_))) peerGone_ = true;
    // The peer's last bytes are read before its close is reported.
    if (res.bytes == 0 && peerGone_) res.closed = true, res.error = readError_;
    return res;
  }

  int readFd() const override { return fd_; }
  // A quarter of the ring: the fewer, larger reads leave fewer frames cut at a read's end
  // to move to the buffer's front.
  std::size_t readSize() const override { return Layout::kRingBytes / 4; }
  // Room in the ring is told by a wakeup on readFd(); there is nothing to poll for writing.
  int writeFd() const override { return -1; }
  void close() override {
    if (fd_ >= 0) ::close(fd_);
    if (base_) ::munmap(base_, Layout::kBytes);
    fd_ = -1;
    base_ = nullptr;
  }
  String8 name() const override { return name_; }

 private:
  std::uint64_t* at(std::size_t offset) const {
    return reinterpret_cast<std::uint64_t*>(base_ + offset);
  }
  std::uint64_t load(std::size_t offset, int order) const {
    return __atomic_load_n(at(offset), order);
  }
  void store(std::size_t offset, std::uint64_t v, int order) const {
    __atomic_store_n(at(offset), v, order);
  }
  // Large runs go to the ring with stores that bypass this core's cache: the reader's
  // core then reads them from memory instead of taking each line from this core, which
  // costs the writer several times a plain copy (and the next copy into a line the
  // reader holds, as much again).
  static void copyOut(char* d, char const* p, std::size_t n) {
#if defined(__SSE2__)
    if (n < 256) return (void)std::memcpy(d, p, n);
    std::size_t const head = (16 - (reinterpret_cast<std::uintptr_t>(d) & 15)) & 15;
    std::memcpy(d, p, head);
    d += head, p += head, n -= head;
    for (; n >= 64; n -= 64, d += 64, p += 64) {
      __m128i const a = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p));
      __m128i const b = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p + 16));
      __m128i const c = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p + 32));
      __m128i const e = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p + 48));
      _mm_stream_si128(reinterpret_cast<__m128i*>(d), a);
      _mm_stream_si128(reinterpret_cast<__m128i*>(d + 16), b);
      _mm_stream_si128(reinterpret_cast<__m128i*>(d + 32), c);
      _mm_stream_si128(reinterpret_cast<__m128i*>(d + 48), e);
    }
    std::memcpy(d, p, n);
    _mm_sfence();  // before the count that publishes them
#else
    std::memcpy(d, p, n);
#endif
  }
  void put(char const* p, std::size_t n) {
    char* ring = base_ + Layout::ring(out_);
    std::size_t const pos = static_cast<std::size_t>(written_ % Layout::kRingBytes);
    std::size_t const first = std::min(n, Layout::kRingBytes - pos);
    copyOut(ring + pos, p, first);
    copyOut(ring, p + first, n - first);
    written_ += n;
  }
  void take(char* p, std::size_t n) {
    char const* ring = base_ + Layout::ring(in_);
    std::size_t const pos = static_cast<std::size_t>(read_ % Layout::kRingBytes);
    std::size_t const first = std::min(n, Layout::kRingBytes - pos);
    std::memcpy(p, ring + pos, first);
    std::memcpy(p + first, ring, n - first);
    read_ += n;
  }
  Result protocolError(Result res) {
    broken_ = EPROTO;
    res.closed = true;
    res.error = EPROTO;
    return res;
  }
  // After the counter the peer waits on moved: wakes it if it asked (taking the request
  // in one exchange, so that a request made again meanwhile stands); false when the
  // socket says it is gone.
  bool wakePeer(std::size_t waits) {
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    if (!load(waits, __ATOMIC_RELAXED) || !__atomic_exchange_n(at(waits), 0, __ATOMIC_SEQ_CST))
      return true;
    char const b = 0;
    for (;;) {
      ssize_t const k = ::send(fd_, &b, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (k == 1 || (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) return true;
      if (k < 0 && errno == EINTR) continue;
      if (k < 0 && !isPeerGone(errno)) broken_ = errno;
      return false;
    }
  }
  // Reads the wakeups that arrived (their bytes mean nothing); notes a peer that is gone.
  void drainWakeups() {
    char buf[256];
    for (int round = 0; round < 4; ++round) {
      ssize_t const k = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (k == static_cast<ssize_t>(sizeof buf)) continue;
      if (k > 0) return;
      if (k == 0) {
        peerGone_ = true;
        return;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      if (!isPeerGone(errno)) readError_ = errno;
      peerGone_ = true;
      return;
    }
  }

  int fd_;
  char* base_;
  int out_, in_;  // the rings this end writes and reads
  std::uint64_t written_ = 0, read_ = 0;
  bool peerGone_ = false;
  int broken_ = 0;     // errno that ended the connection
  int readError_ = 0;  // of the socket, when it failed otherwise than by the peer's close
  String8 name_;
};

void* mapRegion(int memfd) {
  void* base = ::mmap(nullptr, Layout::kBytes, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
  return base == MAP_FAILED ? nullptr : base;
}

}  // namespace

Ptr<Transport> sharedMemoryOffer(int socketFd, String8 name) {
  int const memfd = ::memfd_create("orb-attr-log", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (memfd < 0)
    throwRangeException(format("attribute log: memfd_create: %s", std::strerror(errno)));
  void* base = nullptr;
  auto fail = [&](char const* what) {
    int const e = errno;
    if (base) ::munmap(base, Layout::kBytes);
    ::close(memfd);
    throwRangeException(format("attribute log: shared memory: %s: %s", what, std::strerror(e)));
  };
  if (::ftruncate(memfd, static_cast<off_t>(Layout::kBytes)) != 0) fail("ftruncate");
  // Sealed, so that neither end can shrink the region under the other's mapping.
  if (::fcntl(memfd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) fail("seal");
  if (!(base = mapRegion(memfd))) fail("mmap");
  auto* words = static_cast<std::uint64_t*>(base);
  words[0] = Layout::kMark;
  // Each reader starts out waiting: the first bytes written wake it.
  for (int r = 0; r < 2; ++r) words[Layout::readerWaits(r) / 8] = 1;
  char b = 0;
  iovec iov{&b, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr m{};
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&m);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &memfd, sizeof memfd);
  ssize_t k;
  do k = ::sendmsg(socketFd, &m, MSG_NOSIGNAL);
  while (k < 0 && errno == EINTR);
  if (k != 1) fail("send");
  ::close(memfd);  // the mapping keeps the region
  return make<SharedMemoryTransport>(socketFd, base, true, std::move(name));
}

Ptr<Transport> sharedMemoryTake(int socketFd, String8 name, int timeoutMs) {
  auto refuse = [](std::string const& why) {
    throwRangeException("attribute log: shared memory refused: " + why);
  };
  pollfd p{socketFd, POLLIN, 0};
  int rc;
  do rc = ::poll(&p, 1, timeoutMs);
  while (rc < 0 && errno == EINTR);
  if (rc <= 0) refuse("none offered in time");
  char b;
  iovec iov{&b, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
  msghdr m{};
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  ssize_t k;
  do k = ::recvmsg(socketFd, &m, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
  while (k < 0 && errno == EINTR);
  if (k != 1) refuse(k == 0 ? "the peer closed" : "no offer on the socket");
  // Every descriptor that came is closed but the one region taken.
  std::vector<int> fds;
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    std::size_t const n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < n; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      fds.push_back(fd);
    }
  }
  auto closeAll = [&] {
    for (int fd : fds) ::close(fd);
  };
  if (fds.size() != 1 || (m.msg_flags & MSG_CTRUNC)) {
    closeAll();
    refuse(format("%zu descriptors sent, one expected", fds.size()).str());
  }
  int const memfd = fds[0];
  struct stat st {};
  int const seals = ::fcntl(memfd, F_GET_SEALS);
  std::string why;
  if (::fstat(memfd, &st) != 0 || !S_ISREG(st.st_mode))
    why = "not a memory file";
  else if (seals < 0 || !(seals & F_SEAL_SHRINK))
    why = "not sealed against shrinking";
  else if (static_cast<std::size_t>(st.st_size) != Layout::kBytes)
    why = format("%lld bytes, %zu expected", static_cast<long long>(st.st_size), Layout::kBytes)
              .str();
  void* base = why.empty() ? mapRegion(memfd) : nullptr;
  if (why.empty() && !base) why = std::string("mmap: ") + std::strerror(errno);
  closeAll();
  if (base &&
      __atomic_load_n(static_cast<std::uint64_t*>(base), __ATOMIC_RELAXED) != Layout::kMark) {
    ::munmap(base, Layout::kBytes);
    why = "not an attribute-log region";
  }
  if (!why.empty()) refuse(why);
  return make<SharedMemoryTransport>(socketFd, base, false, std::move(name));
}

// ---- in-memory pair --------------------------------------------------------------

// A ring over storage that grows (up to the capacity) as bytes queue up: two copies per
// byte, as through a socket, and no allocation once it has reached its working size.
// When it is empty, a writer's whole buffer may be taken instead of copied (handOff):
// the storages of the two change places.
struct MemoryTransport::Pipe {
  Out::Storage ring;
  std::size_t head = 0;  // first queued byte
  std::size_t queued = 0;
  std::size_t capacity;
  bool writerClosed = false;
  bool readerClosed = false;
  // Storage replaced while the reader held a view into it: kept until it consumes.
  Out::Storage retired;
  bool lent = false;

  char* at(std::size_t i) { return reinterpret_cast<char*>(ring.data()) + i; }
  void push(char const* p, std::size_t n) {
    if (queued + n > ring.size()) grow(queued + n);
    std::size_t tail = head + queued;
    if (tail >= ring.size()) tail -= ring.size();
    // A write that reaches the end of the storage goes on at its start. With 10 bytes of storage,
    // head 7 and 2 queued, 4 new bytes have their tail at 9: one goes there and three go to index
    // 0.
    std::size_t first = std::min(n, ring.size() - tail);
    std::memcpy(at(tail), p, first);
    std::memcpy(at(0), p + first, n - first);
    queued += n;
  }
  void pop(char* p, std::size_t n) {
    // A copying read ends any lent view too, so storage kept for that view can be released.
    lent = false;
    retired = Out::Storage();
    std::size_t first = std::min(n, ring.size() - head);
    std::memcpy(p, at(head), first);
    std::memcpy(p + first, at(0), n - first);
    head += n;
    if (head >= ring.size()) head -= ring.size();
    queued -= n;
    // Going back to the start when empty lets the next bytes lie in one run, which lend() can show
    // whole.
    if (queued == 0) head = 0;
  }
  void grow(std::size_t need) {
    // Never small enough for the string's inline buffer, whose bytes would move with a
    // swap under a lent view.
    std::size_t size = std::max(
        {need, std::min(std::max(2 * ring.size(), std::size_t{4096}), capacity), std::size_t{64}});
    Out::Storage fresh(size, Out::Storage::value_type{});
    std::size_t first = std::min(queued, ring.size() - head);
    if (queued) {
      std::memcpy(fresh.data(), at(head), first);
      std::memcpy(fresh.data() + first, at(0), queued - first);
    }
    // Only the first storage replaced during a loan is kept. After a second growth the view still
    // points into that first one, so the one in between can go.
    if (lent && retired.empty()) retired.swap(ring);  // the storage the view is into
    ring.swap(fresh);
    head = 0;
  }
  // The queued bytes up to the end of the storage (a frame across its end is read with
  // a copy).
  std::string_view lend() {
    // An empty view is not a loan, so nobody has to consume it before a hand-off can take place.
    lent = queued != 0;
    return {at(head), std::min(queued, ring.size() - head)};
  }
  void take(std::size_t n) {
    head += n;
    if (head >= ring.size()) head -= ring.size();
    queued -= n;
    if (queued == 0) head = 0;
    lent = false;
    retired = Out::Storage();
  }
};

namespace {
// Owns both directions of a pair. Each end holds a reference, so the pipes outlive whichever end
// goes first.
struct MemoryShared : VFPtrInterface {
  explicit MemoryShared(std::size_t cap) {
    ab.capacity = cap;
    ba.capacity = cap;
  }
  MemoryTransport::Pipe ab, ba;  // a writes ab, b writes ba
};
}  // namespace

MemoryTransport::MemoryTransport(Ptr<VFPtrInterface> shared, Pipe* out, Pipe* in)
    : shared_(std::move(shared)), out_(out), in_(in) {}

MemoryTransport::~MemoryTransport() { close(); }

std::pair<Ptr<MemoryTransport>, Ptr<MemoryTransport>> MemoryTransport::pair(std::size_t capacity) {
  auto s = make<MemoryShared>(capacity);
  Ptr<VFPtrInterface> shared(s.ptr());
  // The same two pipes are passed in opposite order, which makes the output of one end the input
  // of the other.
  return {Ptr<MemoryTransport>::adopt(new MemoryTransport(shared, &s->ab, &s->ba)),
          Ptr<MemoryTransport>::adopt(new MemoryTransport(shared, &s->ba, &s->ab))};
}

Transport::Result MemoryTransport::writeSome(char const* p, std::size_t n) {
  Result r;
  if (closed_ || out_->readerClosed) return r.closed = true, r;
  // capacityIs() may set the limit below what is already queued, and a plain subtraction would
  // then wrap to a huge number.
  std::size_t room = out_->capacity > out_->queued ? out_->capacity - out_->queued : 0;
  r.bytes = std::min(room, n);
  if (r.bytes) out_->push(p, r.bytes);
  return r;
}

Transport::Result MemoryTransport::readSome(char* p, std::size_t n) {
  Result r;
  if (closed_) return r.closed = true, r;
  r.bytes = std::min(n, in_->queued);
  if (r.bytes) in_->pop(p, r.bytes);
  // The writer's close is reported only once its queued bytes have been read, so nothing written
  // before it is lost.
  if (r.bytes == 0 && in_->writerClosed) r.closed = true;
  return r;
}

std::size_t MemoryTransport::handOff(Out& out) {
  // Only into an empty pipe that takes it all: what a copy would have accepted.
  if (closed_ || out_->readerClosed || out_->queued != 0 || out_->lent ||
      out.sendSize() > out_->capacity)
    return 0;
  // Afterwards the ring is the writer's old buffer with n bytes from index 0, and the writer goes
  // on with the old ring storage. If the swap was declined, n is 0 and the pipe simply stays
  // empty.
  std::size_t n = out.storageSwap(out_->ring);
  out_->head = 0;
  out_->queued = n;
  return n;
}

std::string_view MemoryTransport::peek() {
  if (closed_) return {};
  return in_->lend();
}

void MemoryTransport::consume(std::size_t n) { in_->take(n); }

void MemoryTransport::close() {
  if (closed_) return;
  closed_ = true;
  // The flags are seen by the other end: its reads end once the queue is drained, and its writes
  // fail at once.
  out_->writerClosed = true;
  in_->readerClosed = true;
}

std::size_t MemoryTransport::capacity() const { return out_->capacity; }
void MemoryTransport::capacityIs(std::size_t n) { out_->capacity = n; }
std::size_t MemoryTransport::queued() const { return out_->queued; }

// ---- endpoint --------------------------------------------------------------------

Endpoint::Endpoint(Ptr<Transport> transport, EndpointOptions const& options)
    : transport_(std::move(transport)),
      options_(options),
      // A smaller output could never hold the room a string piece waits for.
      out_(make<Out>(std::max(options.outCapacity, Out::kMinEndpointCapacity))),
      in_(make<In>()) {
  out_->endpointIs(this);
  out_->holdsPiecesIs(transport_->gathers());
  in_->endpointIs(this);
  demuxer_ = make<Demuxer>(this);
  NboAttrLogHealth::_fwkType();  // filed with the first connection, not at load
  health_ = make<NboAttrLogHealth>(Name(transport_->name()));
  health_->peerUidIs(static_cast<unsigned int>(options_.peerUid));
  health_->peerPidIs(static_cast<int>(options_.peerPid));
  refreshHealth();
}

namespace {
Seconds now() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<Seconds>(t.tv_sec) + t.tv_nsec / 1e9;
}
}  // namespace

void Endpoint::abortSent(EntityId entity, AttributeId attr) {
  lastAbort_ = format("abort of attribute %d of entity %u/%u", attr, entity.low, entity.high);
}

void Endpoint::refreshHealth() {
  NboAttrLogHealth& h = *health_;
  // The health's own messages are left out, so that sending it does not change it.
  std::uint64_t const taken = ownBytesTaken();
  std::size_t const ownWaiting = static_cast<std::size_t>(ownWritten_ - taken);
  // Output dropped for a gone peer never counts as sent, so the own share can exceed what really
  // waits. The minimum keeps the unsigned subtraction from wrapping.
  std::size_t const waiting = out_->waiting() - std::min(out_->waiting(), ownWaiting);
  std::size_t const free = waiting >= out_->capacity() ? 0 : out_->capacity() - waiting;
  h.messagesWrittenIs(static_cast<double>(out_->messagesWritten() - ownMessages_));
  h.bytesSentIs(static_cast<double>(bytesSent_ - std::min(bytesSent_, taken)));
  h.waitingBytesIs(static_cast<unsigned int>(std::min<std::size_t>(waiting, ~0u)));
  h.freeBufferSpaceIs(static_cast<unsigned int>(std::min<std::size_t>(free, ~0u)));
  unsigned int attrs = 0, keys = 0;
  String8 bookmark;
  for (auto const& sa : demuxer_->flowOuts()) {
    FlowOut const* fo = sa->flowOut();
    if (!fo || sa == healthSa_) continue;
    attrs += fo->dirtyAttributes();
    keys += fo->dirtyKeys();
    // Only the first flow-out that has a bookmark is shown; the dirty counts go on adding up over
    // the rest.
    if (bookmark.empty() && fo->bookmark()) {
      auto const* slot = dynamic_cast<FlowSlotBase const*>(fo->bookmark().ptr());
      bookmark = format("%d %s", fo->attrId(), slot ? slot->text().c_str() : "?");
    }
  }
  h.dirtyAttributesIs(attrs);
  h.dirtyKeysIs(keys);
  h.bookmarkIs(bookmark);
  // The health adapter is itself waiting for synchronisation after it is mounted, and must not
  // make the connection look busy.
  h.snapshotInProgressIs(std::any_of(syncPending_.begin(), syncPending_.end(),
                                     [&](auto const* sa) { return sa != healthSa_.ptr(); }));
  h.lastResyncTimeIs(lastResync_);
  if (!lastAbort_.empty()) h.lastAbortOrDisconnectIs(lastAbort_);
  h.connectedIs(open_);
}

template <class F>
void Endpoint::writeOwn(F const& write) {
  // Sent plus waiting bytes give a position in the whole output stream that a flush does not
  // change, so the range written here can be matched against bytesSent_ later.
  std::uint64_t const begin = bytesSent_ + out_->waiting();
  std::uint64_t const messages = out_->messagesWritten();
  write();
  std::uint64_t const end = bytesSent_ + out_->waiting();
  if (end > begin) {
    own_.emplace_back(begin, end);
    ownWritten_ += end - begin;
  }
  ownMessages_ += out_->messagesWritten() - messages;
}

std::uint64_t Endpoint::ownBytesTaken() {
  // Ranges sent in full are added to a running total and dropped from the front, as they were
  // recorded in stream order. The front one left may be partly sent and is counted anew at each
  // call.
  while (!own_.empty() && own_.front().second <= bytesSent_) {
    ownTaken_ += own_.front().second - own_.front().first;
    own_.pop_front();
  }
  std::uint64_t partial = 0;
  if (!own_.empty() && bytesSent_ > own_.front().first) partial = bytesSent_ - own_.front().first;
  return ownTaken_ + partial;
}

void Endpoint::publishHealth() {
  // Mounts the health entity once at most, and not on a closed connection.
  if (healthSa_ || !open_) return;
  writeOwn([&] { healthSa_ = mount(Ptr<Entity>(health_.ptr())); });
}

void Endpoint::sendHealth() {
  if (!healthSa_ || !healthSa_->flowOut() || !open_ || !out_->hasSufficientBuffer()) return;
  writeOwn([&] {
    try {
      walk(healthSa_.ptr());
    } catch (std::exception const& e) {
      report(std::string("health of this connection not sent: ") + e.what());
      // A failing health report costs only its own flow-out; the connection and the other entities
      // go on.
      demuxer_->flowOutDel(healthSa_.ptr());
    }
  });
}

Endpoint::~Endpoint() {
  // Adapters go before the entities they stream (they hold them weakly).
  detachAll();
  mounted_.clear();
  copies_.clear();
  out_->endpointIs(nullptr);
  in_->endpointIs(nullptr);
}

std::pair<Ptr<Endpoint>, Ptr<Endpoint>> Endpoint::socketPair(EndpointOptions const& o) {
  auto [a, b] = socketPairTransports();
  return {make<Endpoint>(a, o), make<Endpoint>(b, o)};
}

std::pair<Ptr<Endpoint>, Ptr<Endpoint>> Endpoint::pipePair(EndpointOptions const& o) {
  auto [a, b] = pipePairTransports();
  return {make<Endpoint>(a, o), make<Endpoint>(b, o)};
}

std::pair<Ptr<Endpoint>, Ptr<Endpoint>> Endpoint::sharedMemoryPair(EndpointOptions const& o) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
    throwRangeException(format("attribute log: socketpair: %s", std::strerror(errno)));
  Ptr<Transport> a, b;
  try {
    a = sharedMemoryOffer(sv[0], "shared memory");
  } catch (...) {
    ::close(sv[0]);
    ::close(sv[1]);
    throw;
  }
  try {
    b = sharedMemoryTake(sv[1], "shared memory", 0);
  } catch (...) {
    ::close(sv[1]);
    throw;
  }
  return {make<Endpoint>(a, o), make<Endpoint>(b, o)};
}

std::pair<Ptr<Endpoint>, Ptr<Endpoint>> Endpoint::memoryPair(std::size_t capacity,
                                                             EndpointOptions const& o) {
  auto [a, b] = MemoryTransport::pair(capacity);
  return {make<Endpoint>(Ptr<Transport>(a.ptr()), o), make<Endpoint>(Ptr<Transport>(b.ptr()), o)};
}

void Endpoint::report(std::string const& line) const {
  if (reporter_)
    reporter_(line);
  else
    std::fprintf(stderr, "orb: %s\n", line.c_str());
}

void Endpoint::close(std::string const& reason) {
  if (!open_) return;
  // Cleared first, so a nested close returns at once and the first reason stands. The loops in
  // flush(), receive() and drainFlowOuts() test this flag and stop. The health refresh comes later
  // and thus shows the connection as down.
  open_ = false;
  closeReason_ = reason;
  lastAbort_ = reason;
  transport_->close();
  refreshHealth();
  report("connection to " + peerName().str() + " closed: " + reason);
}

Ptr<Entity::OrbNboAttrLogSa> Endpoint::mount(Ptr<Entity> const& entity,
                                             PtrInterface::NotifieeConst::Orb_BitSet flags) {
  if (!entity) throwRangeException("null ValidPtr");
  if (readOnlyPeer()) flags |= Entity::OrbNboAttrLogSa::kIsRemoteReadOnly;
  // Null means that this entity cannot be streamed, which is an error here; the entity is
  // remembered only after that check.
  Ptr<Entity::OrbNboAttrLogSa> sa = entity->orbNboAttrLogSaIs(flags, 0, out_, nullptr);
  if (!sa) throwRangeException(format("attribute log: %s does not stream", entity->name().c_str()));
  if (std::find(mounted_.begin(), mounted_.end(), entity) == mounted_.end())
    mounted_.push_back(entity);
  // The entity is announced before its sync mode and its attributes, because a receiver refuses
  // messages for an entity id it does not know. The adapter then stays in syncPending_ until
  // walk() has finished its first full pass.
  sa->doSerializeOrphan();
  sa->sendSyncMode(syncModeResynchronising);
  demuxer_->createFlowOut(sa.ptr(), ConnectDesc(), false, 6);
  syncPending_.push_back(sa.ptr());
  return sa;
}

void Endpoint::unmount(Entity* entity) {
  Ptr<Entity::OrbNboAttrLogSa> sa = entity->orbNboAttrLogSaDel(Ptr<Out const>(out_.ptr()));
  // The raw pointer has to leave syncPending_ while sa still keeps the adapter alive.
  if (sa) std::erase(syncPending_, sa.ptr());
  std::erase_if(mounted_, [&](auto const& e) { return e.ptr() == entity; });
}

void Endpoint::detachAll() {
  // Takes every adapter out of the demuxer before the raw pointers and the health adapter are
  // forgotten.
  for (auto& sa : demuxer_->reactors()) demuxer_->reactorDel(sa->entityId());
  syncPending_.clear();
  healthSa_ = nullptr;
}

Ptr<Entity> Endpoint::copy(String8 const& typeName, Name const& name) const {
  // Name and full type name must both match; the first match in order of arrival wins.
  for (auto const& e : copies_)
    if (e->name() == name && e->fwkType() && e->fwkType()->fullTypeName() == typeName) return e;
  return nullptr;
}

std::size_t Endpoint::flush() {
  std::size_t moved = 0;
  if (writeDead_) out_->sent(out_->sendSize());
  if (open_ && !writeDead_) {
    std::size_t n = transport_->handOff(*out_);
    moved += n;
    bytesSent_ += n;
  }
  while (open_ && !writeDead_ && out_->sendSize() > 0) {
    Transport::Result r;
    if (out_->isScattered()) {
      Out::Segment v[64];
      r = transport_->writeSegments(v, out_->sendSegments(v, std::size(v)));
    } else {
      r = transport_->writeSome(out_->sendData(), out_->sendSize());
    }
    out_->sent(r.bytes);
    moved += r.bytes;
    bytesSent_ += r.bytes;
    if (r.closed) {
      // What the peer wrote before it went may still wait to be read: the connection
      // ends when reading ends. Output for a gone peer is dropped.
      writeFailed_ = r.error ? std::string("write failed: ") + std::strerror(r.error) : "";
      writeDead_ = true;
      out_->sent(out_->sendSize());
      break;
    }
    if (r.bytes == 0) break;
  }
  refreshHealth();
  return moved;
}

std::size_t Endpoint::receive(std::size_t maxBytes) {
  Ptr<Endpoint> hold(this);
  if (dispatching_) return 0;  // a handler does not read the stream under itself
  std::uint64_t const before = received_;
  while (open_ && maxBytes > 0) {
    // Whole frames the transport can lend are read where they lie, without a copy; the
    // rest goes through the read buffer.
    if (rpos_ == rend_) {
      std::string_view lent = transport_->peek();
      if (lent.size() > maxBytes) lent = lent.substr(0, maxBytes);
      std::size_t used = 0;
      bool ok =
          lent.empty() || dispatchFrames(lent.data(), lent.size(), used, taken_ + lent.size());
      if (!lent.empty()) transport_->consume(used);
      taken_ += used;
      if (!ok) break;
      maxBytes -= used;
      if (maxBytes == 0) break;
    }
    // Read into the tail of a buffer that holds at most one frame plus one read; bytes
    // past rend_ are not part of the stream.
    std::size_t want = std::min(transport_->readSize(), maxBytes);
    if (rpos_ == rend_) rpos_ = rend_ = 0;
    if (rpos_ > 0 && rend_ + want > rbuf_.size()) {
      std::memmove(rbuf_.data(), rbuf_.data() + rpos_, rend_ - rpos_);
      rend_ -= rpos_;
      rpos_ = 0;
    }
    if (rend_ + want > rbuf_.size()) rbuf_.resize(rend_ + want);
    Transport::Result r = transport_->readSome(rbuf_.data() + rend_, want);
    rend_ += r.bytes;
    taken_ += r.bytes;
    maxBytes -= r.bytes;
    // Every complete frame is dispatched before the connection state is looked at, so
    // a peer that writes and closes is heard in full.
    if (open_ && !dispatchFrames(rbuf_.data(), rend_, rpos_, taken_)) break;
    if (r.closed) {
      std::size_t partial = rend_ - rpos_;
      if (partial)
        close(format("peer closed in the middle of a message (%zu bytes of it arrived)", partial)
                  .str());
      else if (r.error)
        close(std::string("read failed: ") + std::strerror(r.error));
      else
        close(writeFailed_.empty() ? "peer closed" : writeFailed_);
      break;
    }
    if (r.bytes < want) break;
  }
  refreshHealth();
  return received_ - before;
}

namespace {
Ptr<In> const kNoInput;  // handlers read the connection's input through reverseLog()
}  // namespace

bool Endpoint::dispatchFrames(char const* data, std::size_t end, std::size_t& pos,
                              std::uint64_t arrived) {
  // Also on an exception out of a handler: the frames stay where they are only until
  // this returns. The adapter of a run of messages is held once for the run.
  struct Dispatching {
    bool& flag;
    In& in;
    Ptr<Entity::OrbNboAttrLogSa> held;
    Dispatching(bool& f, In& i, char const* end, std::uint64_t arrived) : flag(f), in(i) {
      flag = true;
      in.arrivedIs(end, arrived);
    }
    ~Dispatching() {
      flag = false;
      in.frameSettle();
      in.arrivedIs(nullptr, 0);
    }
  } scope(dispatching_, *in_, data + end, arrived);
  // The input and the demultiplexer live as long as the endpoint and are never replaced:
  // read once for the run, not after every handler's call.
  In& in = *in_;
  Demuxer& demuxer = *demuxer_;
  // The position and the count stay in registers while the frames are dispatched (no
  // store and reload per message) and are written back when the run ends, however.
  std::size_t at = pos;
  std::uint64_t count = 0;
  bool framed = true;
  try {
    while (open_ && end - at >= 4) {
      char const* p = data + at;
      __builtin_prefetch(p + 512);  // a run's reads outgrow the first level's cache
      std::uint32_t len = detail::get32(p);
      bool const sized = len >= kMinFrameSize && len <= kMaxFrameSize;
      if (sized && end - at < len) break;
      // The common case first, in one test of the two bytes before the payload (read only
      // once the whole frame is known to be there): an attribute message (its kind) with
      // its opening token, for the adapter of the last message, from a peer that may
      // write. Anything else is framed and dispatched as every message is.
      if (sized && detail::isAttributeWithTokens(p, len)) [[likely]] {
        Entity::OrbNboAttrLogSa* raw = demuxer.lastReactorOnWire(p + 4);
        if (raw && !raw->isRemoteReadOnly()) [[likely]] {
          // Kept alive should its handler unmount it.
          if (raw != scope.held.ptr()) [[unlikely]]
            scope.held = Ptr<Entity::OrbNboAttrLogSa>(raw);
          // The whole run in one call, from this message on (which the run checks again).
          // A handler that took nothing leaves its first message to the one-by-one path.
          if (raw->handlesAttrRuns()) {
            AttrRun run(in, demuxer, *raw, data, end, at, open_);
            try {
              raw->handleAttrRun(run);
            } catch (std::exception const& e) {
              if (run.count() != 0) refused(e.what());
            } catch (...) {
              at = run.position();
              count += run.count();
              throw;
            }
            if (run.count() != 0) {
              at = run.position();
              count += run.count();
              continue;
            }
          }
          at += len;
          ++count;
          in.frameIs(p, len);
          try {
            raw->handleAttrDeserialization(static_cast<AttributeId>(detail::get32(p + 12)), 0,
                                           len - kMinFrameSize, kNoInput);
          } catch (std::exception const& e) {
            refused(e.what());
          }
        } else {
          at += len;
          ++count;
          in.frameIs(p, len);
          dispatchRest(p);
        }
        continue;
      }
      if (!frameOk(p, len)) {
        framed = false;
        break;
      }
      at += len;
      ++count;
      in.frameIs(p, len);
      dispatchRest(p);
    }
  } catch (...) {
    pos = at;
    received_ += count;
    throw;
  }
  pos = at;
  received_ += count;
  return framed;
}

void Endpoint::frameRefused(std::uint32_t len) {
  // Without a good length or its tokens, the start of the next frame cannot be trusted, so the
  // whole connection is closed rather than one message skipped.
  if (len < kMinFrameSize || len > kMaxFrameSize)
    close(format("bad message length %u (allowed %zu to %zu)", len, kMinFrameSize, kMaxFrameSize)
              .str());
  else
    close("message body without its opening and closing tokens");
}

void Endpoint::dispatchRest(char const* frame) {
  try {
    dispatchOther(frame);
  } catch (std::exception const& e) {
    refused(e.what());
  }
}

void Endpoint::refused(char const* what) {
  // Only this message is dropped and reported. The frame length has already given the start of the
  // next one, so the stream can be read on.
  MsgHeader const& h = in_->header();
  report(format("message for entity %u/%u attribute %d refused: %s", h.entityId.low,
                h.entityId.high, h.attrId, what)
             .str());
}

void Endpoint::dispatchOther(char const* frame) {
  MsgHeader const& h = in_->header();
  std::size_t size = in_->size();
  // An announcement names an entity that has no adapter here yet, so it is taken out before the
  // lookup below, which would refuse it.
  if (h.entityId == kOrphanEntityId && h.attrId == kOrphanAttrId) return createCopy(h);
  Entity::OrbNboAttrLogSa* raw =
      demuxer_->reactor(EntityId(detail::get32(frame + 4), detail::get32(frame + 8)));
  if (!raw)
    throwRangeException(
        format("attribute log: unknown entity id %u/%u", h.entityId.low, h.entityId.high));
  Ptr<Entity::OrbNboAttrLogSa> sa(raw);
  if (h.kind == kKindTransactionMarker) {
    std::uint8_t type = in_->nextU8();
    unsigned int n = in_->nextU32();
    if (type > 2) throwRangeException(format("attribute log: transaction type %u", unsigned{type}));
    // A read-only peer may send a transaction marker only for attributes the adapter exempts.
    if (sa->isRemoteReadOnly() && !sa->readOnlyRemoteOk(h.attrId))
      throwRangeException("attribute log: transaction from a read-only peer refused");
    sa->handleAttrTransaction(h.attrId, static_cast<StreamAdapter::AttrTransactionType>(type), n);
    return;
  }
  if (h.kind != kKindAttribute)
    throwRangeException(format("attribute log: message kind %u", unsigned{h.kind}));
  // The framework's own guard for read-only peers; the adapter checks too.
  if (sa->isRemoteReadOnly() && h.attrId != kSyncModeAttrId && !sa->readOnlyRemoteOk(h.attrId) &&
      !sa->convertedToWritable(false)) {
    Entity const* e = sa->orbNotifierEntity();
    throwRangeException(format("write-update from readonly proxy: %s peerName: %s",
                               e ? e->name().c_str() : "", peerName().c_str()));
  }
  sa->handleAttrDeserialization(h.attrId, 0, static_cast<unsigned int>(size), kNoInput);
}

void Endpoint::createCopy(MsgHeader const&) {
  if (readOnlyPeer())
    throwRangeException("attribute log: a read-only peer may not announce entities");
  in_->nextSection(1);
  TypeId type = in_->nextTypeId();
  in_->nextSection(3);
  // The arguments are only measured here and read later through inputs of their own, so this
  // reader can go on to the entity id first.
  char const* argsAt = in_->cursor();
  std::size_t argsLen = 0;
  while (!in_->atSection()) {  // the constructor arguments run to the next mark
    in_->nextU8();
    ++argsLen;
  }
  in_->nextSection(4);
  EntityId id = in_->nextEntityId();
  // Everything about the announcement is checked before an entity is made: a usable id, a known
  // type, and an id that is not taken. A refusal up to here leaves no trace.
  if (!id.isUnified() || id == kOrphanEntityId)
    throwRangeException(format("attribute log: orphan with entity id %u/%u", id.low, id.high));
  OrbType const* t = OrbType::typeNode(type.name);
  if (!t) throwRangeException(format("attribute log: unknown type %s", type.name.c_str()));
  if (demuxer_->reactor(id))
    throwRangeException(format("attribute log: entity id %u/%u announced twice", id.low, id.high));
  auto args = make<In>(argsAt, argsLen);
  Ptr<Entity> e;
  if (!adoptable_.empty()) {
    // Constructor arguments start with the name, when the type has one.
    Name name = argsLen ? Name(make<In>(argsAt, argsLen)->nextString()) : Name();
    auto it = std::find_if(adoptable_.begin(), adoptable_.end(), [&](Ptr<Entity> const& c) {
      return c->name() == name && c->fwkType() && c->fwkType()->fullTypeName() == type.name;
    });
    if (it != adoptable_.end()) {
      // Uses an entity offered for adoption instead of building a new one. It is taken out of the
      // list so that a second announcement cannot adopt it again; the failure paths below put it
      // back.
      e = *it;
      adoptable_.erase(it);
    }
  }
  bool adopted = e != nullptr;
  if (!e) e = t->newEntity(args, 0, 0, nullptr);
  if (!e)
    throwRangeException(format("attribute log: type %s makes no entities", type.name.c_str()));
  // The demuxer's counter is raised just for this call and has to be lowered on the exception path
  // as well, or it would stay too high for good.
  demuxer_->counterIs(demuxer_->counter() + 1);
  Ptr<Entity::OrbNboAttrLogSa> sa;
  try {
    sa = e->orbNboAttrLogSaIs(Entity::OrbNboAttrLogSa::kDefaultFlags, 0, out_, nullptr);
  } catch (...) {
    demuxer_->counterIs(demuxer_->counter() - 1);
    if (adopted) adoptable_.push_back(e);
    throw;
  }
  demuxer_->counterIs(demuxer_->counter() - 1);
  if (!sa) {
    if (adopted) adoptable_.push_back(e);
    throwRangeException(format("attribute log: type %s does not stream", type.name.c_str()));
  }
  // The adapter gets the peer's id before the handler hears of the entity, so the handler meets a
  // copy that is fully connected. Adopted entities were known here already and are not announced
  // to it.
  sa->entityIdIs(id);
  copies_.push_back(e);
  if (copyHandler_ && !adopted) copyHandler_(e);
}

// Lets one adapter write on from where it stopped last time. Returns true when it has nothing left
// and false when it has to be called again, with the attribute to resume at stored in its
// flow-out.
bool Endpoint::walk(Entity::OrbNboAttrLogSa* sa) {
  FlowOut* fo = sa->flowOut();
  if (!fo) return true;
  fo->inWalkIs(true);
  AttributeId next;
  try {
    next = sa->handleAttrFlowOut(fo->resumeId());
  } catch (...) {
    // The mark is cleared on an exception too, so a failed walk does not leave the flow-out
    // looking busy.
    fo->inWalkIs(false);
    throw;
  }
  fo->inWalkIs(false);
  if (next != 0) {
    fo->resumeIdIs(next);
    return false;
  }
  demuxer_->flowOutDel(sa);
  auto it = std::find(syncPending_.begin(), syncPending_.end(), sa);
  if (it != syncPending_.end()) {
    // Only the first completed pass after a mount gets here; the peer is told that it is
    // synchronised after all the attributes written by that pass.
    syncPending_.erase(it);
    sa->sendSyncMode(syncModeSynchronised);
    if (sa != healthSa_.ptr()) lastResync_ = now();
  }
  return true;
}

void Endpoint::drainFlowOuts() {
  Ptr<Endpoint> hold(this);
  // Health first, so a slow reader hears of its backlog as soon as there is room.
  sendHealth();
  // Each round gives every pending flow-out one walk; a walk stops by itself once
  // continueFlowOut() turns false.
  for (int round = 0; open_ && !demuxer_->flowOuts().empty() && out_->hasSufficientBuffer();
       ++round) {
    // Walked from a copy, because a finished or failed walk removes its entry from the demuxer's
    // list.
    std::vector<Ptr<Entity::OrbNboAttrLogSa>> pending = demuxer_->flowOuts();
    std::size_t before = out_->messagesWritten();
    bool progress = false;
    for (auto& sa : pending) {
      if (!out_->hasSufficientBuffer()) break;
      if (sa == healthSa_) continue;  // once per drain, above
      try {
        if (walk(sa.ptr())) progress = true;
      } catch (std::exception const& e) {
        // A failure ends this adapter's flow-out only. It counts as progress, since the list has
        // become shorter.
        lastAbort_ = format("flow-out of entity %u/%u failed: %s", sa->entityId().low,
                            sa->entityId().high, e.what());
        report(lastAbort_.str());
        demuxer_->flowOutDel(sa.ptr());
        progress = true;
      }
    }
    // Another round would find the same state, so the rest waits until a flush has made room or
    // something has changed.
    if (!progress && out_->messagesWritten() == before) break;  // nothing moves: wait
    if (round > 1000) break;
  }
  refreshHealth();
}

std::size_t Endpoint::step() {
  // Sending first frees room in the output. Flow-outs run after the input, so changes made by
  // handlers can leave with the second flush in the same step. The result is the number of
  // messages received.
  flush();
  std::size_t n = receive();
  drainFlowOuts();
  flush();
  return n;
}

// ---- Unix sockets ----------------------------------------------------------------

namespace {

sockaddr_un unixAddress(std::string const& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The path and its terminating zero must both fit, so a path exactly as long as the field is
  // refused.
  if (path.size() >= sizeof a.sun_path)
    throwRangeException(format("attribute log: socket path too long: %s", path.c_str()));
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  return a;
}

}  // namespace

Listener::Listener(int fd, std::string path, ListenOptions options)
    : fd_(fd), path_(std::move(path)), options_(std::move(options)) {}

Listener::~Listener() {
  ::close(fd_);
  ::unlink(path_.c_str());
}

Ptr<Listener> Listener::listen(std::string const& path, ListenOptions const& options) {
  sockaddr_un a = unixAddress(path);
  struct stat st;
  // Something already stands at the path. A file that is no socket is never removed, and a socket
  // only if a trial connection is refused, which shows that no one listens on it.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode))
      throwRangeException(
          format("attribute log: %s exists and is not a socket; left alone", path.c_str()));
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool live = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    // Read before the probe is closed, as close() may overwrite it and the decision below depends
    // on it.
    int e = errno;
    if (probe >= 0) ::close(probe);
    if (live)
      throwRangeException(format("attribute log: %s is served by another process", path.c_str()));
    if (e != ECONNREFUSED)
      throwRangeException(
          format("attribute log: %s: %s; left alone", path.c_str(), std::strerror(e)));
    ::unlink(path.c_str());  // a stale socket: nobody listens on it
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throwRangeException(format("attribute log: socket: %s", std::strerror(errno)));
  // The socket file gets the mode from the start: no moment in which others may connect.
  mode_t old = ::umask(static_cast<mode_t>(~options.mode & 0777));
  int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int e = errno;
  ::umask(old);
  if (rc != 0 || ::listen(fd, 16) != 0) {
    // A failed bind() has its error in e already. If listen() failed instead, its error is taken
    // now, and the file just made by bind() is removed again.
    if (rc == 0) e = errno, ::unlink(path.c_str());
    ::close(fd);
    throwRangeException(
        format("attribute log: cannot serve %s: %s", path.c_str(), std::strerror(e)));
  }
  ::chmod(path.c_str(), options.mode);
  return Ptr<Listener>::adopt(new Listener(fd, path, options));
}

Ptr<Endpoint> Listener::accept(Endpoint::Reporter const& reporter) {
  int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return nullptr;
  ucred cred{};
  socklen_t len = sizeof cred;
  auto refuse = [&](std::string const& why) -> Ptr<Endpoint> {
    ::close(fd);
    std::string line = "refused a peer on " + path_ + ": " + why;
    if (reporter)
      reporter(line);
    else
      std::fprintf(stderr, "orb: %s\n", line.c_str());
    return nullptr;
  };
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    return refuse(std::string("no peer credentials: ") + std::strerror(errno));
  auto listed = [&](std::vector<uid_t> const& v) {
    return std::find(v.begin(), v.end(), cred.uid) != v.end();
  };
  bool readOnly = options_.readOnly || listed(options_.readOnlyUids);
  bool own = options_.ownUid && cred.uid == ::getuid();
  if (!own && !listed(options_.uids) && !listed(options_.readOnlyUids))
    return refuse(format("uid %u not accepted", unsigned{cred.uid}).str());
  EndpointOptions o;
  o.outCapacity = options_.outCapacity;
  o.readOnlyPeer = readOnly;
  o.peerUid = cred.uid;
  o.peerPid = cred.pid;
  String8 name = format("uid %u pid %d", unsigned{cred.uid}, int{cred.pid});
  Ptr<Transport> t;
  if (options_.sharedMemory) {
    try {
      t = sharedMemoryOffer(fd, name);
    } catch (std::exception const& x) {
      return refuse(x.what());
    }
  } else {
    t = fdTransport(fd, fd, name, true);
  }
  Ptr<Endpoint> e = make<Endpoint>(t, o);
  if (options_.publishHealth) e->publishHealth();
  return e;
}

Ptr<Endpoint> connectUnix(std::string const& path, EndpointOptions const& options) {
  sockaddr_un a = unixAddress(path);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throwRangeException(format("attribute log: socket: %s", std::strerror(errno)));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    int e = errno;
    ::close(fd);
    throwRangeException(
        format("attribute log: cannot connect to %s: %s", path.c_str(), std::strerror(e)));
  }
  EndpointOptions o = options;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
    o.peerUid = cred.uid;
    o.peerPid = cred.pid;
  }
  Ptr<Transport> t;
  if (options.sharedMemory) {
    try {
      t = sharedMemoryTake(fd, String8(path));
    } catch (...) {
      ::close(fd);
      throw;
    }
  } else {
    t = fdTransport(fd, fd, String8(path), true);
  }
  return make<Endpoint>(t, o);
}

}  // namespace Orb::NboAttrLog
