// orbpoke: pokes the state of the demo's entities through their reflective interfaces.
// It creates a Config with a few aliases and comments, a ConfigHistory with a few
// events, a Status, a ConfigHistoryTrapStatus, an AaaCliConfig and a CHelpers, then
// runs each operation given on the command line against the one entity named first,
// in order, and prints what the reads give in the values' text forms:
//
//   orbpoke Config prompt                      '%H%R%v%P'
//   orbpoke Config prompt='router> ' prompt    'router> '
//   orbpoke Config alias[sv] comment#          Value('Cli::Config::Alias', ** {...})
//                                              2
//
// Operations: NAME reads, NAME=TEXT writes, NAME[KEY] reads a member, NAME[KEY]=TEXT
// writes one, NAME[KEY]- deletes one, NAME# counts the members. A key is taken as it
// stands (a slot number for historyEventTable). A value is read in its text form; a text
// value not starting with a quote is taken as it stands. An error prints the framework's
// message and the exit status is 1; bad usage exits 2.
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

namespace {

using Orb::GenericIf;
using Orb::Ptr;
using Orb::String8;
using Op = GenericIf::AttributeOp;

struct Target {
  char const* name;
  Ptr<GenericIf> gi;
  Cli::AttrTable table;
};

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
      {"Config", Cli::Config::GenericIf_::GenericIf_Is(config, false), Cli::Config::attrTable()},
      {"ConfigHistory", Cli::ConfigHistory::GenericIf_::GenericIf_Is(history, false),
       Cli::ConfigHistory::attrTable()},
      {"Status", Cli::Status::GenericIf_::GenericIf_Is(status, false), Cli::Status::attrTable()},
      {"ConfigHistoryTrapStatus",
       Cli::ConfigHistoryTrapStatus::GenericIf_::GenericIf_Is(trap, false),
       Cli::ConfigHistoryTrapStatus::attrTable()},
      {"AaaCliConfig", Cli::AaaCliConfig::GenericIf_::GenericIf_Is(aaa, false),
       Cli::AaaCliConfig::attrTable()},
      {"CHelpers", Cli::CHelpers::GenericIf_::GenericIf_Is(helpers, false),
       Cli::CHelpers::attrTable()},
  };
}

// One value of type t from its text.
Ptr<GenericIf> parseValue(Orb::OrbType const* t, std::string const& text) {
  String8 const s(text);
  auto integer = [&](long long lo, unsigned long long hi) {
    long long v = Orb::strepToValue(s, static_cast<long long*>(nullptr));
    if (v < lo || (v > 0 && static_cast<unsigned long long>(v) > hi))
      Orb::throwRangeException(
          Orb::format("%s out of range for %s", text.c_str(), t->name().c_str()));
    return v;
  };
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
  throw Orb::Exception(Orb::format("no text reader for %s values", t->name().c_str()));
}

// Runs one operation; returns what to print (empty for none).
std::string run(Target const& target, std::string_view arg) {
  std::string_view name = arg, key, value;
  bool hasKey = false, hasValue = false, del = false, count = false;
  if (std::size_t eq = arg.find('='); eq != arg.npos) {
    value = arg.substr(eq + 1);
    hasValue = true;
    name = arg.substr(0, eq);
  }
  if (!hasValue && name.ends_with('#')) {
    count = true;
    name.remove_suffix(1);
  }
  if (!hasValue && name.ends_with("]-")) {
    del = true;
    name.remove_suffix(1);
  }
  if (std::size_t open = name.find('['); open != name.npos && name.ends_with(']')) {
    key = name.substr(open + 1, name.size() - open - 2);
    hasKey = true;
    name = name.substr(0, open);
  }

  Orb::AttributeId const id = target.gi->attributeId(String8(std::string(name)));
  Ptr<GenericIf> index;
  if (hasKey) {
    Cli::AttrDesc const* d = Cli::findAttr(target.table, id);
    bool const slot = d && d->kind == Cli::AttrKind::Queue;
    index = slot ? parseValue(Cli::fwkTypeOf<Cli::HistoryEventTableIndex>(), std::string(key))
                 : Cli::wrapValue(String8(std::string(key)), false);
  }
  auto op = [&](Op::OpId o, Ptr<GenericIf> const& v = nullptr) {
    return target.gi->attributeOp(Op(id, o), index, v);
  };
  if (count) return op(Op::kCount)->strRep().str();
  if (del) return op(Op::kDelete)->strRep().str();
  if (!hasValue) return op(Op::kRead)->strRep().str();
  // The value's type is the type of what the attribute holds now.
  Ptr<GenericIf> current = op(Op::kRead);
  op(Op::kWrite, parseValue(current->type(), std::string(value)));
  return std::string();
}

int usage() {
  std::fprintf(stderr,
               "usage: orbpoke ENTITY OPERATION...\n"
               "  ENTITY: Config ConfigHistory Status ConfigHistoryTrapStatus AaaCliConfig "
               "CHelpers\n"
               "  OPERATION: NAME  NAME=TEXT  NAME[KEY]  NAME[KEY]=TEXT  NAME[KEY]-  NAME#\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  std::vector<Target> state = demoState();
  Target const* target = nullptr;
  for (Target const& t : state)
    if (std::string_view(argv[1]) == t.name) target = &t;
  if (!target) return usage();
  for (int i = 2; i < argc; ++i) {
    try {
      std::string out = run(*target, argv[i]);
      if (!out.empty()) std::printf("%s\n", out.c_str());
    } catch (Orb::Exception const& e) {
      std::fflush(stdout);
      std::fprintf(stderr, "orbpoke: %s: %s\n", argv[i], e.what());
      return 1;
    }
  }
  return 0;
}
