#include "savewalk/RunningConfig.h"

#include <algorithm>
#include <string>
#include <vector>

#include "Orb/Dir.h"
#include "Orb/GenericIf.h"
#include "Orb/Type.h"
#include "cli/reflect/ValueIf.h"
#include "cli/types/Types.h"
#include "savewalk/CliSaveWalk.h"

namespace Cli {

namespace {

constexpr char const* kRunningConfigTypes[] = {"Cli::Config", "Cli::AaaCliConfig"};

using Op = Orb::GenericIf::AttributeOp;

// Where the walk found e: the path of its directory and its name (the root: its own path).
Orb::String8 pathOf(Orb::Entity const& e, Orb::Dir const* dir) {
  if (!dir) {
    if (auto const* d = dynamic_cast<Orb::Dir const*>(&e)) return d->path();
    return Orb::String8(std::string("/") + std::string(e.name().view()));
  }
  std::string p(dir->path().view());
  if (p != "/") p += '/';
  p += e.name().view();
  return Orb::String8(p);
}

// One line in text, one member in JSON: label is text only, indented depth steps.
void addLine(cliprint::Printer& p, int depth, char const* member, Orb::String8 const& label,
             Orb::String8 const& text) {
  cliprint::StringAttrInfo l("", true);
  l.setValue(Orb::String8(std::string(2 * static_cast<std::size_t>(depth), ' ') +
                          std::string(label.view())));
  cliprint::StringAttrInfo v(member);
  v.setValue(text);
  p.addAttributes("%s %s\n", 2, l.getArg(), v.getArg());
}

Orb::String8 readStrep(Orb::GenericIf& g, Orb::AttributeId id) {
  Orb::Ptr<Orb::GenericIf> v = g.attributeOp(Op(id, Op::kRead), nullptr, nullptr);
  return v ? v->strRep() : Orb::String8("None");
}

struct Member {
  Orb::Ptr<Orb::GenericIf const> key;
  Orb::Ptr<Orb::GenericIf> obj;
};

// The listing's order of keyed members: text keys bytewise, number keys by value, any
// other key in the collection's own order.
bool keyLess(Orb::GenericIf const& a, Orb::GenericIf const& b) {
  Orb::OrbType const* t = a.type();
  if (t != b.type()) return false;
  if (t == Orb::Builtin<Orb::String8>::_fwkType())
    return valueOf<Orb::String8>(a) < valueOf<Orb::String8>(b);
  if (t == Orb::Builtin<unsigned int>::_fwkType())
    return valueOf<unsigned int>(a) < valueOf<unsigned int>(b);
  return false;
}

// The members of collection d of g; a queue keeps its own order, a map is sorted by key
// (a hash map's order would change from run to run of the same configuration).
std::vector<Member> membersOf(Orb::GenericIf& g, AttrDesc const& d) {
  std::vector<Member> out;
  for (Orb::GenericIf::AttributeIteratorConst it = g.attributeIteratorConst(d.id); it.nonNull();
       it.inc())
    out.push_back({it.key(), it.obj()});
  if (d.kind != AttrKind::Queue)
    std::stable_sort(out.begin(), out.end(),
                     [](Member const& a, Member const& b) { return keyLess(*a.key, *b.key); });
  return out;
}

void showCollection(cliprint::Printer& p, Orb::GenericIf& g, AttrDesc const& d, int depth) {
  std::vector<Member> const members = membersOf(g, d);
  if (members.empty()) return;
  p.startDict(d.name);
  for (Member const& m : members) {
    Orb::String8 const keyText = m.key->strRep();
    Orb::String8 const name = m.key->type() == Orb::Builtin<Orb::String8>::_fwkType()
                                  ? valueOf<Orb::String8>(*m.key)
                                  : keyText;
    std::string label(d.name);
    label += '[';
    label += keyText.view();
    label += ']';
    // A member value with ordered maps of its own (an alias's originalCmd, which its text
    // form leaves out) lists them below its text form; in JSON it becomes an object.
    std::vector<AttrDesc const*> maps;
    for (AttrDesc const& md : attrTableOf(m.obj->type()))
      if (md.kind == AttrKind::MemberMap) maps.push_back(&md);
    if (maps.empty()) {
      addLine(p, depth, name.c_str(), Orb::String8(label), m.obj->strRep());
      continue;
    }
    p.startDict(name.c_str());
    addLine(p, depth, "text", Orb::String8(label), m.obj->strRep());
    for (AttrDesc const* md : maps) showCollection(p, *m.obj, *md, depth + 1);
    p.endDict();
  }
  p.endDict();
}

void showEntity(cliprint::Printer& p, Orb::Ptr<Orb::Entity> const& e, Orb::Dir const* dir) {
  Orb::OrbType const* t = e->fwkType();
  Orb::Ptr<Orb::GenericIf> g = Orb::OrbType::genericIf(Orb::Ptr<Orb::PtrInterface>(e), true);
  // A new entity of the type shows what the defaults are.
  Orb::Ptr<Orb::Entity> fresh = t->newEntity(Orb::Name(), nullptr);
  Orb::Ptr<Orb::GenericIf> defaults =
      fresh ? Orb::OrbType::genericIf(Orb::Ptr<Orb::PtrInterface>(fresh), true) : nullptr;

  p.startListEntry();
  cliprint::StringAttrInfo type("type"), name("name"), path("path");
  type.setValue(t->fullTypeName());
  name.setValue(Orb::String8(e->name()));
  path.setValue(pathOf(*e, dir));
  p.addAttributes("%s %s (%s)\n", 3, type.getArg(), name.getArg(), path.getArg());
  p.startDict("attributes");
  if (g) {
    for (AttrDesc const& d : attrTableOf(t)) {
      switch (d.kind) {
        case AttrKind::Setting: {
          Orb::String8 const v = readStrep(*g, d.id);
          if (defaults && v == readStrep(*defaults, d.id)) break;
          addLine(p, 1, d.name, Orb::String8(d.name), v);
          break;
        }
        case AttrKind::KeyedCollection:
        case AttrKind::Queue:
          showCollection(p, *g, d, 1);
          break;
        default:
          break;
      }
    }
  }
  p.endDict();
  p.endListEntry();
}

}  // namespace

std::span<char const* const> runningConfigTypes() { return kRunningConfigTypes; }

std::size_t showRunningConfig(cliprint::Printer& printer, Orb::Ptr<Orb::Entity> const& root) {
  Orb::Ptr<CliSaveWalk> walk = cliSaveWalkFactory();
  for (char const* type : runningConfigTypes()) walk->handledTypeIs(type, true);
  walk->rootIs(root);
  walk->handleRoot();
  printer.start();
  printer.startList("runningConfig");
  for (std::uint32_t i = 0; i < walk->matches(); ++i)
    showEntity(printer, walk->match(i), walk->matchDir(i).ptr());
  printer.endList();
  printer.end();
  return walk->matches();
}

}  // namespace Cli
