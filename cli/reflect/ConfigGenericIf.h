// Cli::Config::GenericIf_: the reflective interface of a Cli::Config. Generic code reads
// and writes the prompt, the terminal overrides, validateOutput, the three defaults and
// the alias and comment maps by attribute id, and hears of every change through the
// interface's own observers (see cli/reflect/GenericIfBase.h).
#pragma once

#include <span>

#include "cli/entities/Config.h"
#include "cli/notify/ConfigNotifiee.h"
#include "cli/reflect/GenericIfBase.h"
#include "cli/values/Alias.h"

namespace Cli {

class Config::GenericIf_ : public GenericIfOf<Config, Config::GenericIf_> {
 public:
  class GenericIf_Adapter_;

  GenericIf_(Orb::Ptr<Config> const& config, bool isConst) : GenericIfOf(config, isConst) {}

  // Reactors, called by the adapter as the entity notifies.
  void onIsNondestructing() { reactSilent(Orb::kIsNondestructingAttrId); }
  void onPrompt() { reactScalar(259); }
  void onTerminalLengthOverride() { reactScalar(261); }
  void onTerminalWidthOverride() { reactScalar(263); }
  void onAlias(Orb::String8 key) { reactKeyed(264, key, aliasSlot()); }
  void onAlias() { onAttribute(264); }
  void onComment(Orb::String8 key) { reactKeyed(265, key, commentSlot()); }
  void onComment() { onAttribute(265); }
  void onValidateOutput() { reactScalar(266); }

  KeySlot<Orb::String8> aliasSlot();
  KeySlot<Orb::String8> commentSlot();

  static std::span<ReflectAttr<Config> const> reflectAttrs();
  static std::span<ReactorDesc<GenericIf_> const> reactors();
  // Iteration over alias (264) and comment (265), in map order.
  static std::span<IterAttr<GenericIf_> const> iterAttrs();
};

class Config::GenericIf_::GenericIf_Adapter_ : public GenericIfAdapterOf<Config, GenericIf_> {
 public:
  using GenericIfAdapterOf::GenericIfAdapterOf;

  void onIsNondestructing() override { forward(&GenericIf_::onIsNondestructing); }
  void onPrompt() override { forward(&GenericIf_::onPrompt); }
  void onTerminalLengthOverride() override { forward(&GenericIf_::onTerminalLengthOverride); }
  void onTerminalWidthOverride() override { forward(&GenericIf_::onTerminalWidthOverride); }
  void onAlias(Orb::String8 key) override { forward(&GenericIf_::onAlias, key); }
  void onAlias() override { forward(&GenericIf_::onAlias); }
  void onComment(Orb::String8 key) override { forward(&GenericIf_::onComment, key); }
  void onComment() override { forward(&GenericIf_::onComment); }
  void onValidateOutput() override { forward(&GenericIf_::onValidateOutput); }

  // The alias key lives in the notifiee's own slots: the last key, the pending byte (the
  // low byte of its integer); the comment's pending byte is the adapter's.
  KeySlot<Orb::String8> aliasSlot();
  KeySlot<Orb::String8> commentSlot() { return {&fwkLastCommentKey_, &fwkCommentPending_}; }

 private:
  unsigned char fwkCommentPending_ = 0;
};

}  // namespace Cli
