/*
 * Fills the tables that let a Config be used by attribute id: kAttrs gives the operation on an
 * attribute, kReactors the delivery of its change, kIters the iterators over the two maps. An
 * attribute must keep one id across the tables and the header's reactors. Alias and comment
 * changes also carry a key, held in slots that the interface fetches from its adapter.
 */
#include "cli/reflect/ConfigGenericIf.h"

#include <bit>

namespace Cli {

namespace {

using Alias = Config::Alias;
using GI = Config::GenericIf_;

constexpr void (Config::*kAliasIs)(Orb::String8, Alias const&) = &Config::aliasIs;
constexpr Alias (Config::*kAliasDel)(Orb::String8) = &Config::aliasDel;
constexpr Orb::String8 (Config::*kCommentDel)(Orb::String8) = &Config::commentDel;

constexpr ReflectAttr<Config> kAttrs[] = {
    {258, &constantOp<&Config::promptDefault>},
    {259, &scalarOp<&Config::prompt, &Config::promptIs>},
    {260, &constantOp<&Config::terminalLengthOverrideDefault>},
    {261, &scalarOp<&Config::terminalLengthOverride, &Config::terminalLengthOverrideIs>},
    {262, &constantOp<&Config::terminalWidthOverrideDefault>},
    {263, &scalarOp<&Config::terminalWidthOverride, &Config::terminalWidthOverrideIs>},
    {264, &mapOp<&Config::aliasMap, &Config::alias, kAliasIs, kAliasDel>},
    {265, &mapOp<&Config::commentMap, &Config::comment, &Config::commentIs, kCommentDel>},
    {266, &scalarOp<&Config::validateOutput, &Config::validateOutputIs>},
};

// The defaults 258, 260 and 262 are constants, so they have no row here. Keyed rows leave the
// plain reactor null and deliver through the key slot instead.
constexpr ReactorDesc<GI> kReactors[] = {
    {Orb::kIsNondestructingAttrId, &GI::onIsNondestructing, nullptr},
    {259, &GI::onPrompt, nullptr},
    {261, &GI::onTerminalLengthOverride, nullptr},
    {263, &GI::onTerminalWidthOverride, nullptr},
    {264, nullptr, &deliverKeyed<GI, Orb::String8, &GI::aliasSlot, &GI::onAlias>},
    {265, nullptr, &deliverKeyed<GI, Orb::String8, &GI::commentSlot, &GI::onComment>},
    {266, &GI::onValidateOutput, nullptr},
};

using AliasIt = Config::AliasMap::IteratorConst;
using CommentIt = Config::CommentMap::IteratorConst;

// Both functions of a row must allocate the iterator type given to iterOpsOf, because the
// operations cast the void pointer back to that type, also to delete it.
constexpr IterAttr<GI> kIters[] = {
    {264, "orb_index",
     [](GI const& g) -> void* { return new AliasIt(g.entityRef().aliasIteratorConst()); },
     [](GI const& g, Orb::GenericIf const& key) -> void* {
       return mapIteratorAt(g.entityRef().aliasMap(), valueOf<Orb::String8>(key));
     },
     iterOpsOf<AliasIt>()},
    {265, "orb_index",
     [](GI const& g) -> void* { return new CommentIt(g.entityRef().commentIteratorConst()); },
     [](GI const& g, Orb::GenericIf const& key) -> void* {
       return mapIteratorAt(g.entityRef().commentMap(), valueOf<Orb::String8>(key));
     },
     iterOpsOf<CommentIt>()},
};

}  // namespace

std::span<IterAttr<GI> const> Config::GenericIf_::iterAttrs() { return kIters; }
std::span<ReflectAttr<Config> const> Config::GenericIf_::reflectAttrs() { return kAttrs; }
std::span<ReactorDesc<GI> const> Config::GenericIf_::reactors() { return kReactors; }

KeySlot<Orb::String8> Config::GenericIf_::aliasSlot() { return adapter()->aliasSlot(); }
KeySlot<Orb::String8> Config::GenericIf_::commentSlot() { return adapter()->commentSlot(); }

KeySlot<Orb::String8> Config::GenericIf_::GenericIf_Adapter_::aliasSlot() {
  auto* bytes = reinterpret_cast<unsigned char*>(&fwkAliasPending_);
  // With a four-byte int the low byte is byte 0 on a little-endian machine and byte 3 on a
  // big-endian one, so a 1 stored there makes a zero fwkAliasPending_ read 1 on both.
  unsigned char* low = std::endian::native == std::endian::little ? bytes : bytes + sizeof(int) - 1;
  return {&fwkLastAliasKey_, low};
}

}  // namespace Cli
