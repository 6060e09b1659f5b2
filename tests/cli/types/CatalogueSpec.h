// What libCli.so.0 tells the framework when it is loaded: its types in registration
// order, their constructor arguments and attributes with ids and flag sets, written out
// independently of the library's own tables. Shared by the tests that load the library
// with dlopen and link liborb only.
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "Orb/Entity.h"
#include "Orb/Type.h"

namespace catalogue {

// describe gives Entity types a base and the inherited attributes. Value and Enumeration go
// through the same shorter path there.
enum class Kind { Entity, Value, Enumeration };

// One expected attribute, or one enumerator when the owner is an enumeration. The set letter does
// two jobs: flagSet turns it into the three flag numbers, and in a type's own list 'F' makes
// describe expect handleAttr instead of defNoninstantiatingAttr. The letters N and L occur as
// well, in the lists that all entities share.
struct Attr {
  char const* name;
  int id;
  char const* value;
  char const* key;  // null: no key
  char set;         // S D K Q V M E F
  // Argument name and type pairs. The default lets entries without arguments leave the field out,
  // and attrLine then writes no args part.
  std::vector<std::pair<char const*, char const*>> args = {};
};

struct Type {
  char const* full;
  char const* shortName;
  Kind kind;
  // Types as the constructor spells them, which can differ from the attribute's value type:
  // historyEventTime is Orb::Seconds here and F64 in attrs. describe does not write these pairs
  // out.
  std::vector<std::pair<char const*, char const*>> ctorArgs;
  std::vector<Attr> attrs;
};

struct FlagSet {
  unsigned first, second, introspection;
};

// Neighbouring letters can differ by very few bits, so compare whole numbers when changing a row:
// K and Q differ only by 0x4000000 in the first word, S and K only by 0x1800000. A letter without
// a case falls through to three zeros and shows up in the expected line as flags 0x0 0x0
// introspection 0.
inline FlagSet flagSet(char set) {
  switch (set) {
    case 'S':
      return {0x220143, 0x1000400, 2};
    case 'D':
      return {0x220001, 0x40000410, 0};
    case 'K':
      return {0x1a20143, 0x1000400, 2};
    case 'Q':
      return {0x5a20143, 0x1000400, 2};
    case 'V':
      return {0x220109, 0x40000400, 2};
    case 'M':
      return {0x1a20107, 0x400, 2};
    case 'E':
      return {0x20001, 0x40200400, 0};
    case 'N':
      return {0x2043, 0x1000000, 0};
    case 'L':
      return {0x22001, 0x400, 8};
    case 'F':
      return {0x20001, 0x400, 8};
  }
  return {0, 0, 0};
}

// The attributes every entity inherits from Orb::Entity, and the two it defines first.
inline std::vector<Attr> const& inherited() {
  static std::vector<Attr> const a = {
      {"name", 1, "Orb::String", nullptr, 'D'},
      {"zeroReferences", 5, "bool", nullptr, 'N'},
      {"orbNboAttrLogSaForMsgChannel", 155, "void*", nullptr, 'F'},
  };
  return a;
}
// Kept apart from inherited() because describe writes them at another point, after any nested type
// and before the type's own attributes, and with defNoninstantiatingAttr.
inline std::vector<Attr> const& entityFirst() {
  static std::vector<Attr> const a = {
      {"isNondestructing", 6, "bool", nullptr, 'N'},
      {"orbHasAttrLogInterface", 154, "bool", nullptr, 'L'},
  };
  return a;
}

inline std::vector<std::pair<char const*, char const*>> const kName = {{"name", "Orb::Name"}};

// Held outside types() because describe writes it from within Cli::Config; an entry in the table
// too would make expectedCalls list it twice.
inline Type const kAlias = {
    "Cli::Config::Alias",
    "Alias",
    Kind::Value,
    {{"cmdAlias", "Orb::String"}},
    {{"cmdAlias", 2, "Orb::String", nullptr, 'V'}, {"originalCmd", 3, "Orb::String", "U32", 'M'}}};

// In registration order; Cli::Config::Alias is described inside Cli::Config.
inline std::vector<Type> const& types() {
  // The order of the rows is part of the expectation, since expectedCalls walks them as they
  // stand. Ids of an entity's own attributes start at 258 and those of a value type at 2. An
  // enumeration lists its enumerators as attributes, with the enumerator's number as id, the
  // enumeration itself as value and the letter E. Cli::ConfigHistory goes from 259 to 261; keptIds
  // supplies 260.
  static std::vector<Type> const t = {
      {"Cli::Config",
       "Config",
       Kind::Entity,
       kName,
       {{"promptDefault", 258, "Orb::String", nullptr, 'D'},
        {"prompt", 259, "Orb::String", nullptr, 'S'},
        {"terminalLengthOverrideDefault", 260, "I32", nullptr, 'D'},
        {"terminalLengthOverride", 261, "I32", nullptr, 'S'},
        {"terminalWidthOverrideDefault", 262, "I32", nullptr, 'D'},
        {"terminalWidthOverride", 263, "I32", nullptr, 'S'},
        {"alias", 264, "Cli::Config::Alias", "Orb::String", 'K'},
        {"comment", 265, "Orb::String", "Orb::String", 'K'},
        {"validateOutput", 266, "bool", nullptr, 'S'}}},
      {"Cli::Status",
       "Status",
       Kind::Entity,
       kName,
       {{"startupConfigLastWriteTime", 258, "F64", nullptr, 'S'}}},
      {"Cli::HistoryEventCommandSource",
       "HistoryEventCommandSource",
       Kind::Enumeration,
       {},
       {{"commandLine", 0, "Cli::HistoryEventCommandSource", nullptr, 'E'},
        {"snmp", 1, "Cli::HistoryEventCommandSource", nullptr, 'E'}}},
      {"Cli::HistoryEventConfigMedium",
       "HistoryEventConfigMedium",
       Kind::Enumeration,
       {},
       {{"none", 0, "Cli::HistoryEventConfigMedium", nullptr, 'E'},
        {"erase", 1, "Cli::HistoryEventConfigMedium", nullptr, 'E'},
        {"commandSource", 2, "Cli::HistoryEventConfigMedium", nullptr, 'E'},
        {"running", 3, "Cli::HistoryEventConfigMedium", nullptr, 'E'},
        {"startup", 4, "Cli::HistoryEventConfigMedium", nullptr, 'E'},
        {"url", 5, "Cli::HistoryEventConfigMedium", nullptr, 'E'},
        {"session", 6, "Cli::HistoryEventConfigMedium", nullptr, 'E'}}},
      {"Cli::HistoryEventTableEntry",
       "HistoryEventTableEntry",
       Kind::Value,
       {{"historyEventIndex", "U32"},
        {"historyEventTime", "Orb::Seconds"},
        {"historyEventCommandSource", "Cli::HistoryEventCommandSource"},
        {"historyEventConfigSource", "Cli::HistoryEventConfigMedium"},
        {"historyEventConfigDest", "Cli::HistoryEventConfigMedium"},
        {"historyEventConfigSourceURLScheme", "Orb::String"},
        {"historyEventConfigDestURLScheme", "Orb::String"}},
       {{"historyEventIndex", 2, "U32", nullptr, 'V'},
        {"historyEventTime", 3, "F64", nullptr, 'V'},
        {"historyEventCommandSource", 4, "Cli::HistoryEventCommandSource", nullptr, 'V'},
        {"historyEventConfigSource", 5, "Cli::HistoryEventConfigMedium", nullptr, 'V'},
        {"historyEventConfigDest", 6, "Cli::HistoryEventConfigMedium", nullptr, 'V'},
        {"historyEventConfigSourceURLScheme", 7, "Orb::String", nullptr, 'V'},
        {"historyEventConfigDestURLScheme", 8, "Orb::String", nullptr, 'V'}}},
      {"Cli::HistoryEventTableIndex",
       "HistoryEventTableIndex",
       Kind::Value,
       {{"value", "U8"}},
       {{"value", 2, "U8", nullptr, 'V'}}},
      {"Cli::ConfigHistory",
       "ConfigHistory",
       Kind::Entity,
       kName,
       {{"historyEventCount", 258, "U32", nullptr, 'S'},
        {"runningConfigLastChanged", 259, "F64", nullptr, 'S'},
        {"historyEventTable", 261, "Cli::HistoryEventTableEntry", "Cli::HistoryEventTableIndex",
         'Q'}}},
      {"Cli::ConfigHistoryTrapStatus",
       "ConfigHistoryTrapStatus",
       Kind::Entity,
       kName,
       {{"lastTrapSentTime", 258, "F64", nullptr, 'S'}}},
      {"Cli::AaaCliConfig",
       "AaaCliConfig",
       Kind::Entity,
       kName,
       {{"aaaProvider", 258, "Orb::String", nullptr, 'S'}}},
      {"Cli::CHelpers",
       "CHelpers",
       Kind::Entity,
       {},
       {{"showAliases", 258, "void*", nullptr, 'F', {{"config", "Cli::Config"}}},
        {"createAliases",
         259,
         "void*",
         nullptr,
         'F',
         {{"config", "Cli::Config"}, {"count", "U32"}}}}},
  };
  return t;
}

// Every type, Cli::Config::Alias included.
inline std::vector<Type const*> allTypes() {
  // The pointers stay valid for the whole run: kAlias is a namespace constant, and the table in
  // types() is a const static that is never resized.
  std::vector<Type const*> r = {&kAlias};
  for (Type const& t : types()) r.push_back(&t);
  return r;
}

// Builds one line of the record, for example: defNoninstantiatingAttr Cli::Config alias id 264
// value Cli::Config::Alias key Orb::String flags 0x1a20143 0x1000400 introspection 2. The text is
// compared as a whole, so spacing and number format matter.
inline std::string attrLine(char const* call, std::string const& owner, Attr const& a) {
  FlagSet f = flagSet(a.set);
  // Only fixed words and numbers pass through this buffer. Names and types are appended to the
  // string directly, so their length is not limited by it.
  char buf[128];
  std::string line = std::string(call) + " " + owner + " " + a.name;
  std::snprintf(buf, sizeof buf, " id %d value ", a.id);
  line += buf;
  line += a.value;
  if (a.key) line += std::string(" key ") + a.key;
  std::snprintf(buf, sizeof buf, " flags 0x%x 0x%x introspection %u", f.first, f.second,
                f.introspection);
  line += buf;
  // For createAliases this adds: args config:Cli::Config count:U32.
  if (!a.args.empty()) {
    line += " args";
    for (auto const& [n, t] : a.args) line += std::string(" ") + n + ":" + t;
  }
  return line;
}

// Appends the calls for one type in the order they are expected: the type, then for entities the
// inherited attributes, a nested type, the two entity attributes, the type's own attributes and
// the scope exit. Cli::Status gives 11 lines: 1 + 3 * 2 + 2 + 1 + 1.
inline void describe(Type const& t, std::vector<std::string>& out) {
  bool entity = t.kind == Kind::Entity;
  out.push_back(std::string("handleType ") + t.full + (entity ? " base Orb::Entity" : ""));
  if (entity) {
    // These take handleAttr with a context exit whatever their set letter is; only the type's own
    // attributes choose the call by letter.
    for (Attr const& a : inherited()) {
      out.push_back(attrLine("handleAttr", t.full, a));
      out.push_back(std::string("handleAttrContextExit ") + t.full + " " + a.name);
    }
  }
  // The nested type opens and closes its scope before the outer type's own attributes begin. The
  // recursion stops after one level because kAlias has another full name.
  if (std::string(t.full) == "Cli::Config") describe(kAlias, out);
  if (entity)
    for (Attr const& a : entityFirst())
      out.push_back(attrLine("defNoninstantiatingAttr", t.full, a));
  for (Attr const& a : t.attrs) {
    if (a.set == 'F') {
      out.push_back(attrLine("handleAttr", t.full, a));
      out.push_back(std::string("handleAttrContextExit ") + t.full + " " + a.name);
    } else {
      out.push_back(attrLine("defNoninstantiatingAttr", t.full, a));
    }
  }
  out.push_back(std::string("handleScopeExit ") + t.full);
}

// The reactor's record of the whole registration.
inline std::vector<std::string> expectedCalls() {
  // The namespace's opening and exit enclose the lines of all types, so a type described outside
  // that scope would not match.
  std::vector<std::string> out = {"handleNameSpace Cli"};
  for (Type const& t : types()) describe(t, out);
  out.push_back("handleScopeExit Cli");
  return out;
}

// The names and ids in a type's attribute queue.
inline std::vector<std::pair<std::string, int>> queue(Orb::OrbType const& t) {
  // Keeps the queue's order and copies the names, so a test can compare the whole sequence at
  // once.
  std::vector<std::pair<std::string, int>> r;
  for (Orb::OrbType::AttributeQueue::IteratorConst it(t.attributeQ()); !it.done(); ++it)
    r.emplace_back(it->name().str(), it->id());
  return r;
}

inline std::vector<std::string> derivedTypeNames(Orb::OrbType const& t) {
  std::vector<std::string> r;
  for (Orb::OrbType::DerivedTypeQueue::IteratorConst it(t.derivedTypeQ()); !it.done(); ++it)
    r.push_back(it->fullTypeName().str());
  return r;
}

// Functions of the library reached without linking it (Itanium names).
using KeptAttrDescriptorFn = Orb::OrbAttr* (*)(Orb::OrbType const*, int);
// Names Cli::keptAttrDescriptor(Orb::OrbType const*, int). The function pointer type above must
// match it by hand: a symbol looked up by string carries no type the compiler could check, and the
// mangled name does not include the return type.
inline constexpr char kKeptAttrDescriptor[] = "_ZN3Cli18keptAttrDescriptorEPKN3Orb7OrbTypeEi";
inline constexpr char kOrbInitCli[] = "_ZN3Cli10orbInitCliEv";

// The attribute ids kept at load for entity type t, in lookup order.
inline std::vector<std::pair<char const*, int>> keptIds(Type const& t) {
  // Lookup order is not numeric order: 155 comes before 154. The inherited name and zeroReferences
  // are not in the list. The three entries are added without looking at t.kind, so pass entity
  // types only.
  std::vector<std::pair<char const*, int>> r = {{"isNondestructing", 6},
                                                {"orbNboAttrLogSaForMsgChannel", 155},
                                                {"orbHasAttrLogInterface", 154}};
  for (Attr const& a : t.attrs) r.emplace_back(a.name, a.id);
  // Fills the gap at 260 in the attribute table. It comes last, after 261, and has no line in
  // expectedCalls.
  if (std::string(t.full) == "Cli::ConfigHistory") r.emplace_back("historyEventTableMetadata", 260);
  return r;
}

}  // namespace catalogue
