// Cli::Config: the configuration of the command-line interface. It holds the prompt
// format, the terminal length and width overrides, whether command output is validated,
// and (see the alias and comment operations) the command aliases and comments.
//
// Every setter compares first: an unchanged value changes nothing and notifies nobody.
// A change is stored before any observer hears of it; stream adapters hear first, other
// observers in the order they attached.
#pragma once

#include "Orb/String.h"
#include "cli/entities/EntityBase.h"

namespace Cli {

class Config : public EntityBase<Config> {
 public:
  class NotifieeConst;
  class Notifiee;

  static constexpr char const* kPromptDefault = "%H%R%v%P";
  static constexpr int kTerminalLengthOverrideDefault = -1;
  static constexpr int kTerminalWidthOverrideDefault = -1;

  explicit Config(Orb::Name name);
  ~Config() override;

  Orb::String8 const& prompt() const { return prompt_; }
  Orb::String8 promptDefault() const { return kPromptDefault; }
  int terminalLengthOverride() const { return terminalLengthOverride_; }
  int terminalLengthOverrideDefault() const { return kTerminalLengthOverrideDefault; }
  int terminalWidthOverride() const { return terminalWidthOverride_; }
  int terminalWidthOverrideDefault() const { return kTerminalWidthOverrideDefault; }
  bool validateOutput() const { return validateOutput_; }

  void promptIs(Orb::String8 v);
  void terminalLengthOverrideIs(int v);
  void terminalWidthOverrideIs(int v);
  void validateOutputIs(bool v);

  // The attached, registered notifiees, in call order. Emptied, without telling anyone,
  // when the entity is destroyed.
  Orb::ListRaw<NotifieeConst>& notifieeList() const { return notifiees_; }

  static AttrTable attrTable();
  static Orb::OrbType const* _fwkType();

 private:
  Orb::String8 prompt_;
  int terminalLengthOverride_ = kTerminalLengthOverrideDefault;
  int terminalWidthOverride_ = kTerminalWidthOverrideDefault;
  bool validateOutput_ = false;
  mutable Orb::ListRaw<NotifieeConst> notifiees_;
};

}  // namespace Cli
