// Observers of Cli::Config. Override the handlers you need; every handler does nothing
// by default. Collection handlers receive the changed key.
#pragma once

#include "cli/entities/Config.h"
#include "cli/notify/NotifieeBase.h"

namespace Cli {

class Config::NotifieeConst : public NotifieeConstBase<Config> {
 public:
  virtual void onPrompt() {}
  virtual void onTerminalLengthOverride() {}
  virtual void onTerminalWidthOverride() {}
  virtual void onAlias(Orb::String8) {}
  virtual void onAliasorbImmediate() {}
  virtual void onAlias() {}
  virtual void onComment(Orb::String8) {}
  virtual void onCommentorbImmediate() {}
  virtual void onComment() {}
  virtual void onValidateOutput() {}

 protected:
  // State for the reflective interface's adapter: the last changed alias key, the alias
  // pending-change byte (low byte) and the last changed comment key.
  Orb::String8 fwkLastAliasKey_;
  int fwkAliasPending_ = 0;
  Orb::String8 fwkLastCommentKey_;
};

class Config::Notifiee : public NotifieeBase<Config, Config::NotifieeConst> {};

}  // namespace Cli
