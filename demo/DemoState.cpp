/*
 * Builds the writer's entities, finds a reader's copies of them, and turns either set into lines
 * that can be printed or compared. linesOf() does the flattening for one entity; stateLines() runs
 * it over a whole set, stateText() joins the results, and lineOf() picks a single line out of
 * them. script() supplies the changes, which must run in order on the entities from created(),
 * since its last step undoes or alters earlier state. Type and instance names used in created()
 * and copiesOf() have to agree.
 */
#include "demo/DemoState.h"

#include <algorithm>

#include "cli/notify/ConfigNotifiee.h"
#include "cli/values/Alias.h"
#include "cli/values/HistoryEventTableMetadata.h"
#include "cli/values/Strep.h"

namespace demo {

namespace {

// The label starts each compared line, so a copy must carry the same name as its source for the
// two texts to match.
std::string label(Orb::Entity const& e) {
  std::string const n = e.name().str();
  return n.empty() ? "helpers" : n;  // Cli::CHelpers has no name
}

std::string seconds(Orb::Seconds s) { return Orb::valueToStrep(s).str(); }

// The counter is raised before use, so the first command is entry 1: {"show ip interface", "|
// include up"} becomes entries 1 and 2.
Cli::Config::Alias alias(char const* text, std::vector<char const*> const& commands) {
  Cli::Config::Alias a(text);
  unsigned k = 0;
  for (char const* c : commands) a.originalCmdIs(++k, c);
  return a;
}

void add(std::vector<Line>& v, Orb::Entity const& e, char const* attr, std::string value,
         std::string key = "", std::string shown = "") {
  // An empty shown means that the value serves for both purposes. The copy must be made here,
  // before value is moved from in the next statement.
  if (shown.empty()) shown = value;
  v.push_back({label(e), attr, std::move(key), std::move(value), std::move(shown)});
}

// A text short enough for a line of output: a long one is shown by its size and start.
std::string shortText(Orb::String8 const& t) {
  // The limit applies to the raw text, before it is converted for display. The 100000-byte banner
  // of the script comes out as "100000 bytes: ", its first 24 bytes in converted form, and "...".
  std::string const s = t.str();
  if (s.size() <= 60) return Orb::valueToStrep(t).str();
  return std::to_string(s.size()) + " bytes: " + Orb::valueToStrep(s.substr(0, 24)).str() + "...";
}

std::string aliasShown(Cli::Config::Alias const& a) {
  std::string s = "'" + a.cmdAlias().str() + "'";
  for (auto it = a.originalCmdIteratorConst(); it; ++it)
    s += ", originalCmd " + std::to_string(it->fwkKey()) + " '" + it->fwkValue().str() + "'";
  return s;
}

// One event as a phrase: number, time, source, destination and command source. The URL scheme
// follows the source in brackets only when it is set.
std::string entryShown(Cli::HistoryEventTableEntry const& x) {
  std::string s = "event " + std::to_string(x.historyEventIndex()) + " at " +
                  Orb::valueToStrep(x.historyEventTime()).str() + ": " +
                  Cli::stringValue(x.historyEventConfigSource()).str();
  if (!x.historyEventConfigSourceURLScheme().empty())
    s += " (" + x.historyEventConfigSourceURLScheme().str() + ")";
  return s + " -> " + Cli::stringValue(x.historyEventConfigDest()).str() + " from " +
         Cli::stringValue(x.historyEventCommandSource()).str();
}

// The dynamic type of the entity selects which attributes are listed. A type without a branch
// here, such as Cli::CHelpers, yields only the isNondestructing line. A new attribute has to be
// added here, or the final comparison will not cover it.
std::vector<Line> linesOf(Orb::Entity const& e) {
  std::vector<Line> v;
  if (auto const* c = dynamic_cast<Cli::Config const*>(&e)) {
    // The empty fifth argument is the key; it is passed only to reach the shown parameter behind
    // it. The full text stays in value, so shortening affects the display alone.
    add(v, e, "prompt", Orb::valueToStrep(c->prompt()).str(), "", shortText(c->prompt()));
    add(v, e, "terminalLengthOverride", std::to_string(c->terminalLengthOverride()));
    add(v, e, "terminalWidthOverride", std::to_string(c->terminalWidthOverride()));
    add(v, e, "validateOutput", c->validateOutput() ? "true" : "false");
    // Collection members are gathered apart so that the sort below leaves the single attributes in
    // their written order at the front.
    std::vector<Line> keyed;
    for (auto it = c->aliasIteratorConst(); it; ++it)
      add(keyed, e, "alias", Cli::valueToStrep(it->fwkValue()).str(), it->fwkKey().str(),
          aliasShown(it->fwkValue()));
    for (auto it = c->commentIteratorConst(); it; ++it)
      add(keyed, e, "comment", Orb::valueToStrep(it->fwkValue()).str(), it->fwkKey().str(),
          shortText(it->fwkValue()));
    // Map order depends on the keys' hashes: sort, so that the lines read well.
    std::stable_sort(keyed.begin(), keyed.end(), [](Line const& a, Line const& b) {
      // Attribute first, then key: every alias precedes every comment, and "sib" precedes "sv".
      // Keys are unique within a map, so no two lines tie, and the result is the same on both
      // sides whatever order their maps iterate in.
      return a.attribute != b.attribute ? a.attribute < b.attribute : a.key < b.key;
    });
    v.insert(v.end(), keyed.begin(), keyed.end());
  } else if (auto const* s = dynamic_cast<Cli::Status const*>(&e)) {
    add(v, e, "startupConfigLastWriteTime", seconds(s->startupConfigLastWriteTime()));
  } else if (auto const* h = dynamic_cast<Cli::ConfigHistory const*>(&e)) {
    add(v, e, "historyEventCount", std::to_string(h->historyEventCount()));
    add(v, e, "runningConfigLastChanged", seconds(h->runningConfigLastChanged()));
    // Head and member count are part of the compared state, so equal events held at a different
    // head would still count as a difference.
    auto const m = h->historyEventTableMetadata();
    add(v, e, "historyEventTableMetadata",
        "head " + std::to_string(m.head()) + ", " + std::to_string(m.members()) + " members");
    // These lines keep the iterator's order and are not sorted. Their key is the slot number; the
    // event's own number is inside the entry.
    for (auto it = h->historyEventTableIteratorConst(); !it.done(); ++it)
      add(v, e, "historyEventTable", Cli::valueToStrep(*it).str(),
          std::to_string(it.index().value()), entryShown(*it));
  } else if (auto const* t = dynamic_cast<Cli::ConfigHistoryTrapStatus const*>(&e)) {
    add(v, e, "lastTrapSentTime", seconds(t->lastTrapSentTime()));
  } else if (auto const* a = dynamic_cast<Cli::AaaCliConfig const*>(&e)) {
    add(v, e, "aaaProvider", Orb::valueToStrep(a->aaaProvider()).str(), "",
        shortText(a->aaaProvider()));
  }
  // Added for each type, so an entity that exists contributes at least one line.
  add(v, e, "isNondestructing", e.isNondestructing() ? "true" : "false");
  return v;
}

}  // namespace

// The initialisers follow the order of the struct's fields, and each name is the one copiesOf()
// asks for.
Entities Entities::created() {
  Entities e{Cli::configFactory("cli"),
             Cli::statusFactory("status"),
             Cli::configHistoryFactory("history"),
             Cli::configHistoryTrapStatusFactory("trap"),
             Cli::aaaCliConfigFactory("aaa"),
             Cli::cHelpersFactory()};
  // State that exists before any reader: the reader's first snapshot carries it.
  e.config->promptIs("boot> ");
  // The last step of script() deletes this alias, which exercises the removal of something the
  // reader received in its snapshot.
  e.config->aliasIs("old", alias("show running-config", {"show running-config"}));
  return e;
}

// Each copy is looked up by type name and instance name, then cast to its own type. A copy that
// has not arrived leaves a null member, so callers check complete() before they rely on the whole
// set.
Entities Entities::copiesOf(Orb::NboAttrLog::Driver const& d) {
  auto get = [&](char const* type, char const* name) { return d.copy(type, name); };
  return Entities{
      Orb::ptr_dynamic_cast<Cli::Config>(get("Cli::Config", "cli")),
      Orb::ptr_dynamic_cast<Cli::Status>(get("Cli::Status", "status")),
      Orb::ptr_dynamic_cast<Cli::ConfigHistory>(get("Cli::ConfigHistory", "history")),
      Orb::ptr_dynamic_cast<Cli::ConfigHistoryTrapStatus>(
          get("Cli::ConfigHistoryTrapStatus", "trap")),
      Orb::ptr_dynamic_cast<Cli::AaaCliConfig>(get("Cli::AaaCliConfig", "aaa")),
      Orb::ptr_dynamic_cast<Cli::CHelpers>(get("Cli::CHelpers", "")),
  };
}

// This order is also the order of the entities in stateText(), so both sides must share it for
// their texts to match.
std::vector<Orb::Ptr<Orb::Entity>> Entities::all() const {
  return {config, status, history, trap, aaa, helpers};
}

// Null members are skipped: an incomplete set gives fewer lines and is not an error.
std::vector<Line> stateLines(Entities const& e) {
  std::vector<Line> v;
  for (auto const& x : e.all()) {
    if (!x) continue;
    std::vector<Line> l = linesOf(*x);
    v.insert(v.end(), l.begin(), l.end());
  }
  return v;
}

// Uses value and not shown, so that long texts are compared in full and not by their shortened
// form.
std::string stateText(Entities const& e) {
  std::string t;
  for (Line const& l : stateLines(e))
    t += l.entity + "." + l.attribute + (l.key.empty() ? "" : "[" + l.key + "]") + " = " + l.value +
         "\n";
  return t;
}

// Builds all lines of the entity to return one of them, by exact match on attribute and key. No
// match is taken as a removal, so a misspelt attribute name would also read as "(removed)".
Line lineOf(Orb::Entity const& entity, std::string const& attribute, std::string const& key) {
  for (Line const& l : linesOf(entity))
    if (l.attribute == attribute && l.key == key) return l;
  return {label(entity), attribute, key, "(removed)", "(removed)"};
}

std::vector<Step> const& script() {
  using Cli::HistoryEventCommandSource;
  using Cli::HistoryEventConfigMedium;
  // Built on the first call and kept, so the returned reference stays valid for the rest of the
  // program.
  static std::vector<Step> const steps = {
      {"prompt 'router> ', terminal length 0, width 132, validateOutput on",
       [](Entities& e) {
         e.config->promptIs("router> ");
         e.config->terminalLengthOverrideIs(0);
         e.config->terminalWidthOverrideIs(132);
         e.config->validateOutputIs(true);
       }},
      {"prompt 'router> ' again (unchanged: nobody hears of it)",
       [](Entities& e) { e.config->promptIs("router> "); }},
      {"aliases 'sv' and 'sib', each with its originalCmd",
       [](Entities& e) {
         e.config->aliasIs("sv", alias("show version", {"show version"}));
         e.config->aliasIs("sib",
                           alias("show ip interface brief", {"show ip interface", "| include up"}));
       }},
      {"comments: 'interface eth0', and 'banner' of 100000 bytes (sent in pieces)",
       [](Entities& e) {
         e.config->commentIs("interface eth0", "uplink to the core");
         // Whole numbered lines are added until the text has at least 100000 bytes, then the last
         // one is cut to reach exactly that size. The running numbers make each line different, so
         // a lost or swapped piece would show in the comparison.
         std::string banner;
         for (int i = 0; banner.size() < 100000; ++i)
           banner += "line " + std::to_string(i) + " of the login banner\n";
         banner.resize(100000);
         e.config->commentIs("banner", banner);
       }},
      {"three history events, historyEventCount 3, runningConfigLastChanged",
       [](Entities& e) {
         // Row i holds the two mediums of event i + 1: the second event goes from running to
         // startup. The times rise by one second per event, from 1700000011 to 1700000013.
         HistoryEventConfigMedium const media[][2] = {
             {HistoryEventConfigMedium::commandSource, HistoryEventConfigMedium::running},
             {HistoryEventConfigMedium::running, HistoryEventConfigMedium::startup},
             {HistoryEventConfigMedium::url, HistoryEventConfigMedium::running}};
         for (std::uint32_t i = 0; i < 3; ++i)
           e.history->historyEventTableEnq(Cli::HistoryEventTableEntry(
               i + 1, 1700000011.0 + i, HistoryEventCommandSource::commandLine, media[i][0],
               media[i][1], i == 2 ? "tftp" : "", ""));
         // The count is an attribute of its own, set separately from the table. It stays 3 after
         // the last step drops an event and leaves two in the table.
         e.history->historyEventCountIs(3);
         e.history->runningConfigLastChangedIs(1700000002.0);
       }},
      {"status times: startupConfigLastWriteTime, lastTrapSentTime; aaaProvider 'tacacs+'",
       [](Entities& e) {
         e.status->startupConfigLastWriteTimeIs(1700000001.5);
         e.trap->lastTrapSentTimeIs(1700000002.25);
         e.aaa->aaaProviderIs("tacacs+");
       }},
      {"alias 'old' removed, comment 'interface eth0' changed, oldest history event dropped",
       [](Entities& e) {
         // Three kinds of update in one step: a key that disappears, a key whose value is
         // replaced, and a table whose head moves on.
         e.config->aliasDel("old");
         e.config->commentIs("interface eth0", "uplink to core-2");
         e.history->historyEventTableDeq();
       }},
  };
  return steps;
}

}  // namespace demo
