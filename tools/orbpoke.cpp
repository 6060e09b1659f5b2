// orbpoke: reads, writes and calls the attributes of the demo's entities by name through
// their reflective interfaces. Each run seeds fresh state (a Config with a few aliases and
// comments, a ConfigHistory with a few events, a Status, a ConfigHistoryTrapStatus, an
// AaaCliConfig and a CHelpers), runs the operations in order against the entity named
// before them, and prints what the reads give in the values' text forms:
//
//   orbpoke Config prompt                      '%H%R%v%P'
//   orbpoke Config prompt='router> ' prompt    'router> '
//   orbpoke Config alias[sv] comment#          Value('Cli::Config::Alias', ** {...})
//                                              2
//   orbpoke CHelpers 'createAliases(cli, 3)' Config alias#      4
//
// `orbpoke --help` tells the operations. Each operation is checked against the kind of its
// attribute first, so a mistake is told as what the attribute expects; what gets past that
// reaches the framework and its message is printed. An error exits 1, bad usage 2.
#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "Orb/Exception.h"
#include "Orb/Strep.h"
#include "cli/reflect/AaaCliConfigGenericIf.h"
#include "cli/reflect/CHelpersGenericIf.h"
#include "cli/reflect/ConfigGenericIf.h"
#include "cli/reflect/ConfigHistoryGenericIf.h"
#include "cli/reflect/ConfigHistoryTrapStatusGenericIf.h"
#include "cli/reflect/StatusGenericIf.h"
#include "cli/values/Strep.h"
#include "common/EditDistance.h"

namespace {

using Orb::GenericIf;
using Orb::Ptr;
using Orb::String8;
using Op = GenericIf::AttributeOp;
using Cli::AttrKind;

// Printed both by --help and after a usage error, so it stays one line and leaves the details to
// kHelp.
constexpr char kUsage[] = "usage: orbpoke ENTITY OPERATION... [ENTITY OPERATION...]";

// The text repeats facts held elsewhere: the seeded names and counts from demoState, the operation
// forms that run parses, and the exit codes of main and usageError. A change to one of those needs
// the same change here.
constexpr char kHelp[] =
    "Reads, writes and calls the attributes of the demo's entities by name, through their\n"
    "reflective interfaces, and prints what each read gives in the value's text form.\n"
    "Every run starts from freshly seeded state (Config cli with aliases sv and si and\n"
    "comments motd and owner, ConfigHistory history with three events, Status status,\n"
    "ConfigHistoryTrapStatus trap, AaaCliConfig aaa, CHelpers); nothing is kept between runs.\n"
    "\n"
    "  ENTITY     Config ConfigHistory Status ConfigHistoryTrapStatus AaaCliConfig CHelpers\n"
    "             (an ENTITY among the operations turns the following ones to it)\n"
    "  OPERATION  NAME            read an attribute\n"
    "             NAME=TEXT       write one (a string need not be quoted)\n"
    "             NAME[KEY]       read a member of a collection (historyEventTable: a slot)\n"
    "             NAME[KEY]=TEXT  write a member\n"
    "             NAME[KEY]-      delete a member\n"
    "             NAME#           count the members\n"
    "             NAME(ARG, ...)  call a function; an entity argument by its name, e.g.\n"
    "                             CHelpers 'createAliases(cli, 3)', or None\n"
    "             ?               list the entity's attributes with kind and type (quote it)\n"
    "\n"
    "Exit status: 0 when every operation succeeded; 1 when one failed (its error on standard\n"
    "error; the output of the ones before it stays); 2 for bad usage.\n";

// One seeded entity with the two names it goes by. targetNamed matches kind, while callArguments
// matches entityName, so the same object is Config as an ENTITY and cli as an argument.
struct Target {
  char const* kind;        // what the command line names it by
  char const* entityName;  // what a function argument names it by
  Ptr<GenericIf> gi;
  Cli::AttrTable table;
};

// Builds the entities through their typed setters, then wraps each in its reflective interface and
// pairs it with its type's attribute table. From there on the tool works only through those two. A
// new entity needs a row in the returned list and its kind in kHelp.
std::vector<Target> demoState() {
  auto config = Orb::make<Cli::Config>("cli");
  for (auto [key, cmd] : {std::pair{"sv", "show version"}, std::pair{"si", "show interfaces"}}) {
    Cli::Config::Alias a(key);
    a.originalCmdIs(1, cmd);
    config->aliasIs(key, a);
  }
  config->commentIs("motd", "welcome");
  config->commentIs("owner", "netops");

  auto history = Orb::make<Cli::ConfigHistory>("history");
  // The three entries carry 1000.0, 2000.0 and 3000.0. The count and the last-changed value set
  // after the loop repeat the 3 and the 3000.0 by hand, so they have to follow any change to the
  // loop.
  for (std::uint32_t i = 1; i <= 3; ++i)
    history->historyEventTableEnq(
        Cli::HistoryEventTableEntry(i, 1000.0 * i, Cli::HistoryEventCommandSource::commandLine,
                                    Cli::HistoryEventConfigMedium::commandSource,
                                    Cli::HistoryEventConfigMedium::running, "", ""));
  history->historyEventCountIs(3);
  history->runningConfigLastChangedIs(3000.0);

  auto status = Orb::make<Cli::Status>("status");
  status->startupConfigLastWriteTimeIs(2500.0);
  auto trap = Orb::make<Cli::ConfigHistoryTrapStatus>("trap");
  auto aaa = Orb::make<Cli::AaaCliConfig>("aaa");
  aaa->aaaProviderIs("local");
  auto helpers = Orb::make<Cli::CHelpers>();

  return {
      {"Config", "cli", Cli::Config::GenericIf_::GenericIf_Is(config, false),
       Cli::Config::attrTable()},
      {"ConfigHistory", "history", Cli::ConfigHistory::GenericIf_::GenericIf_Is(history, false),
       Cli::ConfigHistory::attrTable()},
      {"Status", "status", Cli::Status::GenericIf_::GenericIf_Is(status, false),
       Cli::Status::attrTable()},
      {"ConfigHistoryTrapStatus", "trap",
       Cli::ConfigHistoryTrapStatus::GenericIf_::GenericIf_Is(trap, false),
       Cli::ConfigHistoryTrapStatus::attrTable()},
      {"AaaCliConfig", "aaa", Cli::AaaCliConfig::GenericIf_::GenericIf_Is(aaa, false),
       Cli::AaaCliConfig::attrTable()},
      {"CHelpers", "", Cli::CHelpers::GenericIf_::GenericIf_Is(helpers, false),
       Cli::CHelpers::attrTable()},
  };
}

// One value of type t from its text.
Ptr<GenericIf> parseValue(Orb::OrbType const* t, std::string const& text) {
  // Types are told apart by the address of their descriptor, one branch for each type. A type
  // without a branch reaches the throw at the end: its values can still be read, since reads print
  // through strRep, but not given as a value or a key.
  String8 const s(text);
  // Reads the widest signed integer and then narrows it to the bounds of the target type, so the
  // casts at the callers cannot change the value. With bounds 0 and 4294967295, both -1 and
  // 4294967296 are refused.
  auto integer = [&](long long lo, unsigned long long hi) {
    long long v = Orb::strepToValue(s, static_cast<long long*>(nullptr));
    // The v > 0 test comes before the cast because a negative number turned unsigned becomes huge:
    // -5 would compare as 18446744073709551611 and be refused for int, though it lies above the
    // lower bound.
    if (v < lo || (v > 0 && static_cast<unsigned long long>(v) > hi))
      Orb::throwRangeException(
          Orb::format("%s out of range for %s", text.c_str(), t->name().c_str()));
    return v;
  };
  // Only text that opens with a quote is read as a quoted string form; anything else is taken
  // literally. After the shell has removed its own quotes, prompt='router> ' arrives bare and is
  // stored as it stands, trailing space included.
  if (t == Orb::Builtin<String8>::_fwkType())
    return Cli::wrapValue(
        text.starts_with('\'') ? Orb::strepToValue(s, static_cast<String8*>(nullptr)) : s, false);
  if (t == Orb::Builtin<bool>::_fwkType())
    return Cli::wrapValue(Orb::strepToValue(s, static_cast<bool*>(nullptr)), false);
  if (t == Orb::Builtin<double>::_fwkType())
    return Cli::wrapValue(Orb::strepToValue(s, static_cast<double*>(nullptr)), false);
  if (t == Orb::Builtin<int>::_fwkType())
    return Cli::wrapValue(
        static_cast<int>(integer(std::numeric_limits<int>::min(), std::numeric_limits<int>::max())),
        false);
  if (t == Orb::Builtin<unsigned int>::_fwkType())
    return Cli::wrapValue(
        static_cast<unsigned int>(integer(0, std::numeric_limits<unsigned int>::max())), false);
  if (t == Cli::fwkTypeOf<Cli::HistoryEventTableIndex>())
    return Cli::wrapValue(Orb::strepToValue(s, static_cast<Cli::HistoryEventTableIndex*>(nullptr)),
                          false);
  if (t == Cli::fwkTypeOf<Cli::Config::Alias>())
    return Cli::wrapValue(Orb::strepToValue(s, static_cast<Cli::Config::Alias*>(nullptr)), false);
  if (t == Cli::fwkTypeOf<Cli::HistoryEventTableEntry>())
    return Cli::wrapValue(Orb::strepToValue(s, static_cast<Cli::HistoryEventTableEntry*>(nullptr)),
                          false);
  // parseFor catches this and adds which attribute or argument the text was meant for.
  throw Orb::Exception(Orb::format("no text reader for %s values", t->name().c_str()));
}

// An attribute a user can reach: the framework's own two, then the type's table.
struct Attr {
  Orb::AttributeId id;
  std::string name;
  AttrKind kind;
  // Null when the table gives no value type; typeName then prints "?".
  Orb::OrbType const* value;
  // Null for an attribute without a key type. typeText uses that to leave out the "by" part.
  Orb::OrbType const* key;
  // Filled from the table. callArguments checks the given arguments against it by number and by
  // type.
  std::span<Cli::ArgDesc const> args = {};
};

std::vector<Attr> attributes(Target const& t) {
  // These two come first and do not depend on the table, so the result is never empty; listing
  // relies on that.
  std::vector<Attr> out = {
      {Orb::kNameAttrId, "name", AttrKind::Constant, Orb::Builtin<String8>::_fwkType(), nullptr},
      {Orb::kIsNondestructingAttrId, "isNondestructing", AttrKind::Setting,
       Orb::Builtin<bool>::_fwkType(), nullptr},
  };
  for (Cli::AttrDesc const& d : t.table) {
    // What the reflective interface does not serve (the history table's metadata) is left
    // out: the listing offers only what an operation can reach.
    try {
      // Only whether this throws matters. The returned id is dropped, and the entry pushed below
      // takes its id from the table.
      t.gi->attributeId(String8(d.name));
    } catch (Orb::Exception const&) {
      continue;
    }
    out.push_back({d.id, d.name, d.kind, d.valueType ? d.valueType() : nullptr,
                   d.keyType ? d.keyType() : nullptr, d.args});
  }
  return out;
}

// Compares without regard to ASCII case, so a name wrong only in its capitals has distance 0. The
// comparison below is strict, so the earliest of equally close names wins, and an empty list gives
// an empty string.
template <class Names>
std::string closest(std::string_view name, Names const& names) {
  std::string best;
  std::size_t bestDistance = std::numeric_limits<std::size_t>::max();
  for (std::string_view n : names)
    if (std::size_t d = CliTools::editDistance(name, n, true); d < bestDistance) {
      best = n;
      bestDistance = d;
    }
  return best;
}

// These words appear in the listing and in the messages of expected. The listing pads them to 17
// columns, one more than "keyed collection" takes, so a longer name would push its row out of
// line.
char const* kindName(AttrKind k) {
  switch (k) {
    case AttrKind::Constant:
      return "constant";
    case AttrKind::Setting:
      return "setting";
    case AttrKind::KeyedCollection:
      return "keyed collection";
    case AttrKind::Queue:
      return "queue";
    case AttrKind::Function:
      return "function";
    default:
      return "attribute";
  }
}

// Finds a built-in type by its short name, or gives null. callArguments takes null to mean that
// the argument is an entity, so a built-in type used for a function argument has to be in this
// list and have a branch in parseValue.
Orb::OrbType const* builtinNamed(std::string_view name) {
  for (Orb::OrbType const* t : {Orb::Builtin<String8>::_fwkType(), Orb::Builtin<bool>::_fwkType(),
                                Orb::Builtin<double>::_fwkType(), Orb::Builtin<int>::_fwkType(),
                                Orb::Builtin<unsigned int>::_fwkType()})
    if (t->name().view() == name) return t;
  return nullptr;
}

// The framework's short names for its value types, the library's full names for its own.
std::string typeName(Orb::OrbType const* t) {
  if (!t) return "?";
  // The looked-up descriptor must be t itself, not just share its name, so a library type with the
  // same short name as a built-in one would still be shown with its full name.
  return builtinNamed(t->name().view()) == t ? t->name().str() : t->fullTypeName().str();
}

// "String", "Cli::Config::Alias by String", "config Cli::Config, count U32".
std::string typeText(Attr const& a) {
  if (a.kind == AttrKind::Function) {
    std::string s;
    for (Cli::ArgDesc const& arg : a.args)
      s += (s.empty() ? "" : ", ") + std::string(arg.name) + " " + arg.typeName;
    return s;
  }
  std::string s = typeName(a.value);
  if (a.key) s += " by " + typeName(a.key);
  return s;
}

// The operations an attribute of this kind takes.
std::string forms(Attr const& a) {
  std::string const& n = a.name;
  switch (a.kind) {
    case AttrKind::Constant:
      return n + " (read only)";
    case AttrKind::Setting:
      return n + " or " + n + "=TEXT";
    case AttrKind::KeyedCollection:
      return n + "[KEY], " + n + "[KEY]=TEXT, " + n + "[KEY]- or " + n + "#";
    case AttrKind::Queue:
      return n + "[SLOT], " + n + "[SLOT]=TEXT, " + n + "[SLOT]- or " + n + "#";
    case AttrKind::Function: {
      std::string s = n + "(";
      for (std::size_t i = 0; i < a.args.size(); ++i) {
        // A copy is put in capitals to mark a placeholder, as KEY and TEXT are: arguments config
        // and count give createAliases(CONFIG, COUNT).
        std::string arg = a.args[i].name;
        std::transform(arg.begin(), arg.end(), arg.begin(), ::toupper);
        s += (i ? ", " : "") + arg;
      }
      return s + ")";
    }
    default:
      return n;
  }
}

// Reading alias without a key, for example, gives "alias is a keyed collection (Cli::Config::Alias
// by String): expected alias[KEY], ...". It never returns, so run can go on below the call knowing
// that the form fits the kind.
[[noreturn]] void expected(Attr const& a) {
  throw Orb::Exception(Orb::format("%s is a %s (%s): expected %s", a.name.c_str(), kindName(a.kind),
                                   typeText(a).c_str(), forms(a).c_str()));
}

std::string listing(Target const& t) {
  std::string out;
  for (Attr const& a : attributes(t))
    out += Orb::format("%-31s %-17s %s\n", a.name.c_str(), kindName(a.kind), typeText(a).c_str())
               .str();
  // Drops the last newline, because main adds one to whatever run returns.
  out.pop_back();
  return out;
}

// parseValue, with the error saying what the text was taken for.
Ptr<GenericIf> parseFor(std::string const& what, Orb::OrbType const* t, std::string const& text) {
  try {
    return parseValue(t, text);
  } catch (Orb::Exception const& e) {
    throw Orb::Exception(Orb::format("%s takes a value of type %s: %s", what.c_str(),
                                     typeName(t).c_str(), e.what()));
  }
}

// Strips spaces only, not tabs, and returns a view into the caller's text, which has to outlive
// it.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The argument list of a function call: entities by their names (or None), other values
// in their text forms.
Ptr<GenericIf> callArguments(std::vector<Target> const& state, Attr const& a,
                             std::string_view text) {
  std::vector<std::string_view> given;
  // Blank text means no arguments. Without this test the loop would yield one empty argument, and
  // a call such as NAME() would fail the count check for a function that takes none.
  if (!trimmed(text).empty())
    for (std::size_t from = 0;;) {
      std::size_t const comma = text.find(',', from);
      // On the last piece comma is npos, and the oversized length is cut by substr to the end of
      // the text.
      given.push_back(trimmed(text.substr(from, comma - from)));
      if (comma == text.npos) break;
      from = comma + 1;
    }
  // Checked before anything is parsed, so the loop below can index a.args with the position of a
  // given argument.
  if (given.size() != a.args.size())
    throw Orb::Exception(Orb::format("%s takes %zu argument%s (%s), not %zu", a.name.c_str(),
                                     a.args.size(), a.args.size() == 1 ? "" : "s",
                                     typeText(a).c_str(), given.size()));
  GenericIf::List_::Elements elements;
  for (std::size_t i = 0; i < given.size(); ++i) {
    Cli::ArgDesc const& arg = a.args[i];
    std::string const what = a.name + " argument " + arg.name;
    // A built-in type name means a plain value. Any other type is taken as an entity, so None
    // stands for a null entity only there; for a string argument it is ordinary text.
    if (Orb::OrbType const* t = builtinNamed(arg.typeName)) {
      elements.push_back(parseFor(what, t, std::string(given[i])));
      continue;
    }
    if (given[i] == "None") {
      elements.push_back(nullptr);
      continue;
    }
    // Gathers the names of the entities that have the wanted type, so that the error suggests only
    // a name the function would accept. For a Cli::Config argument, clo is answered with cli.
    std::vector<std::string_view> names;
    Target const* found = nullptr;
    for (Target const& t : state)
      if (t.gi->type()->fullTypeName().view() == arg.typeName) {
        names.push_back(t.entityName);
        if (given[i] == t.entityName) found = &t;
      }
    if (!found)
      throw Orb::Exception(
          Orb::format("%s takes a %s: expected its name (%s) or None, not %s", what.c_str(),
                      arg.typeName, names.empty() ? "none here" : closest(given[i], names).c_str(),
                      std::string(given[i]).c_str()));
    elements.push_back(found->gi);
  }
  return GenericIf::List_::List_Is(std::move(elements));
}

// Runs one operation; returns what to print (empty for none).
std::string run(std::vector<Target> const& state, Target const& target, std::string_view arg) {
  if (arg == "?") return listing(target);
  std::string_view name = arg, key, value, callArgs;
  bool hasKey = false, hasValue = false, del = false, count = false, call = false;
  // A character that is absent gives npos, the largest value, so in the comparisons below it
  // counts as coming after everything else.
  std::size_t const eq = arg.find('='), paren = arg.find('('), bracket = arg.find('[');
  // It is a call only if the parenthesis comes before any = or [. Otherwise prompt=f(x) would be
  // taken for a call instead of a write, and a key containing parentheses would be cut apart.
  if (paren != arg.npos && paren < eq && paren < bracket && arg.ends_with(')')) {
    call = true;
    name = arg.substr(0, paren);
    // For createAliases(cli, 3) the parenthesis is at 13 and the size is 21, so this takes 21 - 13
    // - 2 = 6 characters from 14: "cli, 3".
    callArgs = arg.substr(paren + 1, arg.size() - paren - 2);
  } else {
    // The first = splits the operation, so the text after it may contain further ones. It is cut
    // off before the suffix tests, so a value ending in # or ]- is not mistaken for a count or a
    // delete.
    if (eq != arg.npos) {
      value = arg.substr(eq + 1);
      // Kept apart from value because empty text is still a write: prompt= sets an empty string,
      // while prompt reads.
      hasValue = true;
      name = arg.substr(0, eq);
    }
    if (!hasValue && name.ends_with('#')) {
      count = true;
      name.remove_suffix(1);
    }
    if (!hasValue && !count && name.ends_with("]-")) {
      del = true;
      // Removes just the dash, so that the test below finds the closing bracket at the end and
      // extracts the key as it does for a read.
      name.remove_suffix(1);
    }
    if (std::size_t open = name.find('['); open != name.npos && name.ends_with(']')) {
      // For alias[sv] the bracket is at 5 and the size is 9, so this takes 2 characters from 6:
      // "sv". The name is shortened only afterwards, because the key is cut from it.
      key = name.substr(open + 1, name.size() - open - 2);
      hasKey = true;
      name = name.substr(0, open);
    }
  }

  // Both found and the suggested names point into this list, so it has to live until the operation
  // is done.
  std::vector<Attr> const attrs = attributes(target);
  auto found =
      std::find_if(attrs.begin(), attrs.end(), [&](Attr const& a) { return a.name == name; });
  if (found == attrs.end()) {
    std::vector<std::string_view> names;
    for (Attr const& a : attrs) names.push_back(a.name);
    throw Orb::Exception(Orb::format("%s has no attribute %s (closest: %s)", target.kind,
                                     std::string(name).c_str(), closest(name, names).c_str()));
  }
  Attr const& a = *found;

  // The kind decides which forms make sense: a key only on a collection's member, a count
  // only of a whole collection, a call only of a function.
  bool const collection = a.kind == AttrKind::KeyedCollection || a.kind == AttrKind::Queue;
  // The order of the tests matters: alias[sv]=TEXT has both a key and a value and must be judged
  // by its key, since the value test alone accepts only a setting. A delete needs no separate key
  // test, because a name left with a stray ] has already failed the lookup.
  bool const fits = call       ? a.kind == AttrKind::Function
                    : count    ? collection && !hasKey
                    : del      ? collection
                    : hasKey   ? collection
                    : hasValue ? a.kind == AttrKind::Setting
                               : a.kind == AttrKind::Constant || a.kind == AttrKind::Setting;
  if (!fits) expected(a);

  auto op = [&](Op::OpId o, Ptr<GenericIf const> const& index = nullptr,
                Ptr<GenericIf> const& v = nullptr) {
    return target.gi->attributeOp(Op(a.id, o), index, v);
  };
  // A null result becomes empty text, for which main prints no line.
  auto text = [](Ptr<GenericIf> const& v) { return v ? v->strRep().str() : std::string(); };
  // The interface has no separate call operation here: a function is a read whose index is the
  // list of arguments.
  if (call) return text(op(Op::kRead, callArguments(state, a, callArgs)));
  if (count) return text(op(Op::kCount));
  Ptr<GenericIf> index;
  // Parsed before any operation runs, so a malformed key stops the command without touching the
  // entity.
  if (hasKey) index = parseFor(a.name + " key", a.key, std::string(key));
  if (del) return text(op(Op::kDelete, index));
  if (!hasValue) return text(op(Op::kRead, index));
  // The new value is parsed while the arguments are being built, so text that does not parse
  // leaves the old value in place.
  op(Op::kWrite, index, parseFor(a.name, a.value, std::string(value)));
  return std::string();
}

// Returns the exit status, so that main can report the error and leave in one statement.
int usageError(std::string const& why) {
  std::fprintf(stderr, "orbpoke: %s\n%s (orbpoke --help tells more)\n", why.c_str(), kUsage);
  return 2;
}

// The match is exact and case matters; main offers the closest name when this gives null. The
// pointer refers into state and is good only as long as that vector is unchanged.
Target const* targetNamed(std::vector<Target> const& state, std::string_view name) {
  for (Target const& t : state)
    if (name == t.kind) return &t;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::printf("%s\n%s", kUsage, kHelp);
    return 0;
  }
  if (argc < 2) return usageError("no entity given");
  // One state serves the whole command line, so a later operation sees what the earlier ones
  // changed. It is const, which keeps the Target pointers below valid.
  std::vector<Target> const state = demoState();
  Target const* target = targetNamed(state, argv[1]);
  if (!target) {
    std::vector<std::string_view> kinds;
    for (Target const& t : state) kinds.push_back(t.kind);
    return usageError(
        Orb::format("no such entity: %s (closest: %s)", argv[1], closest(argv[1], kinds).c_str())
            .str());
  }
  if (argc < 3) return usageError(Orb::format("no operation for %s", argv[1]).str());
  for (int i = 2; i < argc; ++i) {
    // Entity names are tried before operations, so a word that names an entity switches the target
    // and is never looked up as an attribute.
    if (Target const* next = targetNamed(state, argv[i])) {
      target = next;
      continue;
    }
    try {
      std::string out = run(state, *target, argv[i]);
      if (!out.empty()) std::printf("%s\n", out.c_str());
    } catch (Orb::Exception const& e) {
      // Standard output may be buffered when it goes to a file or a pipe. Flushing it first keeps
      // the results of the earlier operations ahead of the error when both streams end up in the
      // same place.
      std::fflush(stdout);
      std::fprintf(stderr, "orbpoke: %s: %s\n", argv[i], e.what());
      // The first failure ends the run: the remaining operations are skipped, since they may
      // depend on the one that failed.
      return 1;
    }
  }
  return 0;
}
