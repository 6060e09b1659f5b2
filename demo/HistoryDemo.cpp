/*
 * Links two observers in a chain: one hears configuration changes and writes them to a history
 * table, the other hears that table and prints which slots fill or empty. Both are attached before
 * the first change. The printing observer is detached before the bulk run, while the recording one
 * stays until the end. The last part provokes two refusals and reads the table's metadata again to
 * show that it did not move.
 */
#include "demo/HistoryDemo.h"

#include <cstdio>

#include "cli/entities/Config.h"
#include "cli/entities/ConfigHistory.h"
#include "cli/notify/ConfigHistoryNotifiee.h"
#include "cli/notify/ConfigNotifiee.h"
#include "cli/values/HistoryEventTableMetadata.h"

namespace {

using Cli::ConfigHistory;
using Cli::HistoryEventCommandSource;
using Cli::HistoryEventConfigMedium;
using Cli::HistoryEventTableEntry;

// Two-way choice: a value other than snmp prints as commandLine.
char const* name(HistoryEventCommandSource s) {
  return s == HistoryEventCommandSource::snmp ? "snmp" : "commandLine";
}

char const* name(HistoryEventConfigMedium m) {
  // Indexed by the enumerator's number, so the order must follow the enum, and a new enumerator
  // needs an entry here.
  static char const* const names[] = {"none",    "erase", "commandSource", "running",
                                      "startup", "url",   "session"};
  return names[static_cast<unsigned>(m)];
}

// Turns every change of the configuration it watches into a history event. A full
// table gives up its oldest event for the new one.
class ChangeRecorder : public Cli::Config::Notifiee {
 public:
  explicit ChangeRecorder(Orb::Ptr<ConfigHistory> history) : history_(std::move(history)) {}

  // These four callbacks are the ones that lead to record(); alias and comment changes have no
  // override here and record nothing.
  void onPrompt() override { record(); }
  void onTerminalLengthOverride() override { record(); }
  void onTerminalWidthOverride() override { record(); }
  void onValidateOutput() override { record(); }

 private:
  void record() {
    ConfigHistory& h = *history_;
    // Numbered from the running count and not from the table size, so numbers go on rising after
    // old events are dropped. The first event is number 1 at t=1001.25.
    std::uint32_t n = h.historyEventCount() + 1;
    clock_ += 1.25;  // a steady clock keeps the demo's output the same on every run
    // Room must be made first, because enqueuing on a full table throws Orb::RangeException, as
    // the end of this demo shows.
    if (h.historyEventTable().full()) h.historyEventTableDeq();
    h.historyEventTableEnq(HistoryEventTableEntry(n, clock_, HistoryEventCommandSource::commandLine,
                                                  HistoryEventConfigMedium::commandSource,
                                                  HistoryEventConfigMedium::running, "", ""));
    // Count and time follow the enqueue, so if that throws they still describe the last event
    // stored.
    h.historyEventCountIs(n);
    h.runningConfigLastChangedIs(clock_);
  }

  Orb::Ptr<ConfigHistory> history_;
  double clock_ = 1000.0;
};

// Reports each slot of the history table that fills or empties.
class TableWatcher : public ConfigHistory::Notifiee {
 public:
  using ConfigHistory::Notifiee::onHistoryEventTable;
  void onHistoryEventTable(Cli::HistoryEventTableIndex i) override {
    // The index alone does not say what happened; whether the slot is occupied now tells a new
    // event from a dropped one.
    if (notifier()->historyEventTable().occupied(i))
      std::printf("  history: event %u in slot %u\n",
                  notifier()->historyEventTable(i).historyEventIndex(), unsigned(i.value()));
    else
      std::printf("  history: slot %u emptied\n", unsigned(i.value()));
  }
};

// Takes the iterator and not the entry, because the slot number is known only to the iterator.
void showRow(ConfigHistory::HistoryEventTableIteratorConst const& it) {
  HistoryEventTableEntry const& e = *it;
  std::printf("  slot %3u  event %3u  t=%.2f  %s  %s -> %s\n", unsigned(it.index().value()),
              e.historyEventIndex(), e.historyEventTime(), name(e.historyEventCommandSource()),
              name(e.historyEventConfigSource()), name(e.historyEventConfigDest()));
}

// The table oldest first; with `edge` set, only that many rows at each end.
void showTable(ConfigHistory const& h, unsigned edge = 0) {
  ConfigHistory::HistoryEventTableMetadata m = h.historyEventTableMetadata();
  std::printf(
      "== history table, oldest first: head %u, %u events, eventCount %u, last change t=%.2f\n",
      m.head(), m.members(), h.historyEventCount(), h.runningConfigLastChanged());
  unsigned row = 0;
  for (auto it = h.historyEventTableIteratorConst(); !it.done(); it.incr(), ++row) {
    // With 128 events and edge 3, rows 0 to 2 and 125 to 127 are printed, row 3 prints "... 122
    // more ..." and the rows between are passed over. An edge of 0 prints every row.
    if (edge == 0 || row < edge || row >= m.members() - edge)
      showRow(it);
    else if (row == edge)
      std::printf("  ... %u more ...\n", m.members() - 2 * edge);
  }
}

}  // namespace

void historyDemo() {
  auto config = Orb::make<Cli::Config>("cli");
  auto history = Orb::make<ConfigHistory>("cli-history");
  auto recorder = Orb::make<ChangeRecorder>(history);
  recorder->isRegisteredNotifieeIs(true);
  recorder->notifierIs(config);
  auto watcher = Orb::make<TableWatcher>();
  watcher->isRegisteredNotifieeIs(true);
  watcher->notifierIs(history);

  std::printf("== configuration history: each Cli::Config change becomes a history event\n");
  struct Step {
    char const* what;
    void (*run)(Cli::Config&);
  } const steps[] = {
      {"promptIs(\"router> \")", [](Cli::Config& c) { c.promptIs("router> "); }},
      {"promptIs(\"router> \") again (no change, no event)",
       [](Cli::Config& c) { c.promptIs("router> "); }},
      {"terminalLengthOverrideIs(24)", [](Cli::Config& c) { c.terminalLengthOverrideIs(24); }},
      {"terminalWidthOverrideIs(132)", [](Cli::Config& c) { c.terminalWidthOverrideIs(132); }},
      {"validateOutputIs(true)", [](Cli::Config& c) { c.validateOutputIs(true); }},
  };
  for (Step const& s : steps) {
    std::printf("%s\n", s.what);
    s.run(*config);
  }
  showTable(*history);

  std::printf(
      "== 200 more changes: once the table holds 128 events, each new one drops the oldest\n");
  // Without this the bulk run would print a line for each slot that fills or empties. The recorder
  // stays attached and goes on storing events.
  watcher->notifierIs(nullptr);
  // Even k gives 100 + k and odd k gives 80, so neighbouring values always differ and each call is
  // a real change. Starting from 4 events, the count reaches 204 and the table keeps events 77 to
  // 204.
  for (int k = 0; k < 200; ++k) config->terminalWidthOverrideIs(k % 2 ? 80 : 100 + k);
  showTable(*history, 3);

  std::printf("== a refused change leaves the table as it was\n");
  try {
    // 129 members is one more than the table can hold.
    history->historyEventTableMetadataIs(ConfigHistory::HistoryEventTableMetadata(5, 129));
  } catch (Orb::RangeException const& e) {
    std::printf("historyEventTableMetadataIs(head 5, 129 members): refused, \"%s\"\n", e.what());
  }
  try {
    // Called directly, without the dequeue that record() does first, while the table is still full
    // from the bulk run.
    history->historyEventTableEnq(HistoryEventTableEntry());
  } catch (Orb::RangeException const& e) {
    std::printf("historyEventTableEnq on a full table: refused, \"%s\"\n", e.what());
  }
  ConfigHistory::HistoryEventTableMetadata m = history->historyEventTableMetadata();
  std::printf("table still at head %u with %u events\n", m.head(), m.members());

  // Ends the recording while both entities still exist.
  recorder->notifierIs(nullptr);
}
