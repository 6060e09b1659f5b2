// clistate: what a live process serves on its attribute-log socket.
//
//   clistate show PATH [ENTITY...] [--json]   mount everything PATH serves, wait until the
//                                             initial flow is complete (sync mode 1 on
//                                             every copy), print every attribute, exit
//   clistate watch PATH [--json]              the same, then one line per change until
//                                             interrupted (control-c) or PATH goes away
//   clistate transcript PATH                  one text line per message received
//   clistate replay FILE PATH                 send such lines to PATH as messages
//
// The document ends with "health", this end's health entity of the connection, and, when
// the writer publishes its own (ListenOptions::publishHealth), "servedHealth": how the
// writer sees this reader (dirty counts, bookmark, free buffer, messages and bytes sent,
// last resync); watch prints its changes like any other.
//
// ENTITY selects copies by name or by full type name. The line form of transcript and
// replay is documented in cli/stream/MessageText.h. Errors are one line on standard error
// with exit status 1; bad usage exits 2; --help prints the usage and exits 0.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Orb/Exception.h"
#include "Orb/GenericIf.h"
#include "Orb/NboAttrLogDriver.h"
#include "Orb/NboAttrLogHealth.h"
#include "Orb/Type.h"
#include "cli/reflect/ValueIf.h"
#include "cli/stream/MessageText.h"
#include "cli/types/Types.h"
#include "print/CliPrint"

namespace {

constexpr char const* kUsage =
    "usage: clistate show PATH [ENTITY...] [--json] [--timeout MS]\n"
    "       clistate watch PATH [--json] [--timeout MS]\n"
    "       clistate transcript PATH\n"
    "       clistate replay FILE PATH\n"
    "Inspects the entities a process serves on the attribute-log socket PATH: show prints\n"
    "every attribute of each (or of the ENTITY names or types given) once the initial flow\n"
    "is complete, watch then prints one line per change, transcript prints every message\n"
    "received as one text line, and replay sends such lines to PATH.\n";

volatile std::sig_atomic_t interrupted = 0;
void onSignal(int) { interrupted = 1; }

void catchInterrupt() {
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

[[noreturn]] void fail(std::string const& what) { Orb::throwRangeException(Orb::String8(what)); }

// --- What a copy holds, as text ----------------------------------------------------------

// An attribute or member: its text form and, for a collection or a member with maps of its
// own, what it holds, by name.
struct Node {
  bool hasText = false;
  std::string text;
  bool isCollection = false;
  std::vector<std::pair<std::string, Node>> children;  // in listing order
  std::vector<std::string> labels;                     // text-mode label of each child
  // Out of line: a vector of pairs holding Node needs Node complete where these are made.
  Node();
  Node(Node const&);
  Node(Node&&) noexcept;
  Node& operator=(Node const&);
  Node& operator=(Node&&) noexcept;
  ~Node();
};
Node::Node() = default;
Node::Node(Node const&) = default;
Node::Node(Node&&) noexcept = default;
Node& Node::operator=(Node const&) = default;
Node& Node::operator=(Node&&) noexcept = default;
Node::~Node() = default;

struct EntityView {
  std::string type;
  std::string name;
  Node attrs;
};

using Op = Orb::GenericIf::AttributeOp;

std::string str(Orb::String8 const& s) { return std::string(s.view()); }

std::string readText(Orb::GenericIf& g, Orb::AttributeId id) {
  Orb::Ptr<Orb::GenericIf> v = g.attributeOp(Op(id, Op::kRead), nullptr, nullptr);
  return v ? str(v->strRep()) : "None";
}

// Members of collection id of g, sorted by key text so that a hash map's order does not
// change the listing; a queue keeps its own order.
Node collectionOf(Orb::GenericIf& g, Cli::AttrDesc const& d) {
  Node n;
  n.isCollection = true;
  for (Orb::GenericIf::AttributeIteratorConst it = g.attributeIteratorConst(d.id); it.nonNull();
       it.inc()) {
    Orb::Ptr<Orb::GenericIf const> key = it.key();
    Orb::Ptr<Orb::GenericIf> obj = it.obj();
    std::string const keyText = str(key->strRep());
    std::string const name = key->type() == Orb::Builtin<Orb::String8>::_fwkType()
                                 ? str(Cli::valueOf<Orb::String8>(*key))
                                 : keyText;
    Node m;
    m.hasText = true;
    m.text = str(obj->strRep());
    // The alias's originalCmd, which its text form writes as None.
    for (Cli::AttrDesc const& md : Cli::attrTableOf(obj->type()))
      if (md.kind == Cli::AttrKind::MemberMap) {
        m.children.emplace_back(md.name, collectionOf(*obj, md));
        m.labels.push_back(md.name);
      }
    n.children.emplace_back(name, std::move(m));
    n.labels.push_back(std::string(d.name) + '[' + keyText + ']');
  }
  if (d.kind != Cli::AttrKind::Queue) {
    std::vector<std::size_t> order(n.children.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return n.labels[a] < n.labels[b]; });
    Node sorted;
    sorted.isCollection = true;
    for (std::size_t i : order) {
      sorted.children.push_back(std::move(n.children[i]));
      sorted.labels.push_back(std::move(n.labels[i]));
    }
    return sorted;
  }
  return n;
}

// Every attribute of e through its reflective interface: a library type by its attribute
// table (settings, constants and collections; not functions, nor the history's metadata,
// which has no reflective form), any other type by
// the attributes its type object lists.
EntityView viewOf(Orb::Ptr<Orb::PtrInterface> const& obj, Orb::OrbType const* t, std::string name) {
  EntityView v{str(t->fullTypeName()), std::move(name), {}};
  Orb::Ptr<Orb::GenericIf> g = Orb::OrbType::genericIf(obj, true);
  if (!g) return v;
  auto add = [&](char const* attr, Node n) {
    v.attrs.children.emplace_back(attr, std::move(n));
    v.attrs.labels.push_back(attr);
  };
  Cli::AttrTable const table = Cli::attrTableOf(t);
  for (Cli::AttrDesc const& d : table) {
    switch (d.kind) {
      case Cli::AttrKind::Setting:
      case Cli::AttrKind::Constant: {
        Node n;
        n.hasText = true;
        n.text = readText(*g, d.id);
        add(d.name, std::move(n));
        break;
      }
      case Cli::AttrKind::KeyedCollection:
      case Cli::AttrKind::Queue:
        add(d.name, collectionOf(*g, d));
        break;
      default:
        break;
    }
  }
  if (table.empty())
    for (Orb::OrbAttr const* a = t->attributeQ().head(); a; a = t->attributeQ().next(a)) {
      Node n;
      n.hasText = true;
      n.text = readText(*g, g->attributeId(a->name()));
      add(a->name().c_str(), std::move(n));
    }
  return v;
}

void printLine(cliprint::Printer& p, int depth, std::string const& member, std::string const& label,
               std::string const& text) {
  cliprint::StringAttrInfo l("", true);
  l.setValue(Orb::String8(std::string(2 * static_cast<std::size_t>(depth), ' ') + label));
  cliprint::StringAttrInfo v(member.c_str());
  v.setValue(Orb::String8(text));
  p.addAttributes("%s %s\n", 2, l.getArg(), v.getArg());
}

void printNode(cliprint::Printer& p, Node const& n, int depth) {
  for (std::size_t i = 0; i < n.children.size(); ++i) {
    auto const& [name, c] = n.children[i];
    std::string const& label = n.labels[i];
    if (c.isCollection) {
      p.startDict(name.c_str());
      p.addFrills("%*s%s (%zu)\n", 2 * depth, "", label.c_str(), c.children.size());
      printNode(p, c, depth + 1);
      p.endDict();
    } else if (!c.children.empty()) {
      p.startDict(name.c_str());
      printLine(p, depth, "text", label, c.text);
      printNode(p, c, depth + 1);
      p.endDict();
    } else {
      printLine(p, depth, name, label, c.text);
    }
  }
}

void printEntity(cliprint::Printer& p, EntityView const& v) {
  p.startListEntry();
  cliprint::StringAttrInfo type("type"), name("name");
  type.setValue(Orb::String8(v.type));
  name.setValue(Orb::String8(v.name));
  p.addAttributes("%s %s\n", 2, type.getArg(), name.getArg());
  p.startDict("attributes");
  printNode(p, v.attrs, 1);
  p.endDict();
  p.endListEntry();
}

// One "entity attribute[key] text" line per leaf, for telling changes apart.
void flatten(Node const& n, std::string const& prefix, std::map<std::string, std::string>& out) {
  for (std::size_t i = 0; i < n.children.size(); ++i) {
    Node const& c = n.children[i].second;
    std::string const label = prefix + n.labels[i];
    if (c.hasText) out[label] = c.text;
    // A collection's members carry its name in their labels already.
    flatten(c, c.isCollection ? prefix : label + ' ', out);
  }
}

// --- Mounting what a process serves ------------------------------------------------------

struct Session {
  Orb::NboAttrLog::Driver driver;
  Orb::Ptr<Orb::NboAttrLog::Endpoint> endpoint;
  std::string path;
  std::string closed;  // why the connection ended, once it has

  explicit Session(std::string p) : path(std::move(p)) {
    driver.reporterIs([this](std::string const& line) {
      if (endpoint && !endpoint->isOpen()) closed = line;
    });
    endpoint = driver.connect(path);
  }

  bool synchronised() const {
    std::vector<Orb::Ptr<Orb::Entity>> const copies = endpoint->copies();
    if (copies.empty()) return false;
    Orb::Ptr<Orb::NboAttrLog::Out const> const out(endpoint->out().ptr());
    for (Orb::Ptr<Orb::Entity> const& c : copies) {
      Orb::Ptr<Orb::Entity::OrbNboAttrLogSa> sa = c->orbNboAttrLogSa(out);
      if (!sa || sa->syncMode() != Orb::syncModeSynchronised) return false;
    }
    return true;
  }

  // The copies whose snapshot has not ended, for the error that says so.
  std::string waitingFor() const {
    std::string w;
    Orb::Ptr<Orb::NboAttrLog::Out const> const out(endpoint->out().ptr());
    for (Orb::Ptr<Orb::Entity> const& c : endpoint->copies()) {
      Orb::Ptr<Orb::Entity::OrbNboAttrLogSa> sa = c->orbNboAttrLogSa(out);
      if (sa && sa->syncMode() == Orb::syncModeSynchronised) continue;
      w += (w.empty() ? " (still waiting for " : ", ") + str(c->fwkType()->fullTypeName()) + ' ' +
           str(Orb::String8(c->name()));
    }
    return w.empty() ? (endpoint->copies().empty() ? " (nothing announced)" : "") : w + ")";
  }

  // Runs until every copy has arrived whole and nothing more is on its way right now.
  void awaitInitialFlow(int timeoutMs) {
    if (!driver.runUntil([&] { return synchronised() || !endpoint->isOpen(); }, timeoutMs) ||
        !synchronised())
      fail(endpoint->isOpen() ? "no complete flow from " + path + " within " +
                                    std::to_string(timeoutMs) + " ms" + waitingFor()
                              : path + " closed the connection before its flow was complete");
    // Mounts are announced together; a copy announced after the others were done still
    // comes in the turns that follow.
    while (driver.runOnce(20) != 0 && !interrupted) {
    }
    if (!synchronised()) awaitInitialFlow(timeoutMs);
  }

  // The writer's health entity for this connection, when the writer publishes it: the
  // copy of a health whose peer is this process.
  Orb::Ptr<Orb::NboAttrLog::NboAttrLogHealth> servedHealth() const {
    for (Orb::Ptr<Orb::Entity> const& c : endpoint->copies())
      if (auto* h = dynamic_cast<Orb::NboAttrLog::NboAttrLogHealth*>(c.ptr()))
        if (h->peerPid() == getpid() && h->peerUid() == getuid())
          return Orb::Ptr<Orb::NboAttrLog::NboAttrLogHealth>(h);
    return nullptr;
  }

  std::vector<EntityView> views(std::vector<std::string> const& wanted) const {
    std::vector<EntityView> out;
    Orb::Ptr<Orb::NboAttrLog::NboAttrLogHealth> const served = servedHealth();
    for (Orb::Ptr<Orb::Entity> const& c : endpoint->copies()) {
      if (c.ptr() == served.ptr()) continue;  // shown as the served health
      std::string const type = str(c->fwkType()->fullTypeName());
      std::string const name = str(Orb::String8(c->name()));
      bool take = wanted.empty();
      for (std::string const& w : wanted) take = take || w == name || w == type;
      if (take) out.push_back(viewOf(Orb::Ptr<Orb::PtrInterface>(c), c->fwkType(), name));
    }
    std::stable_sort(out.begin(), out.end(), [](EntityView const& a, EntityView const& b) {
      return a.type != b.type ? a.type < b.type : a.name < b.name;
    });
    return out;
  }

  static EntityView healthView(Orb::Ptr<Orb::NboAttrLog::NboAttrLogHealth> const& h) {
    return viewOf(Orb::Ptr<Orb::PtrInterface>(h), h->fwkType(), str(Orb::String8(h->name())));
  }
  // This end's health of the connection, and the writer's when it publishes it.
  EntityView health() const { return healthView(endpoint->health()); }
  std::optional<EntityView> served() const {
    Orb::Ptr<Orb::NboAttrLog::NboAttrLogHealth> const h = servedHealth();
    if (!h) return std::nullopt;
    return healthView(h);
  }
};

void printHealth(cliprint::Printer& p, char const* key, char const* what, EntityView const& h) {
  p.startDict(key);
  p.addFrills("%s: %s %s\n", what, h.type.c_str(), h.name.c_str());
  printNode(p, h.attrs, 1);
  p.endDict();
}

void printDocument(cliprint::Printer& p, std::vector<EntityView> const& entities,
                   EntityView const& health, std::optional<EntityView> const& served) {
  p.start();
  p.startList("entities");
  for (EntityView const& v : entities) printEntity(p, v);
  p.endList();
  printHealth(p, "health", "this connection", health);
  if (served) printHealth(p, "servedHealth", "as the writer sees it", *served);
  p.end();
  std::fflush(p.fp);
}

int show(std::string const& path, std::vector<std::string> const& wanted, uint32_t format,
         int timeoutMs, bool watch) {
  Session s(path);
  s.awaitInitialFlow(timeoutMs);
  std::vector<EntityView> views = s.views(wanted);
  for (std::string const& w : wanted) {
    bool found = false;
    for (EntityView const& v : views) found = found || v.name == w || v.type == w;
    if (!found) fail("no entity '" + w + "' at " + path);
  }
  cliprint::Printer p(1, format, false);
  printDocument(p, views, s.health(), s.served());
  if (!watch) return 0;

  auto snapshot = [&] {
    std::map<std::string, std::string> flat;
    for (EntityView const& v : s.views(wanted)) flatten(v.attrs, v.type + ' ' + v.name + ' ', flat);
    EntityView const h = s.health();
    flatten(h.attrs, h.type + ' ' + h.name + ' ', flat);
    if (std::optional<EntityView> const w = s.served())
      flatten(w->attrs, w->type + ' ' + w->name + ' ', flat);
    return flat;
  };
  std::map<std::string, std::string> before = snapshot();
  cliprint::StringAttrInfo what("attribute"), value("value"), removed("removed");
  auto say = [&](std::string const& label, std::string const* text) {
    p.start();
    p.suppressComma = true;  // a document of its own, not a member after the last one
    what.setValue(Orb::String8(label));
    if (text) {
      value.setValue(Orb::String8(*text));
      p.addAttributes("%s %s\n", 2, what.getArg(), value.getArg());
    } else {
      removed.setValue("removed");
      p.addAttributes("%s %s\n", 2, what.getArg(), removed.getArg());
    }
    p.end();
    std::fflush(p.fp);
  };
  while (!interrupted) {
    s.driver.runOnce(100);
    if (!s.endpoint->isOpen())
      fail(path + " closed the connection" + (s.closed.empty() ? "" : ": " + s.closed));
    std::map<std::string, std::string> after = snapshot();
    if (after == before) continue;
    for (auto const& [label, text] : after) {
      auto it = before.find(label);
      if (it == before.end() || it->second != text) say(label, &text);
    }
    for (auto const& [label, text] : before)
      if (!after.count(label)) say(label, nullptr);
    before = std::move(after);
  }
  return 0;
}

// --- Raw messages ------------------------------------------------------------------------

int connectRaw(std::string const& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) fail("socket path too long: " + path);
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail(std::string("socket: ") + std::strerror(errno));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    int const e = errno;
    close(fd);
    fail("nobody serves " + path + ": " + std::strerror(e));
  }
  return fd;
}

int transcript(std::string const& path) {
  int const fd = connectRaw(path);
  Cli::MessageText codec;
  cliprint::Printer p(1, 1, false);
  cliprint::StringAttrInfo line("line");
  std::string buf;
  char chunk[65536];
  while (!interrupted) {
    ssize_t const n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(std::string("read: ") + std::strerror(errno));
    if (n == 0) break;
    buf.append(chunk, static_cast<std::size_t>(n));
    std::size_t at = 0;
    while (buf.size() - at >= 4) {
      std::uint32_t const len = Orb::NboAttrLog::detail::get32(buf.data() + at);
      if (len < Orb::NboAttrLog::kMinFrameSize || len > Orb::NboAttrLog::kMaxFrameSize)
        fail("message of length " + std::to_string(len) + " from " + path +
             ": the stream cannot be framed any further");
      if (buf.size() - at < len) break;
      line.setValue(Orb::String8(codec.textOf(std::string_view(buf).substr(at, len))));
      p.addAttributes("%s\n", 1, line.getArg());
      at += len;
    }
    buf.erase(0, at);
    std::fflush(p.fp);
  }
  close(fd);
  if (!buf.empty() && !interrupted)
    fail(path + " closed the connection inside a message (" + std::to_string(buf.size()) +
         " bytes of it received)");
  return 0;
}

int replay(std::string const& file, std::string const& path) {
  std::ifstream in(file);
  if (!in) fail("cannot read " + file);
  Cli::MessageText codec;
  std::string bytes, line;
  int errors = 0;
  for (unsigned n = 1; std::getline(in, line); ++n) {
    try {
      bytes += codec.bytesOf(line);
    } catch (std::exception const& e) {
      std::fprintf(stderr, "clistate: %s:%u: %s\n", file.c_str(), n, e.what());
      ++errors;
    }
  }
  int const fd = connectRaw(path);
  signal(SIGPIPE, SIG_IGN);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t const w = write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) fail(path + " stopped taking messages: " + std::strerror(errno));
    done += static_cast<std::size_t>(w);
  }
  // The end of our messages; the peer has applied them all when it closes its end.
  shutdown(fd, SHUT_WR);
  char sink[65536];
  for (int waited = 0; waited < 5000;) {
    pollfd pf{fd, POLLIN, 0};
    int const r = poll(&pf, 1, 100);
    if (r == 0) {
      waited += 100;
      continue;
    }
    ssize_t const n = read(fd, sink, sizeof sink);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  close(fd);
  return errors ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  uint32_t format = 1;
  int timeoutMs = 5000;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--json") {
      format = 2;
    } else if (a == "--timeout" && i + 1 < argc) {
      char* end = nullptr;
      long const v = std::strtol(argv[++i], &end, 10);
      if (*end || v <= 0 || v > 3600000) {
        std::fprintf(stderr, "clistate: bad --timeout '%s'\n", argv[i]);
        return 2;
      }
      timeoutMs = static_cast<int>(v);
    } else if (a.starts_with("-")) {
      std::fprintf(stderr, "clistate: unknown option '%s' (try --help)\n", argv[i]);
      return 2;
    } else {
      args.emplace_back(a);
    }
  }
  std::string const cmd = args.empty() ? "" : args[0];
  bool const ok = (cmd == "show" && args.size() >= 2) || (cmd == "watch" && args.size() == 2) ||
                  (cmd == "transcript" && args.size() == 2) ||
                  (cmd == "replay" && args.size() == 3);
  if (!ok) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  catchInterrupt();
  try {
    if (cmd == "show" || cmd == "watch")
      return show(args[1], std::vector<std::string>(args.begin() + 2, args.end()), format,
                  timeoutMs, cmd == "watch");
    if (cmd == "transcript") return transcript(args[1]);
    return replay(args[1], args[2]);
  } catch (cliprint::sigintException const&) {
    return 0;
  } catch (std::exception const& e) {
    std::fprintf(stderr, "clistate: %s\n", e.what());
    return 1;
  }
}
