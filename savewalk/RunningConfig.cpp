#include "savewalk/RunningConfig.h"

#include <string>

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

// One line in text, one member in JSON: label is text only.
void addLine(cliprint::Printer& p, char const* member, Orb::String8 const& label,
             Orb::String8 const& text) {
  cliprint::StringAttrInfo l("", true);
  l.setValue(label);
  cliprint::StringAttrInfo v(member);
  v.setValue(text);
  p.addAttributes("  %s %s\n", 2, l.getArg(), v.getArg());
}

Orb::String8 readStrep(Orb::GenericIf& g, Orb::AttributeId id) {
  Orb::Ptr<Orb::GenericIf> v = g.attributeOp(Op(id, Op::kRead), nullptr, nullptr);
  return v ? v->strRep() : Orb::String8("None");
}

void showCollection(cliprint::Printer& p, Orb::GenericIf& g, AttrDesc const& d) {
  Orb::GenericIf::AttributeIteratorConst it = g.attributeIteratorConst(d.id);
  if (!it.nonNull()) return;
  p.startDict(d.name);
  for (; it.nonNull(); it.inc()) {
    Orb::Ptr<Orb::GenericIf const> key = it.key();
    Orb::Ptr<Orb::GenericIf> obj = it.obj();
    Orb::String8 const keyText = key->strRep();
    Orb::String8 const member = key->type() == Orb::Builtin<Orb::String8>::_fwkType()
                                    ? valueOf<Orb::String8>(*key)
                                    : keyText;
    std::string label(d.name);
    label += '[';
    label += keyText.view();
    label += ']';
    addLine(p, member.c_str(), Orb::String8(label), obj->strRep());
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
          addLine(p, d.name, Orb::String8(d.name), v);
          break;
        }
        case AttrKind::KeyedCollection:
        case AttrKind::Queue:
          showCollection(p, *g, d);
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
