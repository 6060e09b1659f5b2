/*
 * Runs a poll loop over listeners, open endpoints and followed paths. Accepted, connected and
 * followed endpoints alike pass through add(), which mounts the published entities on them, and
 * stay in endpoints_ until they close. A followed path also has a Link, which carries the received
 * copies and the retry delay from one connection to the next. The caller has to keep turning the
 * loop with runOnce(), directly or through runUntil() or flushAll(), for input to be read and lost
 * paths to be retried.
 */
#include "Orb/NboAttrLogDriver.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "Orb/Exception.h"

namespace Orb::NboAttrLog {

Driver::Driver() = default;

Driver::~Driver() {
  links_.clear();
  endpoints_.clear();
  listeners_.clear();
  published_.clear();
}

void Driver::report(std::string const& line) const {
  if (reporter_)
    reporter_(line);
  else
    std::fprintf(stderr, "orb: %s\n", line.c_str());
}

void Driver::reporterIs(Endpoint::Reporter r) {
  reporter_ = std::move(r);
  for (auto& e : endpoints_) e->reporterIs(reporter_);
}

void Driver::serve(std::string const& path, ListenOptions const& options) {
  listeners_.push_back(Listener::listen(path, options));
}

Ptr<Endpoint> Driver::connect(std::string const& path, EndpointOptions const& options) {
  return add(connectUnix(path, options));
}

void Driver::follow(std::string const& path, ReconnectPolicy const& policy,
                    EndpointOptions const& options) {
  // A path is followed once: a second call changes neither the policy nor the options of the
  // first.
  for (auto const& l : links_)
    if (l.path == path) return;
  Link l;
  l.path = path;
  l.policy = policy;
  l.options = options;
  l.delayMs = std::max(1, policy.firstDelayMs);
  l.next = Clock::now();
  links_.push_back(std::move(l));
  // The first attempt is made right here, so followed() may return an endpoint as soon as this
  // call is over.
  tryConnect(links_.back());
}

void Driver::unfollow(std::string const& path) {
  for (auto& l : links_)
    if (l.path == path && l.endpoint) l.endpoint->close("no longer followed");
  // This drops whatever endpoint is closed, not just the one of this path. A link whose endpoint
  // goes this way still holds its own pointer, so serviceLinks() can collect the copies later.
  std::erase_if(endpoints_, [](auto const& e) { return !e->isOpen(); });
  std::erase_if(links_, [&](Link const& l) { return l.path == path; });
}

// Null while the path is unknown or waits for a retry. Between a close and the next serviceLinks()
// the closed endpoint is still returned.
Ptr<Endpoint> Driver::followed(std::string const& path) const {
  for (auto const& l : links_)
    if (l.path == path) return l.endpoint;
  return nullptr;
}

unsigned Driver::connections(std::string const& path) const {
  for (auto const& l : links_)
    if (l.path == path) return l.connections;
  return 0;
}

void Driver::tryConnect(Link& l) {
  Ptr<Endpoint> e;
  try {
    e = connectUnix(l.path, l.options);
  } catch (std::exception const&) {
    // Nobody serves the path (yet, or any more): try again later, less often.
    l.next = Clock::now() + std::chrono::milliseconds(l.delayMs);
    // With a first delay of 100 and a maximum of 1000 the waits are 100, 200, 400, 800, then 1000
    // ms. The inner max keeps the delay at 1 or more, since doubling 0 would retry without pause.
    l.delayMs = std::min(2 * l.delayMs, std::max(l.policy.maxDelayMs, 1));
    return;
  }
  // The copies kept from the last connection are handed over before add() puts the endpoint into
  // the loop, so they are in place before its first step().
  e->adoptableIs(std::move(l.copies));
  l.copies.clear();
  l.endpoint = e;
  ++l.connections;
  add(e);
}

// Connections of followed paths that closed give their copies back to the link and are
// retried after the link's delay.
void Driver::serviceLinks() {
  auto now = Clock::now();
  for (auto& l : links_) {
    if (l.endpoint && !l.endpoint->isOpen()) {
      Ptr<Endpoint> gone = std::move(l.endpoint);
      gone->detachAll();
      l.copies = gone->copies();
      // Copies that were offered to the lost connection but are still in its adoptable list must
      // be kept too, or a short connection would lose them.
      for (auto const& c : gone->adoptable()) l.copies.push_back(c);
      // A connection that carried messages was a good one: start the backoff afresh. A
      // server that accepts and drops at once is retried ever more slowly.
      if (gone->messagesReceived() > 0) l.delayMs = std::max(1, l.policy.firstDelayMs);
      l.next = now + std::chrono::milliseconds(l.delayMs);
      l.delayMs = std::min(2 * l.delayMs, std::max(l.policy.maxDelayMs, 1));
      continue;
    }
    if (!l.endpoint && now >= l.next) tryConnect(l);
  }
}

// Returns -1 when no link is waiting and 0 when an attempt is overdue. The cap of 1 << 30 keeps
// the 64-bit count within an int.
int Driver::msUntilNextAttempt() const {
  int ms = -1;
  auto now = Clock::now();
  for (auto const& l : links_) {
    if (l.endpoint) continue;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(l.next - now).count();
    int m = left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
    ms = ms < 0 ? m : std::min(ms, m);
  }
  return ms;
}

// The reporter and copy handler are set before the first mount. An entity that cannot be mounted
// is reported and skipped, so the endpoint still gets the others.
Ptr<Endpoint> Driver::add(Ptr<Endpoint> const& e) {
  if (reporter_) e->reporterIs(reporter_);
  if (copyHandler_) e->copyHandlerIs(copyHandler_);
  endpoints_.push_back(e);
  for (auto const& entity : published_) {
    try {
      e->mount(entity);
    } catch (std::exception const& x) {
      report(std::string("cannot mount ") + entity->name().c_str() + ": " + x.what());
    }
  }
  e->flush();
  return e;
}

void Driver::publish(Ptr<Entity> const& entity) {
  if (std::find(published_.begin(), published_.end(), entity) != published_.end()) return;
  published_.push_back(entity);
  for (auto& e : endpoints_) e->mount(entity);
}

void Driver::unpublish(Entity* entity) {
  // Endpoints let go first because published_ may hold the last reference, and the raw pointer is
  // still needed for unmount().
  for (auto& e : endpoints_) e->unmount(entity);
  std::erase_if(published_, [&](auto const& p) { return p.ptr() == entity; });
}

Ptr<Entity> Driver::copy(String8 const& typeName, Name const& name) const {
  for (auto const& c : copies())
    if (c->name() == name && c->fwkType() && c->fwkType()->fullTypeName() == typeName) return c;
  return nullptr;
}

// One entity can be known to several endpoints or links, so duplicates are dropped by pointer.
// Copies held by a link count as well, which keeps them visible while the path is down.
std::vector<Ptr<Entity>> Driver::copies() const {
  std::vector<Ptr<Entity>> r;
  auto addAll = [&](std::vector<Ptr<Entity>> const& v) {
    for (auto const& c : v)
      if (std::find(r.begin(), r.end(), c) == r.end()) r.push_back(c);
  };
  for (auto const& e : endpoints_) addAll(e->copies()), addAll(e->adoptable());
  for (auto const& l : links_) addAll(l.copies);
  return r;
}

std::size_t Driver::runOnce(int timeoutMs) {
  // Work that needs no descriptor first: flow-outs that have room, bytes to write.
  for (auto& e : endpoints_) {
    e->drainFlowOuts();
    e->flush();
  }
  std::vector<pollfd> fds;
  // Listeners come first, so that fds[i] belongs to listeners_[i] when the results are read below.
  for (auto& l : listeners_) fds.push_back({l->fd(), POLLIN, 0});
  bool memoryBusy = false;  // work waits that needs no descriptor: do not sleep
  for (auto& e : endpoints_) {
    Transport* t = e->transport();
    if (t->readFd() < 0) {
      memoryBusy = true;  // in-memory ends are simply tried
      continue;
    }
    fds.push_back({t->readFd(), POLLIN, 0});
    if (e->wantsWrite()) fds.push_back({t->writeFd(), POLLOUT, 0});
    // A flow-out that still has room to write must not wait for the descriptor.
    if (!e->demuxer()->flowOuts().empty() && e->out()->hasSufficientBuffer()) memoryBusy = true;
  }
  int retryMs = msUntilNextAttempt();
  if (retryMs >= 0 && retryMs < timeoutMs) timeoutMs = retryMs;
  ::poll(fds.data(), fds.size(), memoryBusy ? 0 : timeoutMs);
  for (std::size_t i = 0; i < listeners_.size(); ++i)
    if (fds[i].revents & POLLIN)
      while (Ptr<Endpoint> e = listeners_[i]->accept(reporter_)) add(e);
  std::size_t n = 0;
  // Stepping works on a copy of the list: a handler run by step() may change endpoints_, and the
  // copied pointers keep each endpoint alive meanwhile. Each one is stepped whatever poll
  // reported; poll decides just how long to sleep.
  std::vector<Ptr<Endpoint>> now = endpoints_;
  for (auto& e : now) n += e->step();
  // Closed connections leave the loop; their copies stay with whoever holds them (for a
  // followed path, with the driver, for the next connection).
  serviceLinks();
  std::erase_if(endpoints_, [](auto const& e) { return !e->isOpen(); });
  return n;
}

bool Driver::runUntil(std::function<bool()> const& done, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    end - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return false;
    // Turns are cut to 50 ms so that done() is tested regularly even when no descriptor wakes the
    // loop. With 120 ms left and no traffic the turns last about 50, 50 and 20 ms.
    runOnce(static_cast<int>(std::min<long long>(left, 50)));
  }
  return true;
}

// A connection that closes while waiting leaves endpoints_ and no longer counts, so true does not
// prove that its data went out.
bool Driver::flushAll(int timeoutMs) {
  return runUntil(
      [&] {
        for (auto& e : endpoints_)
          if (e->wantsWrite() || !e->demuxer()->flowOuts().empty()) return false;
        return true;
      },
      timeoutMs);
}

}  // namespace Orb::NboAttrLog
