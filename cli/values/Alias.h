// Cli::Config::Alias: the value stored under one alias name of a Cli::Config: the alias
// text and originalCmd, the numbered command texts it stands for, kept in ascending key
// order. A plain value: copies are independent (new nodes, shared texts), no observers.
//
// Also Cli::Config::OrbAlias, the member of the Config alias map that holds one.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "Orb/HashMap.h"
#include "Orb/RbTreeMap.h"
#include "Orb/String.h"
#include "cli/entities/Config.h"

namespace Orb {
struct StreamBogon;
namespace NboAttrLog {
class In;
}
}  // namespace Orb

namespace Cli {

// An alias as a received message carries it, its texts still in the message's bytes
// (valid as long as the message is): the text, and the entries in the message's order.
struct Config::AliasView {
  struct Entry {
    unsigned int key;
    std::string_view text;
  };
  std::string_view cmdAlias;
  std::span<Entry const> entries;
};

class Config::Alias {
 public:
  // One originalCmd entry: a node of the ordered map.
  class OrbOriginalCmd final : public Orb::PooledInterface<OrbOriginalCmd> {
   public:
    OrbOriginalCmd(unsigned int key, Orb::String8 const& text) : key_(key), text_(text) {}
    OrbOriginalCmd(unsigned int key, Orb::String8&& text) : key_(key), text_(std::move(text)) {}

    unsigned int const& fwkKey() const { return key_; }
    Orb::String8 const& fwkValue() const { return text_; }
    void fwkValueIs(Orb::String8 text) { text_ = std::move(text); }
    void fwkValueIs(char const* s, std::size_t n) { text_.assign(s, n); }
    void fwkValueSwap(Orb::String8& t) noexcept { text_.swap(t); }

   private:
    // First, so that it fills the padding after the count word: 56 bytes a node, not 64
    // (a smaller block of the allocator).
    unsigned int key_;
    Orb::String8 text_;

   public:
    Orb::RbTreeLinks fwkRbLinks_;

    // What handleZeroRef does, for a tree releasing a node it held alone.
    static void fwkDelete(OrbOriginalCmd* n) { delete n; }

   protected:
    // The class is final, so this deletes without a second virtual call.
    void handleZeroRef() const override { delete this; }
  };
  static_assert(sizeof(void*) != 8 || sizeof(OrbOriginalCmd) == 56);

  using OriginalCmdMap = Orb::RbTreeMap<OrbOriginalCmd, unsigned int, Orb::String8>;
  using OriginalCmdIteratorConst = OriginalCmdMap::IteratorConst;

  class _Type;       // cli/types/Types.h
  class GenericIf_;  // cli/reflect/ValueGenericIf.h

  using View = AliasView;
  using EntryView = AliasView::Entry;

  // What an update found, and did, comparing with the new value before it stores it.
  enum class Update {
    Equal,    // nothing changed
    Taken,    // the same keys, nodes this alias alone holds: they took the new texts
    Differs,  // nothing changed: storing the value needs other nodes (other keys, or a
              // node held elsewhere)
  };
  // One walk compares with o and checks keys and holders; then the nodes take o's texts
  // shared, nothing is allocated or released.
  Update updateFrom(Alias const& o) {
    if (originalCmd_.members() != o.originalCmd_.members()) return Update::Differs;
    bool equal = sameText(cmdAlias_, o.cmdAlias_), alone = true;
    OrbOriginalCmd const* b = o.originalCmd_.first();
    for (OrbOriginalCmd const* a = originalCmd_.first(); a;
         a = OriginalCmdMap::nextInTree(a), b = OriginalCmdMap::nextInTree(b)) {
      if (a->fwkKey() != b->fwkKey()) return Update::Differs;
      alone = alone && a->references() == 1;
      equal = equal && sameText(a->fwkValue(), b->fwkValue());
      if (!equal && !alone) return Update::Differs;
    }
    if (equal) return Update::Equal;
    takeEntryTexts(o);
    cmdAlias_ = o.cmdAlias_;
    return Update::Taken;
  }
  // The same for a received value whose keys ascend strictly (cli/stream/ValueStream.h),
  // except that a node held elsewhere makes it Differs even when the values are equal
  // (aliasIs then compares). The texts are read into scratch first (its blocks are those
  // the last update gave back, overwritten in place; the caller gives it more than one
  // text per entry) and only then change places with the stored ones, so a failed
  // allocation changes nothing stored.
  Update updateFrom(View const& v, std::span<Orb::String8> scratch) {
    std::size_t const n = v.entries.size();
    if (originalCmd_.members() != n || scratch.size() <= n) return Update::Differs;
    bool equal = sameText(cmdAlias_, v.cmdAlias);
    EntryView const* e = v.entries.data();
    for (OrbOriginalCmd const* a = originalCmd_.first(); a;
         a = OriginalCmdMap::nextInTree(a), ++e) {
      if (a->fwkKey() != e->key || a->references() != 1) return Update::Differs;
      equal = equal && sameText(a->fwkValue(), e->text);
    }
    if (equal) return Update::Equal;
    scratch[0].assign(v.cmdAlias.data(), v.cmdAlias.size());
    for (std::size_t i = 0; i < n; ++i)
      scratch[i + 1].assign(v.entries[i].text.data(), v.entries[i].text.size());
    // Nothing below can fail.
    cmdAlias_.swap(scratch[0]);
    Orb::String8* t = &scratch[1];
    for (OrbOriginalCmd* a = originalCmd_.first(); a; a = OriginalCmdMap::nextInTree(a))
      a->fwkValueSwap(*t++);
    return Update::Taken;
  }

  Alias() = default;
  explicit Alias(Orb::String8 cmdAlias) : cmdAlias_(std::move(cmdAlias)) {}
  Alias(Alias const&) = default;
  Alias(Alias&&) = default;
  // Strong guarantee: the new nodes are made before anything is assigned, so a failed
  // allocation leaves this alias as it was. Nodes this alias alone holds, under the keys
  // o has, take o's texts instead: no node is made or released, and since nobody else
  // holds one, nobody can tell.
  Alias& operator=(Alias const& o) {
    if (!entryTextsTaken(o)) copyEntries(o);
    cmdAlias_ = o.cmdAlias_;
    return *this;
  }
  // What operator= does for a value that updateFrom found to differ.
  void assignDiffering(Alias const& o) {
    copyEntries(o);
    cmdAlias_ = o.cmdAlias_;
  }
  Alias& operator=(Alias&&) = default;
  // Reads the text form at it and leaves it after the text consumed (cli/values/Strep.h).
  Alias(Orb::String8::IteratorConst& it, Orb::String8::IteratorConst const& end);
  // Reads the value off an attribute-log message (cli/stream/ValueStream.h).
  Alias(Orb::NboAttrLog::In* in, Orb::StreamBogon);
  // Becomes the value on an attribute-log message, as if built from it, reusing the
  // entry nodes no one else holds (cli/stream/ValueStream.h). The message is read whole
  // before anything changes.
  void orbValueIs(Orb::NboAttrLog::In* in, Orb::StreamBogon);
  // The same for a message already read: a later entry under a key wins.
  void orbValueIs(View const& v);

  Orb::String8 const& cmdAlias() const { return cmdAlias_; }

  // The entry's text, or the empty text when there is no such key.
  Orb::String8 originalCmd(unsigned int key) const {
    OrbOriginalCmd const* n = originalCmd_[key];
    return n ? n->fwkValue() : Orb::String8();
  }
  // Sets the entry: the existing node takes the text, or a new node is made (what
  // newOriginalCmd would do, with one search).
  void originalCmdIs(unsigned int key, Orb::String8 text) {
    originalCmd_.valueIs(key, std::move(text));
  }
  // Makes a node for the entry and puts it in the map, replacing a node with that key.
  Orb::Ptr<OrbOriginalCmd> newOriginalCmd(unsigned int key, Orb::String8 text) {
    return originalCmd_.newMember(key, text);
  }
  // Removes the entry and returns its text; nothing happens (empty text) when absent.
  Orb::String8 originalCmdDel(unsigned int key);
  // Removes every entry, smallest key first.
  void originalCmdDelAll();

  OriginalCmdMap const& originalCmdMap() const { return originalCmd_; }
  OriginalCmdIteratorConst originalCmdIteratorConst() const { return originalCmd_.iteratorConst(); }

  // Same text, same keys with the same texts.
  bool operator==(Alias const& o) const;
  bool operator!=(Alias const& o) const { return !(*this == o); }

  // The type object (cli/types/Types.h).
  static Orb::OrbType* _fwkType();
  Orb::OrbType const* fwkType() const { return _fwkType(); }

 private:
  // Texts compared without a call for up to 32 bytes (most commands and alias texts).
  static bool sameBytes(std::string_view a, std::string_view b) {
    std::size_t const n = a.size();
    if (n != b.size()) return false;
    if (n < 8 || n > 32) return a == b;
    return Orb::detail::sameBytes8To32(a.data(), b.data(), n);
  }
  static bool sameText(Orb::String8 const& a, std::string_view b) { return sameBytes(a.view(), b); }
  // One shared block holds one text: equal without reading it.
  static bool sameText(Orb::String8 const& a, Orb::String8 const& b) {
    Orb::String8::Data const* const d = a.sharedData();
    return (d && d == b.sharedData()) || sameBytes(a.view(), b.view());
  }

  void copyEntries(Alias const& o) {
    OriginalCmdMap copy(o.originalCmd_);
    originalCmd_ = std::move(copy);
  }

  // When o has the same keys and no node of this alias is held elsewhere, gives each node
  // the text of o's under its key; otherwise false, with nothing changed. Nothing in
  // either walk allocates, so the guarantee of operator= holds.
  bool entryTextsTaken(Alias const& o) {
    if (originalCmd_.members() != o.originalCmd_.members()) return false;
    OrbOriginalCmd const* b = o.originalCmd_.first();
    for (OrbOriginalCmd const* a = originalCmd_.first(); a;
         a = OriginalCmdMap::nextInTree(a), b = OriginalCmdMap::nextInTree(b))
      if (a->references() != 1 || a->fwkKey() != b->fwkKey()) return false;
    takeEntryTexts(o);
    return true;
  }
  // Each entry node takes the text of o's node at the same place (the keys are known to be
  // the same); texts are shared, nothing is allocated.
  void takeEntryTexts(Alias const& o) {
    OrbOriginalCmd const* b = o.originalCmd_.first();
    for (OrbOriginalCmd* a = originalCmd_.first(); a;
         a = OriginalCmdMap::nextInTree(a), b = OriginalCmdMap::nextInTree(b))
      a->fwkValueIs(b->fwkValue());
  }

  Orb::String8 cmdAlias_;
  OriginalCmdMap originalCmd_;
};

// The alias map's member: the key, the alias value, the map's link (and the key's
// hash, which the map keeps in the padding after the count word).
class Config::OrbAlias final : public Orb::PooledInterface<Config::OrbAlias> {
 public:
  OrbAlias(Orb::String8 const& key, Alias const& value) : key_(key), value_(value) {}
  OrbAlias(Orb::String8 const& key, Alias&& value) : key_(key), value_(std::move(value)) {}

  std::uint32_t fwkHmHash_ = 0;

  Orb::String8 const& fwkKey() const { return key_; }
  Alias const& fwkValue() const { return value_; }
  void fwkValueIs(Alias const& v) { value_ = v; }
  void fwkValueIs(Alias&& v) { value_ = std::move(v); }
  // Stores v unless it equals the value (then false, nothing changed), with one walk for
  // the comparison and the choice of how to store it.
  bool fwkValueUpdated(Alias const& v) {
    Alias::Update const u = value_.updateFrom(v);
    if (u == Alias::Update::Differs) value_.assignDiffering(v);
    return u != Alias::Update::Equal;
  }
  Alias::Update fwkValueUpdate(Alias::View const& v, std::span<Orb::String8> scratch) {
    return value_.updateFrom(v, scratch);
  }
  // Hands the value over, leaving the member's empty: for a removed member that no one
  // else holds any more.
  Alias fwkValueTake() { return std::move(value_); }
  OrbAlias* fwkHmNext() const { return fwkHmNext_.get<OrbAlias>(); }
  // A listing or a lookup's copy reads the originalCmd nodes, which lie elsewhere.
  void fwkHmPrefetch() const { value_.originalCmdMap().prefetchNodes(); }

 protected:
  // The class is final, so this deletes without a second virtual call.
  void handleZeroRef() const override { delete this; }

 private:
  Orb::String8 key_;
  Alias value_;

 public:
  Orb::HashMapLink fwkHmNext_;
};
// No padding (the hash fills the count word's), and what a lookup reads lies in the
// first 64 bytes.
static_assert(sizeof(void*) != 8 || sizeof(Config::OrbAlias) == 72);

// Inline: the stream adapter asks for the member it serializes at every alias change.
inline Config::OrbAlias const* Config::aliasStored(Orb::String8 const& key) const {
  return aliasStored_ && aliasStored_->fwkKey() == key ? aliasStored_ : alias_[key];
}

}  // namespace Cli
