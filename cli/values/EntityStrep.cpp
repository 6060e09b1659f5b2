// The readers of references to the Cli entities: the framework's reference reader with
// a run-time type check, instantiated here once for each entity type.
#include "cli/values/Strep.h"

namespace Orb {

// These definitions match the extern template declarations in cli/values/Strep.h, which stop
// including files from instantiating the readers for themselves. The two lists have to change
// together: a type declared there but not instantiated here leaves its callers with an undefined
// symbol at link time. They stand in namespace Orb because an explicit instantiation must be in a
// namespace that encloses its template.
template Ptr<Cli::Config> sequenceToValue<Cli::Config>(StrepIterator&, StrepIterator const&,
                                                       Cli::Config*);
// The selector here is a Ptr<Cli::Config>*, while sequenceToValue takes a plain Cli::Config*; both
// return a Ptr. An instantiation whose signature differs from the framework's template does not
// compile.
template Ptr<Cli::Config> strepToValue<Cli::Config>(String8 const&, Ptr<Cli::Config>*);
template Ptr<Cli::Status> sequenceToValue<Cli::Status>(StrepIterator&, StrepIterator const&,
                                                       Cli::Status*);
template Ptr<Cli::Status> strepToValue<Cli::Status>(String8 const&, Ptr<Cli::Status>*);
template Ptr<Cli::ConfigHistory> sequenceToValue<Cli::ConfigHistory>(StrepIterator&,
                                                                     StrepIterator const&,
                                                                     Cli::ConfigHistory*);
template Ptr<Cli::ConfigHistory> strepToValue<Cli::ConfigHistory>(String8 const&,
                                                                  Ptr<Cli::ConfigHistory>*);
template Ptr<Cli::ConfigHistoryTrapStatus> sequenceToValue<Cli::ConfigHistoryTrapStatus>(
    StrepIterator&, StrepIterator const&, Cli::ConfigHistoryTrapStatus*);
template Ptr<Cli::ConfigHistoryTrapStatus> strepToValue<Cli::ConfigHistoryTrapStatus>(
    String8 const&, Ptr<Cli::ConfigHistoryTrapStatus>*);
template Ptr<Cli::AaaCliConfig> sequenceToValue<Cli::AaaCliConfig>(StrepIterator&,
                                                                   StrepIterator const&,
                                                                   Cli::AaaCliConfig*);
template Ptr<Cli::AaaCliConfig> strepToValue<Cli::AaaCliConfig>(String8 const&,
                                                                Ptr<Cli::AaaCliConfig>*);
// The pairs follow the order of the extern list, which has no effect on the code but lets the two
// be compared line by line.
template Ptr<Cli::CHelpers> sequenceToValue<Cli::CHelpers>(StrepIterator&, StrepIterator const&,
                                                           Cli::CHelpers*);
template Ptr<Cli::CHelpers> strepToValue<Cli::CHelpers>(String8 const&, Ptr<Cli::CHelpers>*);

}  // namespace Orb
