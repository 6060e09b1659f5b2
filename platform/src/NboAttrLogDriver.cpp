#include "Orb/NboAttrLogDriver.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "Orb/Exception.h"

namespace Orb::NboAttrLog {

Driver::Driver() = default;

Driver::~Driver() {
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
  for (auto& e : endpoints_) e->unmount(entity);
  std::erase_if(published_, [&](auto const& p) { return p.ptr() == entity; });
}

Ptr<Entity> Driver::copy(String8 const& typeName, Name const& name) const {
  for (auto const& e : endpoints_)
    if (Ptr<Entity> c = e->copy(typeName, name)) return c;
  return nullptr;
}

std::vector<Ptr<Entity>> Driver::copies() const {
  std::vector<Ptr<Entity>> r;
  for (auto const& e : endpoints_) r.insert(r.end(), e->copies().begin(), e->copies().end());
  return r;
}

std::size_t Driver::runOnce(int timeoutMs) {
  // Work that needs no descriptor first: flow-outs that have room, bytes to write.
  for (auto& e : endpoints_) {
    e->drainFlowOuts();
    e->flush();
  }
  std::vector<pollfd> fds;
  for (auto& l : listeners_) fds.push_back({l->fd(), POLLIN, 0});
  bool memoryBusy = false;
  for (auto& e : endpoints_) {
    Transport* t = e->transport();
    if (t->readFd() < 0) {
      memoryBusy = true;  // in-memory ends are simply tried
      continue;
    }
    fds.push_back({t->readFd(), POLLIN, 0});
    if (e->wantsWrite()) fds.push_back({t->writeFd(), POLLOUT, 0});
  }
  ::poll(fds.data(), fds.size(), memoryBusy ? 0 : timeoutMs);
  for (std::size_t i = 0; i < listeners_.size(); ++i)
    if (fds[i].revents & POLLIN)
      while (Ptr<Endpoint> e = listeners_[i]->accept(reporter_)) add(e);
  std::size_t n = 0;
  std::vector<Ptr<Endpoint>> now = endpoints_;
  for (auto& e : now) n += e->step();
  // Closed connections leave the loop; their copies stay with whoever holds them.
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
    runOnce(static_cast<int>(std::min<long long>(left, 50)));
  }
  return true;
}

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
