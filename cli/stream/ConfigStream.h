// Cli::Config::OrbNboAttrLogSa: the stream adapter of a Cli::Config. It sends the
// prompt (in pieces), the terminal overrides, validateOutput and isNondestructing as
// they change, and applies what arrives for a mounted copy. Its flow-out has the dirty
// word prompt (1), terminalLengthOverride (2), terminalWidthOverride (3), alias synced
// (4), comment synced (5), validateOutput (6).
#pragma once

#include <span>
#include <vector>

#include "cli/entities/Config.h"
#include "cli/notify/ConfigNotifiee.h"
#include "cli/stream/StreamAdapterBase.h"
#include "cli/values/Alias.h"

namespace Cli {

class Config::OrbNboAttrLogSa final : public StreamAdapterOf<Config, Config::OrbNboAttrLogSa> {
 public:
  class OrbNboAttrLogSaAdapter_;
  class FlowOut;

  OrbNboAttrLogSa(Orb_BitSet flags, Orb::Ptr<Config> const& entity, unsigned int n,
                  Orb::Ptr<Out> const& out, Orb::PtrInterface* context);

  // Also opens (mode 2) or closes (any other mode) the replacement of both maps.
  void syncModeIs(Orb::SyncMode mode) override;

  virtual void onIsNondestructing() { onIsNondestructingSend(); }
  virtual void onPrompt() { orbHandlePromptSerialize(); }
  virtual void onTerminalLengthOverride() { sendScalar<&Config::terminalLengthOverride>(261); }
  virtual void onTerminalWidthOverride() { sendScalar<&Config::terminalWidthOverride>(263); }
  virtual void onAlias(Orb::String8 key);
  virtual void onComment(Orb::String8 key);
  virtual void onValidateOutput() { sendScalar<&Config::validateOutput>(266); }

  bool orbHandlePromptSerialize() { return serializeString<&Config::prompt>(259); }

  // One alias: its value, or its removal (deleted). The whole map as a snapshot framed
  // by begin and end markers, resumable at a bookmarked key, followed by the keys that
  // changed meanwhile: true once everything has gone out.
  void orbHandleAliasSerializeSing(Orb::String8 key, Alias const& value, bool deleted);
  bool orbHandleAliasSerializeColl();

  // One comment: its text in pieces of at most one message each (key in every piece),
  // or its removal. True once all of it has gone out (or nothing was to send); false
  // when the rest waits in the flow-out. A comment changed while an earlier text of it
  // is partly sent aborts that transfer and restarts with the new text.
  bool orbHandleCommentSerializeSing(Orb::String8 key, Orb::String8 text, bool deleted);
  // The comment map as a snapshot, like the alias map's, resuming a partly sent comment
  // first and keeping a key dirty until its comment has gone out completely.
  bool orbHandleCommentSerializeColl();

  // A received piece of a comment; the comment is applied once whole.
  void applyCommentPiece(Orb::String8 const& key, Orb::NboAttrLog::In& in);
  void applyCommentDel(Orb::String8 const& key);

  // A received alias, read whole off in and then applied; during a replacement of the
  // map its entry is kept.
  void applyAlias(Orb::String8 const& key, Orb::NboAttrLog::In& in);
  void applyAliasDel(Orb::String8 const& key);

  void handleAttrDeserialization(Orb::AttributeId id, DeserializationOptions options,
                                 unsigned int size, Orb::Ptr<In> const& in) override;
  void handleAttrRun(Orb::NboAttrLog::AttrRun& run) override;
  void handleAttrTransaction(Orb::AttributeId id, AttrTransactionType type,
                             unsigned int n) override;

  static std::span<StreamStep<OrbNboAttrLogSa> const> streamSteps();

 private:
  void collectionReplacementTest();
  // handleAttrDeserialization's usual case on a copy, an alias applied; false when it is
  // not that case (nothing read then).
  bool aliasAppliedDirectly(Orb::AttributeId id);
  // onAlias without the copy of the key, for the reactor's call on every change.
  void aliasChanged(Orb::String8 const& key);
  // aliasChanged's usual case, written without a call; false when it is not that case
  // (nothing done then).
  bool aliasWrittenPlainly(Orb::String8 const& key);
  // orbHandleAliasSerializeSing without copies of the key and of a deleted value: value
  // null for a removal.
  void sendAlias(Orb::String8 const& key, Alias const* value);
  // The alias message itself, once sending it is decided: header, key and (but for a
  // removal) the value.
  void writeAliasMessage(Orb::String8 const& key, Alias const* value);
  // Set from a begin of the map's replacement to its end (an abort leaves it): only then
  // can an entry carry a deletion mark, and only then are marks cleared.
  bool aliasReplacing_ = false;
  bool commentReplacing_ = false;
  // What a received alias is read into (see applyAlias), kept from one to the next.
  std::vector<Alias::EntryView> entriesRead_;
  std::vector<Orb::String8> textsRead_;
  Alias aliasRead_;
};

class Config::OrbNboAttrLogSa::OrbNboAttrLogSaAdapter_
    : public ReactorOf<Config, Config::OrbNboAttrLogSa> {
 public:
  using ReactorOf::ReactorOf;
  using Sa = Config::OrbNboAttrLogSa;

  void onIsNondestructing() override { forward(&Sa::onIsNondestructing); }
  void onPrompt() override { forward(&Sa::onPrompt); }
  void onTerminalLengthOverride() override { forward(&Sa::onTerminalLengthOverride); }
  void onTerminalWidthOverride() override { forward(&Sa::onTerminalWidthOverride); }
  // Writes a writer's usual change itself, without a call; any other goes to the
  // adapter's own handler, called directly (cli/stream/ConfigStream.cpp).
  void onAlias(Orb::String8 key) override;
  void onComment(Orb::String8 key) override { forward(&Sa::onComment, key); }
  void onValidateOutput() override { forward(&Sa::onValidateOutput); }

 private:
  // onAlias but for its usual case, out of line.
  [[gnu::noinline]] void aliasChangedHeld(Orb::String8 const& key);
};

class Config::OrbNboAttrLogSa::FlowOut : public FlowOutOf<Config> {
 public:
  using FlowOutOf::FlowOutOf;

  // The dirty word under the names of its bits.
  class OrbDirtyBitSet0 {
   public:
    explicit OrbDirtyBitSet0(FlowOut& fo) : fo_(fo) {}
    std::uint32_t bits() const { return fo_.dirtyWord().bits(); }
    void orbIsIsNondestructingDirtyIs(bool b) { fo_.dirtyBitIs(0, b); }
    void orbIsPromptDirtyIs(bool b) { fo_.dirtyBitIs(1, b); }
    void orbIsTerminalLengthOverrideDirtyIs(bool b) { fo_.dirtyBitIs(2, b); }
    void orbIsTerminalWidthOverrideDirtyIs(bool b) { fo_.dirtyBitIs(3, b); }
    void orbAliasHasSyncedIs(bool b) { fo_.dirtyBitIs(4, b); }
    void orbCommentHasSyncedIs(bool b) { fo_.dirtyBitIs(5, b); }
    void orbIsValidateOutputDirtyIs(bool b) { fo_.dirtyBitIs(6, b); }

   private:
    FlowOut& fo_;
  };
  OrbDirtyBitSet0 orbDirtyBitSet0() { return OrbDirtyBitSet0(*this); }

  // The alias and comment keys still to send.
  using OrbOrbIsAliasDirty = DirtyKey;
  using OrbOrbIsCommentDirty = DirtyKey;
  DirtyKeySet& aliasDirty() { return aliasDirty_; }
  DirtyKeySet& commentDirty() { return commentDirty_; }
  void orbIsAliasDirtyIs(Orb::String8 const& key, bool b) { aliasDirty_.keyIs(key, b); }
  void orbIsAliasDirtyDel(Orb::String8 const& key) { aliasDirty_.keyDel(key); }
  void orbIsCommentDirtyIs(Orb::String8 const& key, bool b) { commentDirty_.keyIs(key, b); }
  void orbIsCommentDirtyDel(Orb::String8 const& key) { commentDirty_.keyDel(key); }

  bool hasDirtyAttributes() const override {
    return FlowOutOf::hasDirtyAttributes() || aliasDirty_.members() || commentDirty_.members();
  }
  unsigned int dirtyKeys() const override {
    return FlowOutOf::dirtyKeys() + static_cast<unsigned int>(aliasDirty_.members()) +
           static_cast<unsigned int>(commentDirty_.members());
  }

 private:
  DirtyKeySet aliasDirty_;
  DirtyKeySet commentDirty_;
};

}  // namespace Cli
