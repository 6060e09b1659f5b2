#include "cli/entities/Config.h"

#include "cli/notify/ConfigNotifiee.h"

namespace Cli {

namespace {
constexpr AttrDesc kConfigAttrs[] = {
    {258, "promptDefault", AttrKind::Constant},
    {259, "prompt", AttrKind::Setting},
    {260, "terminalLengthOverrideDefault", AttrKind::Constant},
    {261, "terminalLengthOverride", AttrKind::Setting},
    {262, "terminalWidthOverrideDefault", AttrKind::Constant},
    {263, "terminalWidthOverride", AttrKind::Setting},
    {264, "alias", AttrKind::KeyedCollection},
    {265, "comment", AttrKind::KeyedCollection},
    {266, "validateOutput", AttrKind::Setting},
};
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
