// The catalogue of the Cli types and the main unit's load-time work: file every type
// object under its full name, keep the attribute descriptors the stream adapters need,
// and describe every type, constructor argument and attribute to the framework's
// introspection reactor while it is active (orbInitCli). The types' own attributes come
// from their tables (AttrDesc); the catalogue adds what only registration needs.
#include <array>
#include <cstddef>
#include <ios>
#include <span>

#include "Orb/Introspection.h"
#include "Orb/PointerAccess.h"
#include "cli/types/Types.h"

namespace Cli {

namespace {

// ---- the .orb.type section -------------------------------------------------------------

// The full names of the library's types, each followed by a zero byte, for tools that
// read the library file; nothing in the library reads them. The padding puts
// "Cli::HistoryEventCommandSource" on a multiple of 4. Not const, so the section is
// writable like the data it sits with. The address sanitizer must not pad it with
// redzones: gcc leaves variables in named sections alone, clang is told.
#if defined(__clang__)
#define CLI_NO_SANITIZE_ADDRESS __attribute__((no_sanitize("address")))
#else
#define CLI_NO_SANITIZE_ADDRESS
#endif
__attribute__((section(".orb.type"), used, aligned(4)))
CLI_NO_SANITIZE_ADDRESS char orbTypeSection[] =
    "Cli::CHelpers\0"
    "Cli::AaaCliConfig\0"
    "Cli::ConfigHistoryTrapStatus\0"
    "Cli::ConfigHistory\0"
    "Cli::HistoryEventTableIndex\0"
    "Cli::HistoryEventTableEntry\0"
    "Cli::HistoryEventConfigMedium\0"
    "\0\0"
    "Cli::HistoryEventCommandSource\0"
    "Cli::Status\0"
    "Cli::Config\0"
    "Cli::Config::Alias\0"
    "Cli::CliSaveWalk";  // its terminator is the literal's own
#undef CLI_NO_SANITIZE_ADDRESS
static_assert(sizeof orbTypeSection == 259);

// ---- attribute flag sets ---------------------------------------------------------------

struct FlagSet {
  Orb::OrbAttr::AttrFlags flags;
  unsigned introspection;
};

constexpr FlagSet kSetS{{0x220143, 0x1000400}, 2};   // settable scalar of an entity
constexpr FlagSet kSetD{{0x220001, 0x40000410}, 0};  // constant default of an entity
constexpr FlagSet kSetK{{0x1a20143, 0x1000400}, 2};  // keyed collection of an entity
constexpr FlagSet kSetQ{{0x5a20143, 0x1000400}, 2};  // queue of an entity
constexpr FlagSet kSetV{{0x220109, 0x40000400}, 2};  // member of a value type
constexpr FlagSet kSetM{{0x1a20107, 0x400}, 2};      // ordered map inside a value type
constexpr FlagSet kSetE{{0x20001, 0x40200400}, 0};   // enumerator
constexpr FlagSet kSetN{{0x2043, 0x1000000}, 0};     // isNondestructing
constexpr FlagSet kSetL{{0x22001, 0x400}, 8};        // orbHasAttrLogInterface
constexpr FlagSet kSetF{{0x20001, 0x400}, 8};        // function of CHelpers

constexpr FlagSet const* flagSet(AttrKind kind) {
  switch (kind) {
    case AttrKind::Constant:
      return &kSetD;
    case AttrKind::Setting:
      return &kSetS;
    case AttrKind::KeyedCollection:
      return &kSetK;
    case AttrKind::Queue:
      return &kSetQ;
    case AttrKind::Member:
      return &kSetV;
    case AttrKind::MemberMap:
      return &kSetM;
    case AttrKind::Enumerator:
      return &kSetE;
    case AttrKind::Function:
      return &kSetF;
    case AttrKind::Metadata:
      break;
  }
  return nullptr;
}

Orb::OrbAttr::OrbAttrIntrospectionFlags introspection(FlagSet const& s) {
  return Orb::OrbAttr::OrbAttrIntrospectionFlags{s.introspection};
}

// ---- the value types' members ----------------------------------------------------------

using CommandSource = HistoryEventCommandSource;
using ConfigMedium = HistoryEventConfigMedium;

constexpr AttrDesc kAliasAttrs[] = {
    {2, "cmdAlias", AttrKind::Member, &fwkTypeOf<Orb::String8>},
    {3, "originalCmd", AttrKind::MemberMap, &fwkTypeOf<Orb::String8>, &fwkTypeOf<unsigned int>},
};

constexpr AttrDesc kCommandSourceAttrs[] = {
    {0, "commandLine", AttrKind::Enumerator, &fwkTypeOf<CommandSource>},
    {1, "snmp", AttrKind::Enumerator, &fwkTypeOf<CommandSource>},
};

constexpr AttrDesc kConfigMediumAttrs[] = {
    {0, "none", AttrKind::Enumerator, &fwkTypeOf<ConfigMedium>},
    {1, "erase", AttrKind::Enumerator, &fwkTypeOf<ConfigMedium>},
    {2, "commandSource", AttrKind::Enumerator, &fwkTypeOf<ConfigMedium>},
    {3, "running", AttrKind::Enumerator, &fwkTypeOf<ConfigMedium>},
    {4, "startup", AttrKind::Enumerator, &fwkTypeOf<ConfigMedium>},
    {5, "url", AttrKind::Enumerator, &fwkTypeOf<ConfigMedium>},
    {6, "session", AttrKind::Enumerator, &fwkTypeOf<ConfigMedium>},
};

constexpr AttrDesc kEntryAttrs[] = {
    {2, "historyEventIndex", AttrKind::Member, &fwkTypeOf<unsigned int>},
    {3, "historyEventTime", AttrKind::Member, &fwkTypeOf<double>},
    {4, "historyEventCommandSource", AttrKind::Member, &fwkTypeOf<CommandSource>},
    {5, "historyEventConfigSource", AttrKind::Member, &fwkTypeOf<ConfigMedium>},
    {6, "historyEventConfigDest", AttrKind::Member, &fwkTypeOf<ConfigMedium>},
    {7, "historyEventConfigSourceURLScheme", AttrKind::Member, &fwkTypeOf<Orb::String8>},
    {8, "historyEventConfigDestURLScheme", AttrKind::Member, &fwkTypeOf<Orb::String8>},
};

constexpr AttrDesc kIndexAttrs[] = {
    {2, "value", AttrKind::Member, &fwkTypeOf<unsigned char>},
};

// ---- the types ---------------------------------------------------------------------------

enum class TypeKind { Entity, Value, Enumeration };

struct CtorArg {
  char const* name;
  char const* typeName;
};

constexpr CtorArg kNameArgs[] = {{"name", "Orb::Name"}};
constexpr CtorArg kAliasArgs[] = {{"cmdAlias", "Orb::String"}};
constexpr CtorArg kEntryArgs[] = {
    {"historyEventIndex", "U32"},
    {"historyEventTime", "Orb::Seconds"},
    {"historyEventCommandSource", "Cli::HistoryEventCommandSource"},
    {"historyEventConfigSource", "Cli::HistoryEventConfigMedium"},
    {"historyEventConfigDest", "Cli::HistoryEventConfigMedium"},
    {"historyEventConfigSourceURLScheme", "Orb::String"},
    {"historyEventConfigDestURLScheme", "Orb::String"},
};
constexpr CtorArg kIndexArgs[] = {{"value", "U8"}};

struct TypeDesc {
  char const* fullName;
  Orb::OrbType* (*type)();
  TypeKind kind;
  std::size_t size;
  std::span<CtorArg const> ctorArgs;
  AttrTable attrs;
  // Described inside the scope of the type whose `nested` names it, not on its own.
  bool isNested = false;
  TypeDesc const* nested = nullptr;
  // Wraps a single member named "value" (valAttr).
  bool hasValAttr = false;
};

constexpr std::size_t kTypes = 11;

// In the order the static initialiser files them; registration follows the same order
// but describes Cli::Config::Alias inside Cli::Config.
std::array<TypeDesc, kTypes> const& catalogue() {
  static std::array<TypeDesc, kTypes> const types = [] {
    std::array<TypeDesc, kTypes> t = {{
        {"Cli::Config::Alias", &Config::Alias::_fwkType, TypeKind::Value, sizeof(Config::Alias),
         kAliasArgs, kAliasAttrs, true},
        {"Cli::Config", &Config::_fwkType, TypeKind::Entity, sizeof(Config), kNameArgs,
         Config::attrTable()},
        {"Cli::Status", &Status::_fwkType, TypeKind::Entity, sizeof(Status), kNameArgs,
         Status::attrTable()},
        {"Cli::HistoryEventCommandSource",
         &_fwkType_HistoryEventCommandSource,
         TypeKind::Enumeration,
         sizeof(HistoryEventCommandSource),
         {},
         kCommandSourceAttrs},
        {"Cli::HistoryEventConfigMedium",
         &_fwkType_HistoryEventConfigMedium,
         TypeKind::Enumeration,
         sizeof(HistoryEventConfigMedium),
         {},
         kConfigMediumAttrs},
        {"Cli::HistoryEventTableEntry", &HistoryEventTableEntry::_fwkType, TypeKind::Value,
         sizeof(HistoryEventTableEntry), kEntryArgs, kEntryAttrs},
        {"Cli::HistoryEventTableIndex", &HistoryEventTableIndex::_fwkType, TypeKind::Value,
         sizeof(HistoryEventTableIndex), kIndexArgs, kIndexAttrs},
        {"Cli::ConfigHistory", &ConfigHistory::_fwkType, TypeKind::Entity, sizeof(ConfigHistory),
         kNameArgs, ConfigHistory::attrTable()},
        {"Cli::ConfigHistoryTrapStatus", &ConfigHistoryTrapStatus::_fwkType, TypeKind::Entity,
         sizeof(ConfigHistoryTrapStatus), kNameArgs, ConfigHistoryTrapStatus::attrTable()},
        {"Cli::AaaCliConfig", &AaaCliConfig::_fwkType, TypeKind::Entity, sizeof(AaaCliConfig),
         kNameArgs, AaaCliConfig::attrTable()},
        {"Cli::CHelpers",
         &CHelpers::_fwkType,
         TypeKind::Entity,
         sizeof(CHelpers),
         {},
         CHelpers::attrTable()},
    }};
    t[1].nested = &t[0];
    t[3].hasValAttr = t[4].hasValAttr = t[6].hasValAttr = true;
    return t;
  }();
  return types;
}

// ---- registration ------------------------------------------------------------------------

bool registered = false;

template <class T>
void obtainWithPointerAccess() {
  T::_fwkType();
  Orb::forcePointerAccessH(&Orb::Ptr<T>::operator*, &Orb::Ptr<T>::operator->);
}

// A function of CHelpers: made in the type's descriptor by hand (replacing any of the
// name), with its arguments, then queued and reported.
void describeFunction(Orb::IntrospectionReactor& r, Orb::OrbType* t, AttrDesc const& a) {
  FlagSet const& f = kSetF;
  Orb::OrbAttr* d = t->attrDescriptor();
  d->attrDel(a.name);
  Orb::OrbAttr* fn = d->attrIs(a.name, a.valueType(), nullptr, nullptr, f.flags, a.id);
  for (ArgDesc const& arg : a.args) {
    fn->argNameQEnq(arg.name);
    fn->argTypeQEnq(arg.typeName);
  }
  fn->introspectionFlagsIs(introspection(f));
  t->attributeQEnq(fn);
  r.handleAttr(fn);
  r.handleAttrContextExit();
}

void describeType(Orb::IntrospectionReactor& r, TypeDesc const& d) {
  Orb::OrbType* t = d.type();
  Orb::OrbType* entity = Orb::Entity::_fwkType();
  bool const isEntity = d.kind == TypeKind::Entity;

  r.handleType(t, isEntity ? entity : nullptr);
  t->sizeIs(static_cast<unsigned int>(d.size));
  if (isEntity) {
    t->isEntityIs(true);
  } else {
    t->isValueIs(true);
    if (d.kind == TypeKind::Enumeration) t->isEnumTypeIs(true);
  }
  t->hasGenericIfSupportIs(true);
  for (CtorArg const& arg : d.ctorArgs) {
    t->constructorArgNameQEnq(arg.name);
    t->constructorArgTypeQEnq(arg.typeName);
  }

  if (isEntity) {
    for (Orb::OrbType::AttributeQueue::IteratorConst it(entity->attributeQ()); !it.done(); ++it) {
      Orb::OrbAttr* a = it->derivedAttr(t);
      t->attributeQEnq(a);
      r.handleAttr(a);
      r.handleAttrContextExit();
    }
  }
  if (d.nested) describeType(r, *d.nested);

  if (isEntity) {
    r.defNoninstantiatingAttr(t, "isNondestructing", Orb::Builtin<bool>::_fwkType(), nullptr,
                              kSetN.flags, introspection(kSetN), Orb::kIsNondestructingAttrId);
    r.defNoninstantiatingAttr(t, "orbHasAttrLogInterface", Orb::Builtin<bool>::_fwkType(), nullptr,
                              kSetL.flags, introspection(kSetL),
                              Orb::kOrbHasAttrLogInterfaceAttrId);
  }
  // The history table's metadata has an id but no catalogue attribute, and functions are
  // made by hand below.
  for (AttrDesc const& a : d.attrs) {
    if (a.kind == AttrKind::Metadata || a.kind == AttrKind::Function) continue;
    FlagSet const& f = *flagSet(a.kind);
    r.defNoninstantiatingAttr(t, a.name, a.valueType(), a.keyType ? a.keyType() : nullptr, f.flags,
                              introspection(f), a.id);
  }
  if (d.hasValAttr) t->valAttrIs(t->attrDescriptor()->attr("value"));
  for (AttrDesc const& a : d.attrs)
    if (a.kind == AttrKind::Function) describeFunction(r, t, a);
  r.handleScopeExit();
}

// ---- descriptors kept at load --------------------------------------------------------------

struct KeptAttr {
  Orb::OrbType const* type;
  Orb::AttributeId id;
  Orb::OrbAttr* attr;
};

// Three framework attributes per entity type and its own: 6 x 3 + 9 + 1 + 4 + 1 + 1 + 2.
constexpr std::size_t kMaxKept = 48;
KeptAttr keptAttrs[kMaxKept];
std::size_t keptCount = 0;

void keep(Orb::OrbType const* t, Orb::AttributeId id, char const* name) {
  ORB_ASSERT(keptCount < kMaxKept);
  keptAttrs[keptCount++] = {t, id, t->attrDescriptor()->attr(name)};
}

void keepAttrs(Orb::OrbType const* t, AttrTable own) {
  keep(t, Orb::kIsNondestructingAttrId, "isNondestructing");
  keep(t, Orb::kOrbNboAttrLogSaForMsgChannelAttrId, "orbNboAttrLogSaForMsgChannel");
  keep(t, Orb::kOrbHasAttrLogInterfaceAttrId, "orbHasAttrLogInterface");
  for (AttrDesc const& a : own) keep(t, a.id, a.name);
}

// ---- the main unit's static initialiser ----------------------------------------------------

struct MainUnitLoad {
  MainUnitLoad() {
    for (TypeDesc const& d : catalogue()) {
      Orb::OrbType* t = d.type();  // the first call may run the whole registration
      Orb::OrbType::typeNodeIs(t, d.fullName);
      if (d.kind == TypeKind::Entity) keepAttrs(t, d.attrs);
    }
    orbInitCli();
  }
};

// The standard streams are ready before anything below runs and are flushed when the
// library is unloaded.
std::ios_base::Init streamsInit;
MainUnitLoad mainUnitLoad;

}  // namespace

void orbInitCli() {
  if (registered) return;
  Orb::Ptr<Orb::IntrospectionReactor> r = Orb::IntrospectionReactor::global();
  if (!r->isActive()) return;
  registered = true;

  obtainWithPointerAccess<AaaCliConfig>();
  obtainWithPointerAccess<CHelpers>();
  obtainWithPointerAccess<Config>();
  Config::Alias::_fwkType();
  obtainWithPointerAccess<ConfigHistory>();
  obtainWithPointerAccess<ConfigHistoryTrapStatus>();
  _fwkType_HistoryEventCommandSource();
  _fwkType_HistoryEventConfigMedium();
  HistoryEventTableEntry::_fwkType();
  HistoryEventTableIndex::_fwkType();
  obtainWithPointerAccess<Status>();
  obtainWithPointerAccess<Orb::Entity>();

  r->handleNameSpace("Cli");
  for (TypeDesc const& d : catalogue())
    if (!d.isNested) describeType(*r, d);
  r->handleScopeExit();
}

AttrTable attrTableOf(Orb::OrbType const* type) {
  for (TypeDesc const& d : catalogue())
    if (d.type() == type) return d.attrs;
  return {};
}

Orb::OrbAttr* keptAttrDescriptor(Orb::OrbType const* type, Orb::AttributeId id) {
  for (std::size_t i = 0; i < keptCount; ++i)
    if (keptAttrs[i].type == type && keptAttrs[i].id == id) return keptAttrs[i].attr;
  return nullptr;
}

}  // namespace Cli
