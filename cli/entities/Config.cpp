#include "cli/entities/Config.h"

#include <string>
#include <type_traits>

#include "Orb/Exception.h"
#include "cli/notify/ConfigNotifiee.h"
#include "cli/values/Alias.h"

namespace Cli {

namespace {
constexpr AttrDesc kConfigAttrs[] = {
    {258, "promptDefault", AttrKind::Constant, &fwkTypeOf<Orb::String8>},
    {259, "prompt", AttrKind::Setting, &fwkTypeOf<Orb::String8>},
    {260, "terminalLengthOverrideDefault", AttrKind::Constant, &fwkTypeOf<int>},
    {261, "terminalLengthOverride", AttrKind::Setting, &fwkTypeOf<int>},
    {262, "terminalWidthOverrideDefault", AttrKind::Constant, &fwkTypeOf<int>},
    {263, "terminalWidthOverride", AttrKind::Setting, &fwkTypeOf<int>},
    {264, "alias", AttrKind::KeyedCollection, &fwkTypeOf<Config::Alias>, &fwkTypeOf<Orb::String8>},
    {265, "comment", AttrKind::KeyedCollection, &fwkTypeOf<Orb::String8>, &fwkTypeOf<Orb::String8>},
    {266, "validateOutput", AttrKind::Setting, &fwkTypeOf<bool>},
};

// The keyed-collection procedures alias and comment share; the entity adds the
// notification. Member is the map's member type, V its value type.
template <class Member, class Map, class V>
Orb::Ptr<Member> newKeyed(Map& map, Orb::String8 const& key, V&& value, std::uint32_t hash) {
  // Built before it is linked: a failed allocation leaves the map as it was.
  Orb::Ptr<Member> m = Orb::make<Member>(key, std::forward<V>(value));
  map.newMember(m.ptr(), hash);
  return m;
}

template <class V, class Map>
V keyedValue(Map const& map, Orb::String8 const& key) {
  auto const* m = map[key];
  if (!m) return V();
  if constexpr (Orb::HashMapPrefetched<std::remove_cvref_t<decltype(*m)>>) m->fwkHmPrefetch();
  return m->fwkValue();
}

void prefetchStored(Config::OrbAlias const& m) {
  if (auto const* d = m.fwkValue().cmdAlias().sharedData()) __builtin_prefetch(d);
  m.fwkHmPrefetch();
}
void prefetchStored(Config::OrbComment const& m) {
  if (auto const* d = m.fwkValue().sharedData()) __builtin_prefetch(d);
}

// The member that now holds value when the collection changed (a new member, or a
// different value stored); null when it did not. The key is hashed and its chain walked
// once, for the lookup and the insertion.
template <class Member, class Map, class V>
Member* keyedIs(Map& map, Orb::String8 const& key, V&& value) {
  Orb::HashMapPlain const hash{Orb::hashMapPlainHash(key)};
  auto const place = map.place(key, hash);
  if (Member* m = place.found) {
    // What the comparison reads lies apart from the member: asked for at once, the text
    // and the entry nodes arrive together instead of one after the other.
    prefetchStored(*m);
    // An alias copied in compares and chooses how to store in one walk.
    if constexpr (requires { m->fwkValueUpdated(value); } && !std::is_rvalue_reference_v<V&&>) {
      return m->fwkValueUpdated(value) ? m : nullptr;
    } else {
      if (m->fwkValue() == value) return nullptr;
      m->fwkValueIs(std::forward<V>(value));
      return m;
    }
  }
  // Making the member does not touch the map, so the place found stays right. Linking
  // cannot fail: the map takes over the new member's count.
  Member* m = new Member(key, std::forward<V>(value));
  map.adoptMemberAt(place, m, hash);
  return m;
}

// Unlinks m (kept alive by the caller's pointer) and then notifies its key. A member
// that is no longer in the map (an iterator left on a removed one) changes nothing. The
// value is taken before the dispatch, which is the last thing done.
template <class V, class Map, class Member, class Notify>
V keyedDel(Map& map, Orb::Ptr<Member> const& m, Notify notify) {
  if (!m || !map.memberDel(m.ptr())) return V();
  // Held by the caller's pointer alone, the member can be seen by no one any more: its
  // value is handed over instead of copied. Either way it is taken before the dispatch, so
  // nothing of the entity is read after an observer may have released it.
  V removed = [&] {
    if constexpr (requires { m->fwkValueTake(); })
      if (m->references() == 1) return m->fwkValueTake();
    return V(m->fwkValue());
  }();
  notify(m->fwkKey());
  return removed;
}

using OnKey = void (Config::NotifieeConst::*)(Orb::String8);
constexpr OnKey kOnAlias = &Config::NotifieeConst::onAlias;
constexpr OnKey kOnComment = &Config::NotifieeConst::onComment;

// Flattened: the dispatch of one alias change, every change runs it. Local, so that
// aliasIs calls it directly rather than through the library's exported aliasNotify.
[[gnu::flatten]] void dispatchAlias(Orb::ListRaw<Config::NotifieeConst> const& list,
                                    Orb::String8 const& key) {
  dispatchNotification(list, 264, kOnAlias, key);
}

}  // namespace

AttrTable Config::attrTable() { return kConfigAttrs; }

Config::Config(Orb::Name name) : EntityBase(std::move(name)), prompt_(kPromptDefault) {}

// The notifiee list is the last member, so it is emptied before anything else goes.
Config::~Config() = default;

void Config::promptIs(Orb::String8 v) { settingIs(prompt_, v, 259, &NotifieeConst::onPrompt); }

void Config::terminalLengthOverrideIs(int v) {
  settingIs(terminalLengthOverride_, v, 261, &NotifieeConst::onTerminalLengthOverride);
}

void Config::terminalWidthOverrideIs(int v) {
  settingIs(terminalWidthOverride_, v, 263, &NotifieeConst::onTerminalWidthOverride);
}

void Config::validateOutputIs(bool v) {
  settingIs(validateOutput_, v, 266, &NotifieeConst::onValidateOutput);
}

}  // namespace Cli

namespace Cli {

Config::Alias Config::alias(Orb::String8 key) const { return keyedValue<Alias>(alias_, key); }

void Config::aliasIs(Orb::String8 key, Alias const& value) {
  if (OrbAlias const* m = keyedIs<OrbAlias>(alias_, key, value)) {
    aliasStored_ = m;
    dispatchAlias(notifiees_, key);
  }
}

void Config::aliasIs(Orb::String8 key, Alias&& value) {
  if (OrbAlias const* m = keyedIs<OrbAlias>(alias_, key, std::move(value))) {
    aliasStored_ = m;
    dispatchAlias(notifiees_, key);
  }
}

bool Config::aliasInPlaceIs(Orb::String8 const& key, AliasView const& v,
                            std::span<Orb::String8> scratch) {
  OrbAlias* m = alias_[key];
  if (!m) return false;
  prefetchStored(*m);
  switch (m->fwkValueUpdate(v, scratch)) {
    case Alias::Update::Equal:
      return true;
    case Alias::Update::Taken:
      aliasStored_ = m;
      dispatchAlias(notifiees_, key);
      return true;
    case Alias::Update::Differs:
      break;
  }
  return false;
}

Orb::Ptr<Config::OrbAlias> Config::newAlias(Orb::String8 key, Alias const& value) {
  aliasStored_ = nullptr;  // a direct insertion may shadow the remembered member
  return newKeyed<OrbAlias>(alias_, key, value, Orb::hashMapKeyHash(key));
}

Config::Alias Config::aliasDel(Orb::String8 key) {
  aliasStored_ = nullptr;
  return keyedDel<Alias>(alias_, Orb::Ptr<OrbAlias>(alias_[key]),
                         [this](Orb::String8 const& k) { aliasNotify(k); });
}

Config::Alias Config::aliasDel(AliasIterator& it) {
  aliasStored_ = nullptr;
  return keyedDel<Alias>(alias_, Orb::Ptr<OrbAlias>(it.ptr()),
                         [this](Orb::String8 const& k) { aliasNotify(k); });
}

void Config::aliasDelAll() {
  EntityHold<Config> hold(this);  // the loop reads the map after every dispatch
  for (AliasIterator it = alias_.iterator(); it; ++it) aliasDel(it);
}

void Config::aliasNotify(Orb::String8 key) { dispatchAlias(notifiees_, key); }

Orb::String8 Config::comment(Orb::String8 key) const {
  return keyedValue<Orb::String8>(comment_, key);
}

namespace {
void checkCommentKey(Orb::String8 const& key) {
  if (key.size() > Config::kCommentKeyMax)
    Orb::throwRangeException("comment key of " + std::to_string(key.size()) +
                             " bytes is longer than " + std::to_string(Config::kCommentKeyMax));
}
}  // namespace

void Config::commentIs(Orb::String8 key, Orb::String8 text) {
  checkCommentKey(key);
  if (keyedIs<OrbComment>(comment_, key, text)) commentNotify(key);
}

Orb::Ptr<Config::OrbComment> Config::newComment(Orb::String8 key, Orb::String8 text) {
  checkCommentKey(key);
  return newKeyed<OrbComment>(comment_, key, text, Orb::hashMapKeyHash(key));
}

Orb::String8 Config::commentDel(Orb::String8 key) {
  return keyedDel<Orb::String8>(comment_, Orb::Ptr<OrbComment>(comment_[key]),
                                [this](Orb::String8 const& k) { commentNotify(k); });
}

Orb::String8 Config::commentDel(CommentIterator& it) {
  return keyedDel<Orb::String8>(comment_, Orb::Ptr<OrbComment>(it.ptr()),
                                [this](Orb::String8 const& k) { commentNotify(k); });
}

void Config::commentDelAll() {
  EntityHold<Config> hold(this);
  for (CommentIterator it = comment_.iterator(); it; ++it) commentDel(it);
}

void Config::commentNotify(Orb::String8 key) {
  dispatchNotification(notifiees_, 265, kOnComment, key);
}

Config::AliasIteratorConst Config::aliasIteratorConst() const { return alias_.iteratorConst(); }
Config::AliasIteratorConst Config::aliasIteratorConst(Orb::String8 const& key) const {
  return alias_.iteratorConst(key);
}
Config::AliasIterator Config::aliasIterator() { return alias_.iterator(); }
Config::AliasIterator Config::aliasIterator(Orb::String8 const& key) {
  return alias_.iterator(key);
}

Config::CommentIteratorConst Config::commentIteratorConst() const {
  return comment_.iteratorConst();
}
Config::CommentIteratorConst Config::commentIteratorConst(Orb::String8 const& key) const {
  return comment_.iteratorConst(key);
}
Config::CommentIterator Config::commentIterator() { return comment_.iterator(); }
Config::CommentIterator Config::commentIterator(Orb::String8 const& key) {
  return comment_.iterator(key);
}

}  // namespace Cli
