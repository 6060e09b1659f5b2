// The entities the two-process demo shares (one of each Cli entity type), the writer's
// script of changes, and the state as lines: what the reader prints and what both sides
// compare at the end.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Orb/NboAttrLogDriver.h"
#include "cli/entities/AaaCliConfig.h"
#include "cli/entities/CHelpers.h"
#include "cli/entities/Config.h"
#include "cli/entities/ConfigHistory.h"
#include "cli/entities/ConfigHistoryTrapStatus.h"
#include "cli/entities/Status.h"

namespace demo {

struct Entities {
  Orb::Ptr<Cli::Config> config;
  Orb::Ptr<Cli::Status> status;
  Orb::Ptr<Cli::ConfigHistory> history;
  Orb::Ptr<Cli::ConfigHistoryTrapStatus> trap;
  Orb::Ptr<Cli::AaaCliConfig> aaa;
  Orb::Ptr<Cli::CHelpers> helpers;

  // The writer's entities, as they are before the script runs.
  static Entities created();
  // The copies a reader's driver holds (members null while missing).
  static Entities copiesOf(Orb::NboAttrLog::Driver const& d);
  bool complete() const { return config && status && history && trap && aaa && helpers; }
  std::vector<Orb::Ptr<Orb::Entity>> all() const;
};

// One attribute, or one member of a collection: its text form (value, what the sides
// compare) and a short form for people (shown).
struct Line {
  std::string entity, attribute, key, value, shown;
};

// Every streamed attribute and member of e, in a fixed order: two sides hold the same
// state exactly when their lines are equal.
std::vector<Line> stateLines(Entities const& e);
// The same as one text, a line each ("cli.alias[sv] = ...").
std::string stateText(Entities const& e);
// The line of one attribute (and key) of entity, or one saying it was removed.
Line lineOf(Orb::Entity const& entity, std::string const& attribute, std::string const& key = "");

struct Step {
  std::string what;
  std::function<void(Entities&)> run;
};
// The writer's changes: settings, aliases with originalCmd, comments (one long enough
// to travel in pieces), history events, status times, and removals.
std::vector<Step> const& script();

}  // namespace demo
