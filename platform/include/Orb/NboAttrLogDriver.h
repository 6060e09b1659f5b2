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
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Orb/NboAttrLogConnection.h"

namespace Orb::NboAttrLog {

class Driver {
 public:
  Driver();
  ~Driver();
  Driver(Driver const&) = delete;
  Driver& operator=(Driver const&) = delete;

  // Serves a Unix socket at path (Listener::listen); accepted peers join the loop.
  void serve(std::string const& path, ListenOptions const& options = {});
  // Connects to path and joins the connection to the loop.
  Ptr<Endpoint> connect(std::string const& path, EndpointOptions const& options = {});
  // Joins any endpoint (a socketpair end, an in-memory end) to the loop; published
  // entities are mounted on it.
  Ptr<Endpoint> add(Ptr<Endpoint> const& e);

  // Mounts entity on every connection, present and future.
  void publish(Ptr<Entity> const& entity);
  void unpublish(Entity* entity);

  // A copy received on any connection, or null.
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
  void report(std::string const& line) const;
  std::vector<Ptr<Listener>> listeners_;
  std::vector<Ptr<Endpoint>> endpoints_;
  std::vector<Ptr<Entity>> published_;
  Endpoint::Reporter reporter_;
  Endpoint::CopyHandler copyHandler_;
};

}  // namespace Orb::NboAttrLog
