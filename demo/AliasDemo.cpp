/*
 * Runs a fixed list of alias and comment changes against one Cli::Config while an observer prints
 * what it hears. The observer is attached before the first step, and each step prints its label
 * before it touches the configuration. The maps are listed after the steps and again after the
 * comments are cleared, and the observer is detached last.
 */
#include "demo/AliasDemo.h"

#include <cstdio>
#include <string>

#include "cli/entities/Config.h"
#include "cli/notify/ConfigNotifiee.h"
#include "cli/values/Alias.h"

namespace {

// Quotes keep an entry of several words visible as one: the alias "ci" below becomes 'ci' 1:'show'
// 2:'ip interface' 3:'brief'. An alias without entries gives just its quoted name.
std::string text(Cli::Config::Alias const& a) {
  std::string s;
  s.append("'").append(a.cmdAlias().view()).append("'");
  for (auto it = a.originalCmdIteratorConst(); it; ++it)
    s.append(" ")
        .append(std::to_string(it->fwkKey()))
        .append(":'")
        .append(it->fwkValue().view())
        .append("'");
  return s;
}

// Reports each collection change with what the entity holds for the key by then.
class CollectionReporter : public Cli::Config::Notifiee {
 public:
  // The callback brings only the key, so a lookup in the map tells an added or changed alias from
  // a removed one.
  void onAlias(Orb::String8 key) override {
    if (notifier()->aliasMap()[key])
      std::printf("  heard: alias '%s' is now %s\n", key.c_str(),
                  text(notifier()->alias(key)).c_str());
    else
      std::printf("  heard: alias '%s' was removed\n", key.c_str());
  }
  void onComment(Orb::String8 key) override {
    if (notifier()->commentMap()[key])
      std::printf("  heard: comment '%s' is now '%s'\n", key.c_str(),
                  notifier()->comment(key).c_str());
    else
      std::printf("  heard: comment '%s' was removed\n", key.c_str());
  }
};

// Entries are numbered from 1 in list order, so {"show", "version"} is stored as 1 and 2.
Cli::Config::Alias makeAlias(char const* name, std::initializer_list<char const*> cmds) {
  Cli::Config::Alias a{Orb::String8(name)};
  unsigned n = 1;
  for (char const* c : cmds) a.originalCmdIs(n++, c);
  return a;
}

void show(Cli::Config const& c) {
  std::printf("aliases (%u, map order):\n", c.aliasMap().members());
  for (auto it = c.aliasIteratorConst(); it; ++it)
    std::printf("  %-6s -> %s\n", it->fwkKey().c_str(), text(it->fwkValue()).c_str());
  std::printf("comments (%u, map order):\n", c.commentMap().members());
  for (auto it = c.commentIteratorConst(); it; ++it)
    std::printf("  %-6s -> '%s'\n", it->fwkKey().c_str(), it->fwkValue().c_str());
}

}  // namespace

void aliasDemo() {
  auto config = Orb::make<Cli::Config>("cli");
  auto reporter = Orb::make<CollectionReporter>();
  reporter->isRegisteredNotifieeIs(true);
  reporter->notifierIs(config);

  std::printf("== aliases and comments (no-ops report nothing)\n");
  // The lambdas capture nothing, which lets them convert to plain function pointers; the
  // configuration must therefore come in as their argument.
  struct Step {
    char const* what;
    void (*run)(Cli::Config&);
  } const steps[] = {
      {"aliasIs(\"sv\", show version)",
       [](Cli::Config& c) {
         c.aliasIs("sv", makeAlias("sv", {"show", "version"}));
       }},
      {"aliasIs(\"sr\", show running-config)",
       [](Cli::Config& c) {
         c.aliasIs("sr", makeAlias("sr", {"show", "running-config"}));
       }},
      {"aliasIs(\"ci\", show ip interface brief)",
       [](Cli::Config& c) {
         c.aliasIs("ci", makeAlias("ci", {"show", "ip interface", "brief"}));
       }},
      {"aliasIs(\"sv\", the same value)",
       [](Cli::Config& c) {
         // A newly built Alias with the same contents as the stored one, so this step depends on
         // comparison by value and not by object.
         c.aliasIs("sv", makeAlias("sv", {"show", "version"}));
       }},
      {"aliasIs(\"sv\", one more entry)",
       [](Cli::Config& c) {
         c.aliasIs("sv", makeAlias("sv", {"show", "version", "detail"}));
       }},
      {"commentIs(\"motd\", \"maintenance at noon\")",
       [](Cli::Config& c) { c.commentIs("motd", "maintenance at noon"); }},
      {"commentIs(\"motd\", the same text)",
       [](Cli::Config& c) { c.commentIs("motd", "maintenance at noon"); }},
      {"commentIs(\"owner\", \"netops\")", [](Cli::Config& c) { c.commentIs("owner", "netops"); }},
      {"aliasDel(\"sr\")", [](Cli::Config& c) { c.aliasDel("sr"); }},
      {"aliasDel(\"nope\") (absent)", [](Cli::Config& c) { c.aliasDel("nope"); }},
  };
  for (Step const& s : steps) {
    std::printf("%s\n", s.what);
    s.run(*config);
  }
  show(*config);

  std::printf("commentDelAll()\n");
  config->commentDelAll();
  show(*config);
  // Detaches the observer while the configuration still exists.
  reporter->notifierIs(nullptr);
}
