// Text forms ("streps") of the Cli values and of references to the Cli entities: the
// writers (stringValue, valueToStrep, operator<<) and the readers that plug the Cli types
// into the framework's drivers (Orb::strepToValue, Orb::deserializeAttr; see Orb/Strep.h).
//
// The forms:
//   enumerations  the enumerator's name in single quotes: 'running'. A number outside the
//                 enumeration is written 'HistoryEventConfigMedium(9)' and never read.
//   index         a plain number, 0 to 127: 42
//   alias         Value('Cli::Config::Alias', ** {'cmdAlias': 'sh ip', 'originalCmd': None})
//                 originalCmd is always written None and read back empty: the commands
//                 of an alias do not survive its text form.
//   entry         Value('Cli::HistoryEventTableEntry', ** {'historyEventIndex': 3,
//                 'historyEventTime': 1.5, 'historyEventCommandSource': 'snmp', ...}), the
//                 seven members in constructor order.
//   entities      the framework's reference text (Orb::valueToStrepOfRawPtr), read by
//                 Orb::sequenceToValue(it, end, X*) with a type check.
//
// The structured readers take whitespace around every fixed token (not inside the
// quoted type name nor inside "**"), the keys in any order, left out (the default stays)
// or repeated (the last one counts). Every failure is an Orb::RangeException; a failure
// inside an attribute's value names the attribute ("attribute historyEventTime: ...").
#pragma once

#include <ostream>

#include "Orb/Strep.h"
#include "Orb/String.h"
#include "cli/entities/AaaCliConfig.h"
#include "cli/entities/CHelpers.h"
#include "cli/entities/Config.h"
#include "cli/entities/ConfigHistory.h"
#include "cli/entities/ConfigHistoryTrapStatus.h"
#include "cli/entities/Status.h"
#include "cli/values/Alias.h"
#include "cli/values/HistoryEventEnums.h"
#include "cli/values/HistoryEventTableEntry.h"
#include "cli/values/HistoryEventTableIndex.h"

namespace Cli {

// --- Writers: each returns a new text and never fails ---------------------------------

// The bare name ("snmp"), or "HistoryEventCommandSource(%d)" for any other number.
Orb::String8 stringValue(HistoryEventCommandSource v);
// The bare name ("running"), or "HistoryEventConfigMedium(%d)" for any other number.
Orb::String8 stringValue(HistoryEventConfigMedium v);

// The framework's writers belong to the same set: inside Cli, valueToStrep(300) is the
// number's text, not an index built from it (which would throw).
using Orb::valueToStrep;
Orb::String8 valueToStrep(HistoryEventCommandSource v);
Orb::String8 valueToStrep(HistoryEventConfigMedium v);
Orb::String8 valueToStrep(HistoryEventTableIndex v);
Orb::String8 valueToStrep(Config::Alias const& v);
Orb::String8 valueToStrep(HistoryEventTableEntry const& v);

// One unformatted write: the bare name for an enumeration, valueToStrep for the others.
std::ostream& operator<<(std::ostream& os, HistoryEventCommandSource const& v);
std::ostream& operator<<(std::ostream& os, HistoryEventConfigMedium const& v);
std::ostream& operator<<(std::ostream& os, HistoryEventTableIndex const& v);
std::ostream& operator<<(std::ostream& os, Config::Alias const& v);
std::ostream& operator<<(std::ostream& os, HistoryEventTableEntry const& v);

// --- Readers ---------------------------------------------------------------------------

// The enumerator of that exact (case-sensitive) bare name. Throws Orb::RangeException
// "HistoryEventCommandSource" / "HistoryEventConfigMedium" for any other text, the
// fallback form included.
HistoryEventCommandSource HistoryEventCommandSourceInstance(Orb::String8 name);
HistoryEventConfigMedium HistoryEventConfigMediumInstance(Orb::String8 name);

// One value at it, which is left after the text consumed and the whitespace after it.
// The pointer only selects the overload. These are what Orb::strepToValue(text, X*) and
// Orb::deserializeAttr(it, end, X*, attr) read with.
HistoryEventCommandSource sequenceToValue(Orb::StrepIterator& it, Orb::StrepIterator const& end,
                                          HistoryEventCommandSource*);
HistoryEventConfigMedium sequenceToValue(Orb::StrepIterator& it, Orb::StrepIterator const& end,
                                         HistoryEventConfigMedium*);
// A number 0 to 127; others raise "HistoryEventTableIndex::value < 0 or > 127 not allowed".
inline HistoryEventTableIndex sequenceToValue(Orb::StrepIterator& it, Orb::StrepIterator const& end,
                                              HistoryEventTableIndex*) {
  return HistoryEventTableIndex(it, end);
}
inline Config::Alias sequenceToValue(Orb::StrepIterator& it, Orb::StrepIterator const& end,
                                     Config::Alias*) {
  return Config::Alias(it, end);
}
inline HistoryEventTableEntry sequenceToValue(Orb::StrepIterator& it, Orb::StrepIterator const& end,
                                              HistoryEventTableEntry*) {
  return HistoryEventTableEntry(it, end);
}

}  // namespace Cli

// References to the six entity types are read by the framework's reader of entity
// references; these instances live in the library.
namespace Orb {

extern template Ptr<Cli::Config> sequenceToValue<Cli::Config>(StrepIterator&, StrepIterator const&,
                                                              Cli::Config*);
extern template Ptr<Cli::Config> strepToValue<Cli::Config>(String8 const&, Ptr<Cli::Config>*);
extern template Ptr<Cli::Status> sequenceToValue<Cli::Status>(StrepIterator&, StrepIterator const&,
                                                              Cli::Status*);
extern template Ptr<Cli::Status> strepToValue<Cli::Status>(String8 const&, Ptr<Cli::Status>*);
extern template Ptr<Cli::ConfigHistory> sequenceToValue<Cli::ConfigHistory>(StrepIterator&,
                                                                            StrepIterator const&,
                                                                            Cli::ConfigHistory*);
extern template Ptr<Cli::ConfigHistory> strepToValue<Cli::ConfigHistory>(String8 const&,
                                                                         Ptr<Cli::ConfigHistory>*);
extern template Ptr<Cli::ConfigHistoryTrapStatus> sequenceToValue<Cli::ConfigHistoryTrapStatus>(
    StrepIterator&, StrepIterator const&, Cli::ConfigHistoryTrapStatus*);
extern template Ptr<Cli::ConfigHistoryTrapStatus> strepToValue<Cli::ConfigHistoryTrapStatus>(
    String8 const&, Ptr<Cli::ConfigHistoryTrapStatus>*);
extern template Ptr<Cli::AaaCliConfig> sequenceToValue<Cli::AaaCliConfig>(StrepIterator&,
                                                                          StrepIterator const&,
                                                                          Cli::AaaCliConfig*);
extern template Ptr<Cli::AaaCliConfig> strepToValue<Cli::AaaCliConfig>(String8 const&,
                                                                       Ptr<Cli::AaaCliConfig>*);
extern template Ptr<Cli::CHelpers> sequenceToValue<Cli::CHelpers>(StrepIterator&,
                                                                  StrepIterator const&,
                                                                  Cli::CHelpers*);
extern template Ptr<Cli::CHelpers> strepToValue<Cli::CHelpers>(String8 const&, Ptr<Cli::CHelpers>*);

}  // namespace Orb
