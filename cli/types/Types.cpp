// Lazy creation of the type objects and the entity factories.
#include "cli/types/Types.h"

namespace Cli {

namespace {

// One static pointer per type, null until its type object is made. Constant-initialised,
// so a _fwkType() called from any other unit's static initialiser finds it null, not
// unset.
Config::_Type* configType = nullptr;
Status::_Type* statusType = nullptr;
ConfigHistory::_Type* configHistoryType = nullptr;
ConfigHistoryTrapStatus::_Type* configHistoryTrapStatusType = nullptr;
AaaCliConfig::_Type* aaaCliConfigType = nullptr;
CHelpers::_Type* cHelpersType = nullptr;
Config::Alias::_Type* aliasType = nullptr;
HistoryEventTableEntry::_Type* historyEventTableEntryType = nullptr;
HistoryEventTableIndex::_Type* historyEventTableIndexType = nullptr;
HistoryEventCommandSource__Type* historyEventCommandSourceType = nullptr;
HistoryEventConfigMedium__Type* historyEventConfigMediumType = nullptr;

enum class Kind { Entity, Value };

// The registration, when it runs, makes every type object through these same
// functions, so the pointer may be set once orbInitCli returns.
template <Kind kKind, class T>
T* lazyType(T*& slot) {
  if (slot) return slot;
  orbInitCli();
  if (slot) return slot;
  slot = new T;
  slot->isNondestructingIs(true);
  if constexpr (kKind == Kind::Entity) Orb::Entity::_fwkType()->derivedTypeQEnq(slot);
  return slot;
}

}  // namespace

Orb::OrbType* Config::_fwkType() { return lazyType<Kind::Entity>(configType); }
Orb::OrbType* Status::_fwkType() { return lazyType<Kind::Entity>(statusType); }
Orb::OrbType* ConfigHistory::_fwkType() { return lazyType<Kind::Entity>(configHistoryType); }
Orb::OrbType* ConfigHistoryTrapStatus::_fwkType() {
  return lazyType<Kind::Entity>(configHistoryTrapStatusType);
}
Orb::OrbType* AaaCliConfig::_fwkType() { return lazyType<Kind::Entity>(aaaCliConfigType); }
Orb::OrbType* CHelpers::_fwkType() { return lazyType<Kind::Entity>(cHelpersType); }

Orb::OrbType* Config::Alias::_fwkType() { return lazyType<Kind::Value>(aliasType); }
Orb::OrbType* HistoryEventTableEntry::_fwkType() {
  return lazyType<Kind::Value>(historyEventTableEntryType);
}
Orb::OrbType* HistoryEventTableIndex::_fwkType() {
  return lazyType<Kind::Value>(historyEventTableIndexType);
}
Orb::OrbType* _fwkType_HistoryEventCommandSource() {
  return lazyType<Kind::Value>(historyEventCommandSourceType);
}
Orb::OrbType* _fwkType_HistoryEventConfigMedium() {
  return lazyType<Kind::Value>(historyEventConfigMediumType);
}

// A constructor that throws frees the memory (the class's own operator delete) before the
// exception leaves the factory.
Orb::Ptr<Config> configFactory(Orb::Name name) {
  return Orb::Ptr<Config>::adopt(new Config(std::move(name)));
}
Orb::Ptr<Status> statusFactory(Orb::Name name) {
  return Orb::Ptr<Status>::adopt(new Status(std::move(name)));
}
Orb::Ptr<ConfigHistory> configHistoryFactory(Orb::Name name) {
  return Orb::Ptr<ConfigHistory>::adopt(new ConfigHistory(std::move(name)));
}
Orb::Ptr<ConfigHistoryTrapStatus> configHistoryTrapStatusFactory(Orb::Name name) {
  return Orb::Ptr<ConfigHistoryTrapStatus>::adopt(new ConfigHistoryTrapStatus(std::move(name)));
}
Orb::Ptr<AaaCliConfig> aaaCliConfigFactory(Orb::Name name) {
  return Orb::Ptr<AaaCliConfig>::adopt(new AaaCliConfig(std::move(name)));
}
Orb::Ptr<CHelpers> cHelpersFactory() { return Orb::Ptr<CHelpers>::adopt(new CHelpers()); }

}  // namespace Cli
