/*
 * Lets generic code read, build and iterate the value types held in aliases and history entries.
 * Member tables pair an id and a name with a read function; originalCmd has none, being a keyed
 * map whose operations memberMapOp carries out and whose iteration has its own table. The list
 * constructors check their arguments through ListArgs and return non-const wrappers. The
 * enumerations have no member table here, just factories that switch notification on before
 * handing the wrapper out.
 */
#include "cli/reflect/ValueGenericIf.h"

#include "cli/reflect/ListArgs.h"

namespace Cli {

namespace {

using Alias = Config::Alias;
using Entry = HistoryEventTableEntry;
using Index = HistoryEventTableIndex;
using Op = Orb::GenericIf::AttributeOp;

// Get is a template argument, so each instantiation is a plain function whose address fits a table
// row. v is const, so the getter must be a const member.
template <auto Get, class T>
Orb::Ptr<Orb::GenericIf> readMember(T const& v, bool isConst) {
  return wrapValue((v.*Get)(), isConst);
}

constexpr MemberRow<Alias> kAliasMembers[] = {
    {2, "cmdAlias", &readMember<&Alias::cmdAlias, Alias>},
    {3, "originalCmd", nullptr},
};

// The ids follow the argument order of the list constructor below, offset by two: historyEventTime
// has id 3 and is argument 1. Keep both in step when adding a member.
constexpr MemberRow<Entry> kEntryMembers[] = {
    {2, "historyEventIndex", &readMember<&Entry::historyEventIndex, Entry>},
    {3, "historyEventTime", &readMember<&Entry::historyEventTime, Entry>},
    {4, "historyEventCommandSource", &readMember<&Entry::historyEventCommandSource, Entry>},
    {5, "historyEventConfigSource", &readMember<&Entry::historyEventConfigSource, Entry>},
    {6, "historyEventConfigDest", &readMember<&Entry::historyEventConfigDest, Entry>},
    {7, "historyEventConfigSourceURLScheme",
     &readMember<&Entry::historyEventConfigSourceURLScheme, Entry>},
    {8, "historyEventConfigDestURLScheme",
     &readMember<&Entry::historyEventConfigDestURLScheme, Entry>},
};

Orb::Ptr<Orb::GenericIf> readIndexValue(Index const& v, bool isConst) {
  // The local fixes the wrapped type as unsigned char, the type the list constructor asks for, so
  // a value read here can be passed back to it.
  unsigned char const b = v.value();
  return wrapValue(b, isConst);
}

constexpr MemberRow<Index> kIndexMembers[] = {
    {2, "value", &readIndexValue},
};

using OriginalCmdIt = Alias::OriginalCmdMap::IteratorConst;

// The functions return a heap-allocated iterator as void*, which loses its type, so iterOpsOf must
// name the same iterator type they create. The second one starts from a key, which must hold an
// unsigned int.
constexpr IterAttr<Alias::GenericIf_> kAliasIters[] = {
    {3, "orb_index",
     [](Alias::GenericIf_ const& g) -> void* {
       return new OriginalCmdIt(g.val().originalCmdMap().iteratorConst());
     },
     [](Alias::GenericIf_ const& g, Orb::GenericIf const& key) -> void* {
       return mapIteratorAt(g.val().originalCmdMap(), valueOf<unsigned int>(key));
     },
     iterOpsOf<OriginalCmdIt>()},
};

}  // namespace

std::span<MemberRow<Alias> const> Alias::GenericIf_::members() { return kAliasMembers; }
std::span<IterAttr<Alias::GenericIf_> const> Alias::GenericIf_::iterAttrs() { return kAliasIters; }
std::span<MemberRow<Entry> const> Entry::GenericIf_::members() { return kEntryMembers; }
std::span<MemberRow<Index> const> Index::GenericIf_::members() { return kIndexMembers; }

Orb::Ptr<Orb::GenericIf> Alias::GenericIf_::memberMapOp(MemberRow<Alias> const& m,
                                                        AttributeOp const& op,
                                                        Orb::Ptr<Orb::GenericIf const> const& key,
                                                        Orb::Ptr<Orb::GenericIf> const& value) {
  // The key is checked only when a case calls k(), so count and change counter work without one,
  // while read, membership, write and delete raise the type error "orb_index" if it is missing.
  auto k = [&]() -> unsigned int {
    if (!key) throwTypeException("orb_index");
    return valueOf<unsigned int>(*key);
  };
  Alias& a = valMutable();
  switch (op.op) {
    case Op::kRead:
      return wrapValue(a.originalCmd(k()), isConst());
    case Op::kCount:
      return wrapValue(a.originalCmdMap().members(), isConst());
    case Op::kChangeCounter:
      return wrapValue(a.originalCmdMap().changeCount(), isConst());
    case Op::kMembership:
      return wrapValue(a.originalCmdMap()[k()] != nullptr, isConst());
    case Op::kWrite: {
      // Taking the key first means a write lacking both arguments reports the key. The value is
      // also type-checked before originalCmdIs runs, so a mistyped one leaves the map untouched.
      unsigned int const kk = k();
      if (!value) throwTypeException(m.name);
      a.originalCmdIs(kk, valueOf<Orb::String8>(*value));
      return nullptr;
    }
    case Op::kDelete:
      return wrapValue(a.originalCmdDel(k()), isConst());
    // Enqueue and dequeue end here, as a map has no queue order.
    default:
      throwOpNotSupportedException(m.name, op.op, false);
  }
}

// --- List constructors ------------------------------------------------------------------

Orb::Ptr<Orb::GenericIf> Alias::GenericIf_::genericIfListConstructor(
    Orb::Ptr<Orb::GenericIf const> const& args) {
  ListArgs a(args.ptr());
  Alias v;
  // An empty list gives a default Alias. With two elements the first is still type-checked before
  // the surplus is reported, so a mistyped first argument wins over the unknown-argument error.
  if (!a.empty()) v = Alias(a.get<Orb::String8>(0, "cmdAlias"));
  a.noneAfter(1, "Alias");
  return GenericIf_Is(v, false);
}

Orb::Ptr<Orb::GenericIf> Index::GenericIf_::genericIfListConstructor(
    Orb::Ptr<Orb::GenericIf const> const& args) {
  ListArgs a(args.ptr());
  Index v;
  // The braces permit only a widening conversion: an argument of 200 reaches Index as the 64-bit
  // value 200, never as a negative number.
  if (!a.empty()) v = Index(std::int64_t{a.get<unsigned char>(0, "value")});
  a.noneAfter(1, "HistoryEventTableIndex");
  return GenericIf_Is(v, false);
}

Orb::Ptr<Orb::GenericIf> Entry::GenericIf_::genericIfListConstructor(
    Orb::Ptr<Orb::GenericIf const> const& args) {
  ListArgs a(args.ptr());
  Entry v;
  // Either no arguments or all seven: a list of three valid ones fails at position 3, naming
  // historyEventConfigSource, and an eighth is rejected by noneAfter. Locals are used because C++
  // does not fix the order in which constructor arguments in parentheses are evaluated.
  if (!a.empty()) {
    // Read in order, so the first missing or mistyped argument is the one reported.
    auto index = a.get<unsigned int>(0, "historyEventIndex");
    auto time = a.get<double>(1, "historyEventTime");
    auto source = a.get<HistoryEventCommandSource>(2, "historyEventCommandSource");
    auto from = a.get<HistoryEventConfigMedium>(3, "historyEventConfigSource");
    auto to = a.get<HistoryEventConfigMedium>(4, "historyEventConfigDest");
    auto fromUrl = a.get<Orb::String8>(5, "historyEventConfigSourceURLScheme");
    auto toUrl = a.get<Orb::String8>(6, "historyEventConfigDestURLScheme");
    v = Entry(index, time, source, from, to, fromUrl, toUrl);
  }
  a.noneAfter(7, "HistoryEventTableEntry");
  return GenericIf_Is(v, false);
}

// --- Enumerations -------------------------------------------------------------------------

Orb::Ptr<HistoryEventCommandSource_GenericIf_> HistoryEventCommandSource_GenericIf_Is(
    HistoryEventCommandSource v, bool isConst) {
  auto g = Orb::make<HistoryEventCommandSource_GenericIf_>(v, isConst);
  g->hasNotificationActiveIs(true);
  return g;
}

Orb::Ptr<HistoryEventConfigMedium_GenericIf_> HistoryEventConfigMedium_GenericIf_Is(
    HistoryEventConfigMedium v, bool isConst) {
  auto g = Orb::make<HistoryEventConfigMedium_GenericIf_>(v, isConst);
  g->hasNotificationActiveIs(true);
  return g;
}

// Returns the wrapper as the general interface type; going through the factory means it too has
// notification on.
Orb::Ptr<Orb::GenericIf> HistoryEventCommandSource_GenericIf_::make(HistoryEventCommandSource v,
                                                                    bool isConst) {
  return HistoryEventCommandSource_GenericIf_Is(v, isConst);
}

Orb::Ptr<Orb::GenericIf> HistoryEventConfigMedium_GenericIf_::make(HistoryEventConfigMedium v,
                                                                   bool isConst) {
  return HistoryEventConfigMedium_GenericIf_Is(v, isConst);
}

}  // namespace Cli
