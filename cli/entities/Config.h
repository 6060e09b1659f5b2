// Cli::Config: the configuration of the command-line interface. It holds the prompt
// format, the terminal length and width overrides, whether command output is validated,
// and (see the alias and comment operations) the command aliases and comments.
//
// The alias operations need the value: include cli/values/Alias.h for Config::Alias and
// the alias map's member. Both collections iterate in the order Orb::HashMap gives,
// which depends only on the keys held.
//
// Every setter compares first: an unchanged value changes nothing and notifies nobody.
// A change is stored before any observer hears of it; stream adapters hear first, other
// observers in the order they attached.
#pragma once

#include <span>

#include "Orb/HashMap.h"
#include "Orb/String.h"
#include "cli/entities/EntityBase.h"

namespace Cli {

class Config : public EntityBase<Config> {
 public:
  class NotifieeConst;
  class Notifiee;
  class _Type;            // cli/types/Types.h
  class GenericIf_;       // cli/reflect/ConfigGenericIf.h
  class OrbNboAttrLogSa;  // cli/stream/ConfigStream.h
  class Alias;            // cli/values/Alias.h
  class OrbAlias;         // cli/values/Alias.h: the alias map's member
  struct AliasView;       // cli/values/Alias.h: an alias as a received message carries it
  class OrbComment;       // below: the comment map's member

  using AliasMap = Orb::HashMap<OrbAlias, Orb::String8, Alias>;
  using AliasIteratorConst = AliasMap::IteratorConst;
  using AliasIterator = AliasMap::Iterator;
  using CommentMap = Orb::HashMap<OrbComment, Orb::String8, Orb::String8>;
  using CommentIteratorConst = CommentMap::IteratorConst;
  using CommentIterator = CommentMap::Iterator;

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

  // Keyed collections. A lookup returns a copy, or the default value when the key is
  // absent. <attr>Is compares first and notifies only a change; new<Attr> links a
  // member for a key the caller knows to be absent and notifies nobody; <attr>Del
  // returns the removed value (the default, notifying nobody, when there was none) and
  // the iterator form leaves the iterator on the removed member; <attr>DelAll notifies
  // once per removed key. Every change is stored before the observers hear of it.
  Alias alias(Orb::String8 key) const;
  void aliasIs(Orb::String8 key, Alias const& value);
  // The same with a value the caller gives up: a new or changed member takes its
  // originalCmd nodes instead of copies of them. value is untouched when the stored
  // value equals it, and left valid but unspecified otherwise.
  void aliasIs(Orb::String8 key, Alias&& value);
  Orb::Ptr<OrbAlias> newAlias(Orb::String8 key, Alias const& value);
  Alias aliasDel(Orb::String8 key);
  Alias aliasDel(AliasIterator& it);
  void aliasDelAll();
  // Calls onAlias(key) on every observer; the key need not be present.
  void aliasNotify(Orb::String8 key);
  AliasMap const& aliasMap() const { return alias_; }
  // At the first member in map order, or at key (or the first member after it).
  AliasIteratorConst aliasIteratorConst() const;
  AliasIteratorConst aliasIteratorConst(Orb::String8 const& key) const;
  AliasIterator aliasIterator();
  AliasIterator aliasIterator(Orb::String8 const& key);

  // The longest comment key: one that the attribute log can still carry in a message of
  // its own. commentIs and newComment refuse a longer one with Orb::RangeException
  // "comment key of <n> bytes is longer than 49118", changing nothing.
  static constexpr std::size_t kCommentKeyMax = 49151 - 33;

  Orb::String8 comment(Orb::String8 key) const;
  void commentIs(Orb::String8 key, Orb::String8 text);
  Orb::Ptr<OrbComment> newComment(Orb::String8 key, Orb::String8 text);
  Orb::String8 commentDel(Orb::String8 key);
  Orb::String8 commentDel(CommentIterator& it);
  void commentDelAll();
  void commentNotify(Orb::String8 key);
  CommentMap const& commentMap() const { return comment_; }
  // At the first member in map order, or at key (or the first member after it).
  CommentIteratorConst commentIteratorConst() const;
  CommentIteratorConst commentIteratorConst(Orb::String8 const& key) const;
  CommentIterator commentIterator();
  CommentIterator commentIterator(Orb::String8 const& key);

  // The attached, registered notifiees, in call order. Emptied, without telling anyone,
  // when the entity is destroyed.
  Orb::ListRaw<NotifieeConst>& notifieeList() const { return notifiees_; }

  static AttrTable attrTable();
  static Orb::OrbType* _fwkType();

 private:
  // aliasMap()[key], without a second lookup when key is the one aliasIs last stored: the
  // stream adapter (a nested class) serializes that member while it hears of the change.
  // Inline, in cli/values/Alias.h.
  OrbAlias const* aliasStored(Orb::String8 const& key) const;
  // aliasIs for a value the stream adapter read off a message (keys strictly ascending),
  // made in place: true when the stored value equalled it (nothing changes, nobody hears)
  // or took its texts (the change is notified as aliasIs does); false, with nothing
  // changed, when there is no such member or it needs other nodes (then aliasIs stores
  // the whole value). scratch: see Alias::updateFrom.
  bool aliasInPlaceIs(Orb::String8 const& key, AliasView const& v, std::span<Orb::String8> scratch);

  Orb::String8 prompt_;
  int terminalLengthOverride_ = kTerminalLengthOverrideDefault;
  int terminalWidthOverride_ = kTerminalWidthOverrideDefault;
  bool validateOutput_ = false;
  // Destroyed after the notifiee list is emptied, comments first: nobody hears of it.
  AliasMap alias_;
  // The member the last aliasIs stored, while it is in the map (every removal clears it;
  // nothing is touched after the dispatch, which may release the entity).
  OrbAlias const* aliasStored_ = nullptr;
  CommentMap comment_;
  mutable Orb::ListRaw<NotifieeConst> notifiees_;
};

// The comment map's member: the key, the text, the map's link (and the key's hash,
// which the map keeps in the padding after the count word).
class Config::OrbComment final : public Orb::PooledInterface<Config::OrbComment> {
 public:
  OrbComment(Orb::String8 const& key, Orb::String8 const& text) : key_(key), text_(text) {}

  std::uint32_t fwkHmHash_ = 0;

  Orb::String8 const& fwkKey() const { return key_; }
  Orb::String8 const& fwkValue() const { return text_; }
  void fwkValueIs(Orb::String8 const& text) { text_ = text; }
  OrbComment* fwkHmNext() const { return fwkHmNext_.get<OrbComment>(); }

 protected:
  // The class is final, so this deletes without a second virtual call.
  void handleZeroRef() const override { delete this; }

 private:
  Orb::String8 key_;
  Orb::String8 text_;

 public:
  Orb::HashMapLink fwkHmNext_;
};

// A new Config named name, holding its only reference.
Orb::Ptr<Config> configFactory(Orb::Name name);

}  // namespace Cli
