// The shell's shared mode: its entities served on a Unix socket (--serve PATH), or
// mounted from one (--connect PATH), through the attribute log's driver. The shell's
// own poll loop waits on the driver's descriptors beside standard input, so changes of
// the other shells arrive between keystrokes.
#pragma once

#include <poll.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Orb/NboAttrLogDriver.h"
#include "tools/clish/Shell.h"

namespace clish {

class SharedState : public Sharing {
 public:
  using Reporter = std::function<void(std::string const&)>;

  // Serves state's entities on path. Throws std::runtime_error with a one-line reason.
  static std::unique_ptr<SharedState> serve(std::string const& path, State const& state,
                                            Reporter reporter);
  // Follows path and waits (at most waitMs) for the whole of the three entities; sets
  // state to the copies, laid out. Throws std::runtime_error with a one-line reason.
  static std::unique_ptr<SharedState> connect(std::string const& path, State& state,
                                              Reporter reporter, int waitMs = 5000);
  ~SharedState() override;

  // Adds the descriptors to wait on and lowers timeoutMs (-1: forever) to what the
  // driver needs (flow-outs with room, a reconnect due).
  void pollSet(std::vector<pollfd>& fds, int& timeoutMs) const;
  // Serves whatever is ready without waiting: accepts, receives, applies, sends.
  // Connections lost and made again are reported, one line each.
  void run();
  // Sends everything that waits (at most timeoutMs); false, with a report, when a
  // mounted state's connection is gone or the bytes did not go out.
  bool flush(int timeoutMs);

  std::string mode() const override;
  std::string detail() const override;
  std::string refusal() const override;

 private:
  SharedState(std::string path, Reporter reporter, bool serving);
  bool synchronised() const;

  std::string path_;
  Reporter reporter_;
  bool serving_;
  Orb::NboAttrLog::Driver driver_;
  Orb::Ptr<Orb::NboAttrLog::Listener> listener_;
  State copies_;                              // connect: the copies, checked for their sync mode
  Orb::Ptr<Orb::NboAttrLog::Endpoint> link_;  // connect: the connection last seen
  bool lost_ = false;                         // connect: reported lost, not yet back
};

}  // namespace clish
