/*
 * Shares the shell's three entities between processes, either as the server that publishes them or
 * as a client that mounts copies. serve() and connect() each build a SharedState around one
 * driver, and serving_ decides which half of the later code applies. After that the caller's loop
 * takes its descriptors and timeout from pollSet() and then calls run(), which moves the data and
 * reports a lost or regained connection. On the client, synchronised() decides whether the copies
 * can be changed, and refusal() passes that on to the shell.
 */
#include "tools/clish/Shared.h"

#include <stdexcept>

#include "Orb/NboAttrLogConnection.h"
#include "cli/stream/ConfigHistoryStream.h"
#include "cli/stream/ConfigStream.h"
#include "cli/stream/StatusStream.h"

namespace clish {

namespace {

using Orb::NboAttrLog::Endpoint;

// The framework's texts name their layer; a shell user needs only the reason.
std::string reason(std::exception const& e) {
  std::string s = e.what();
  static std::string const layer = "attribute log: ";
  // Cuts the text only where it stands at the very start: "attribute log: no access" becomes "no
  // access".
  return s.rfind(layer, 0) == 0 ? s.substr(layer.size()) : s;
}

bool isCloseReport(std::string const& line) {
  return line.rfind("connection to ", 0) == 0 && line.find(" closed: ") != line.npos;
}

template <class T>
bool copySynchronised(Orb::Ptr<T> const& copy, Orb::Ptr<Endpoint> const& e) {
  // Before the first copy arrives, or while the connection is down, there is nothing to ask, and
  // that counts as not synchronised.
  if (!copy || !e) return false;
  auto sa = copy->orbNboAttrLogSa(Orb::Ptr<Orb::NboAttrLog::Out const>(e->out().ptr()));
  return sa && sa->syncMode() == Orb::syncModeSynchronised;
}

}  // namespace

SharedState::SharedState(std::string path, Reporter reporter, bool serving)
    : path_(std::move(path)), reporter_(std::move(reporter)), serving_(serving) {}

SharedState::~SharedState() {
  if (!serving_) driver_.unfollow(path_);
}

std::unique_ptr<SharedState> SharedState::serve(std::string const& path, State const& state,
                                                Reporter reporter) {
  std::unique_ptr<SharedState> s(new SharedState(path, std::move(reporter), true));
  try {
    // Each reader also gets its connection's health, so `clistate show` can tell how far
    // behind it is.
    Orb::NboAttrLog::ListenOptions options;
    options.publishHealth = true;
    s->listener_ = Orb::NboAttrLog::Listener::listen(path, options);
  } catch (std::exception const& e) {
    throw std::runtime_error(reason(e));
  }
  // A reader that leaves is no news; anything else its connection meets is.
  s->driver_.reporterIs([r = s->reporter_](std::string const& line) {
    if (!(isCloseReport(line) && line.ends_with(" closed: peer closed"))) r(line);
  });
  s->driver_.publish(state.config);
  s->driver_.publish(state.history);
  s->driver_.publish(state.status);
  return s;
}

std::unique_ptr<SharedState> SharedState::connect(std::string const& path, State& state,
                                                  Reporter reporter, int waitMs) {
  // Owned from here on, so each throw below also runs the destructor, which unfollows path.
  std::unique_ptr<SharedState> s(new SharedState(path, std::move(reporter), false));
  // Losing the connection is told once by run(), with the reason; the rest as it comes.
  s->driver_.reporterIs([r = s->reporter_](std::string const& line) {
    if (!isCloseReport(line)) r(line);
  });
  s->driver_.follow(path);
  s->link_ = s->driver_.followed(path);
  if (!s->link_) {
    // follow() keeps no reason; asking once more gives it.
    try {
      // Called only for the exception it may throw; the result is dropped.
      Orb::NboAttrLog::connectUnix(path);
    } catch (std::exception const& e) {
      throw std::runtime_error(reason(e));
    }
    throw std::runtime_error("cannot connect to " + path + ": nobody serves it");
  }
  State& c = s->copies_;
  bool const whole = s->driver_.runUntil(
      [&] {
        // A lost connection ends the wait at once instead of using up waitMs. The copies are
        // fetched anew on each pass because they may not exist yet on the early ones.
        if (!s->driver_.followed(path)) return true;
        c.config = Orb::ptr_dynamic_cast<Cli::Config>(s->driver_.copy("Cli::Config", "cli"));
        c.history = Orb::ptr_dynamic_cast<Cli::ConfigHistory>(
            s->driver_.copy("Cli::ConfigHistory", "history"));
        c.status = Orb::ptr_dynamic_cast<Cli::Status>(s->driver_.copy("Cli::Status", "status"));
        return s->synchronised();
      },
      waitMs);
  // Checked before the timeout, since a loss also ends the wait and has a reason of its own to
  // give.
  if (!s->driver_.followed(path))
    throw std::runtime_error("connection to " + path +
                             " lost before the state arrived: " + s->link_->closeReason());
  if (!whole || !s->synchronised())
    throw std::runtime_error(path + " sent no whole state within " + std::to_string(waitMs / 1000) +
                             " s (is it a clish --serve?)");
  // Set only now, so the caller's state is untouched when connect() throws.
  state = c;
  layOut(state);
  return s;
}

bool SharedState::synchronised() const {
  Orb::Ptr<Endpoint> e = driver_.followed(path_);
  return copySynchronised(copies_.config, e) && copySynchronised(copies_.history, e) &&
         copySynchronised(copies_.status, e);
}

void SharedState::pollSet(std::vector<pollfd>& fds, int& timeoutMs) const {
  // A negative timeout means forever, so any value lowers it: -1 becomes 50, 200 becomes 50, 20
  // stays.
  auto lower = [&timeoutMs](int ms) {
    if (timeoutMs < 0 || ms < timeoutMs) timeoutMs = ms;
  };
  if (listener_) fds.push_back({listener_->fd(), POLLIN, 0});
  for (auto const& e : driver_.endpoints()) {
    Orb::NboAttrLog::Transport* t = e->transport();
    fds.push_back({t->readFd(), POLLIN, 0});
    if (e->wantsWrite()) fds.push_back({t->writeFd(), POLLOUT, 0});
    // This work can go on without any descriptor becoming ready, so poll must not sleep on it.
    if (!e->demuxer()->flowOuts().empty() && e->out()->hasSufficientBuffer()) lower(0);
  }
  // The driver keeps the retry schedule; looking often enough is all it needs.
  if (!serving_ && !driver_.followed(path_)) lower(50);
}

void SharedState::run() {
  if (listener_)
    while (Orb::Ptr<Endpoint> e = listener_->accept([this](std::string const& l) { reporter_(l); }))
      driver_.add(e);
  // The 0 keeps this from waiting; the waiting is done in the caller's poll.
  driver_.runOnce(0);
  if (serving_) return;
  Orb::Ptr<Endpoint> const now = driver_.followed(path_);
  if (!now && !lost_) {
    // Remembered so that a loss is told once and not on each pass until the connection is back.
    lost_ = true;
    reporter_("connection to " + path_ + " lost (" +
              (link_ ? link_->closeReason() : std::string("closed")) + "); reconnecting");
  } else if (now && lost_ && synchronised()) {
    // Reached only when the copies are whole again, not as soon as the connection is, so the
    // report means that settings are accepted once more.
    lost_ = false;
    reporter_("reconnected to " + path_);
  }
  // Never cleared on a loss: the old connection is what the report above asks for the reason.
  if (now) link_ = now;
}

bool SharedState::flush(int timeoutMs) {
  bool const out = driver_.flushAll(timeoutMs);
  // Also notices a connection that broke while the bytes were being sent, which the next line
  // depends on.
  run();
  if (!serving_ && !driver_.followed(path_)) return false;  // run() has told why
  if (!out)
    reporter_("changes not yet sent to " + path_ + " after " + std::to_string(timeoutMs / 1000) +
              " s");
  return out;
}

std::string SharedState::mode() const { return serving_ ? "served" : "mounted"; }

std::string SharedState::detail() const {
  if (serving_) {
    // Each connection counts as one shell, giving "on PATH, 1 shell connected" or "on PATH, 2
    // shells connected".
    std::size_t const n = driver_.endpoints().size();
    return "on " + path_ + ", " + std::to_string(n) + (n == 1 ? " shell" : " shells") +
           " connected";
  }
  return "from " + path_ + (refusal().empty() ? "" : ", reconnecting");
}

std::string SharedState::refusal() const {
  // The serving side owns the entities and so never refuses. A mounted one refuses from the loss
  // until its three copies are synchronised again.
  if (serving_ || synchronised()) return "";
  return "not connected to " + path_ + " (reconnecting); nothing changed";
}

}  // namespace clish
