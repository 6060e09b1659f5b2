// The attribute-log driver: one poll loop per process that serves and connects Unix
// sockets, keeps every published entity mounted on every connection, pumps incoming
// messages to the adapters, and drains pending flow-outs while outputs have room. It
// has no thread and takes no lock: call it from the thread that owns the entities.
//
// Writer:
//   Orb::NboAttrLog::Driver d;
//   d.serve("/run/cli.sock");            // owner-only socket; peers of our uid
//   d.publish(config);                   // announced and sent whole to every reader
//   for (;;) d.runOnce(100);             // changes to config stream as they happen
// Reader:
//   Orb::NboAttrLog::Driver d;
//   d.connect("/run/cli.sock");
//   d.runUntil([&] { return d.copy("Cli::Config", "cli") != nullptr; }, 5000);
//   Orb::Ptr<Orb::Entity> copy = d.copy("Cli::Config", "cli");
//
// RESYNC. Every mount is a snapshot: the writer announces the entity, sends sync mode 2,
// the whole entity (collections framed by begin/end markers) and sync mode 1. A reader
// that follows a path (follow()) keeps its copies when the connection drops, retries the
// path with a doubling delay (ReconnectPolicy), and on reconnect the writer's orphans are
// matched to the kept copies by type and name: the same entities are updated by the new
// snapshot, never duplicated. A writer restarted on the path is picked up the same way.
// What the copy's adapter does between modes 2 and 1 (sweeping entries the writer no
// longer holds) is the adapter's business.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "Orb/NboAttrLogConnection.h"

namespace Orb::NboAttrLog {

// How a followed path is retried after its connection drops or while nobody serves it:
// the first retry after firstDelayMs, each next one after twice the delay, at most
// maxDelayMs; a connection that lives resets the delay.
struct ReconnectPolicy {
  int firstDelayMs = 20;
  int maxDelayMs = 1000;
};

class Driver {
 public:
  Driver();
  ~Driver();
  Driver(Driver const&) = delete;
  Driver& operator=(Driver const&) = delete;

  // Serves a Unix socket at path (Listener::listen); accepted peers join the loop.
  void serve(std::string const& path, ListenOptions const& options = {});
  // Connects to path and joins the connection to the loop. Throws RangeException when
  // nobody serves path. A connection made this way is not retried when it drops.
  Ptr<Endpoint> connect(std::string const& path, EndpointOptions const& options = {});
  // Follows path: connects now if it is served, and otherwise, and whenever the
  // connection drops, retries under policy until unfollow. Copies received from path
  // outlive its connections and are re-used by the next one (see RESYNC above).
  void follow(std::string const& path, ReconnectPolicy const& policy = {},
              EndpointOptions const& options = {});
  void unfollow(std::string const& path);
  // The live connection to a followed path, or null while it is being retried.
  Ptr<Endpoint> followed(std::string const& path) const;
  // Connections made to path by follow() so far (1 after the first, 2 after a
  // reconnect, ...).
  unsigned connections(std::string const& path) const;
  // Joins any endpoint (a socketpair end, an in-memory end) to the loop; published
  // entities are mounted on it.
  Ptr<Endpoint> add(Ptr<Endpoint> const& e);

  // Mounts entity on every connection, present and future.
  void publish(Ptr<Entity> const& entity);
  void unpublish(Entity* entity);

  // A copy received on any connection (or kept for a followed path), or null.
  Ptr<Entity> copy(String8 const& typeName, Name const& name) const;
  std::vector<Ptr<Entity>> copies() const;
  std::vector<Ptr<Endpoint>> const& endpoints() const { return endpoints_; }

  // Waits at most timeoutMs for activity (0: just look), then serves it: accepts,
  // reads and dispatches, drains flow-outs, writes. Closed connections are reported
  // and dropped; the rest keep being served. Returns the messages dispatched.
  std::size_t runOnce(int timeoutMs);
  // Runs until done() holds (true) or timeoutMs passed (false).
  bool runUntil(std::function<bool()> const& done, int timeoutMs);
  // Runs until every output is written out and no flow-out is pending, or timeoutMs.
  bool flushAll(int timeoutMs);

  // Where reports go (default: one line on stderr).
  void reporterIs(Endpoint::Reporter r);
  void copyHandlerIs(Endpoint::CopyHandler h) { copyHandler_ = std::move(h); }

 private:
  using Clock = std::chrono::steady_clock;
  struct Link {
    std::string path;
    ReconnectPolicy policy;
    EndpointOptions options;
    Ptr<Endpoint> endpoint;
    std::vector<Ptr<Entity>> copies;  // kept while no connection holds them
    Clock::time_point next;
    int delayMs = 0;
    unsigned connections = 0;
  };
  void report(std::string const& line) const;
  void tryConnect(Link& l);
  void serviceLinks();
  int msUntilNextAttempt() const;
  std::vector<Link> links_;
  std::vector<Ptr<Listener>> listeners_;
  std::vector<Ptr<Endpoint>> endpoints_;
  std::vector<Ptr<Entity>> published_;
  Endpoint::Reporter reporter_;
  Endpoint::CopyHandler copyHandler_;
};

}  // namespace Orb::NboAttrLog
