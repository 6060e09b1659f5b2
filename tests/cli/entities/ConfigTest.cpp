/*
 * Checks a Config entity's defaults, its setters' notifications, its attribute names and its
 * destruction while an observer is attached. Recorders made by attach() write tagged words into
 * one log owned by the fixture, so the log shows what was heard and in which order the observers
 * heard it. A test holds the returned pointers, makes its change and compares the log. Handlers
 * can also run an action on a prompt change, used to read the entity or to throw in the middle of
 * a notification.
 */
#include "cli/entities/Config.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cli/notify/ConfigNotifiee.h"

namespace {

// Records every settings handler it hears of as "<tag>:<handler>".
class Recorder : public Cli::Config::Notifiee {
 public:
  // The log is kept by reference and shared between recorders, so the vector must outlive them.
  Recorder(std::vector<std::string>& log, std::string tag) : log_(log), tag_(std::move(tag)) {}
  void onPrompt() override { hear("prompt"); }
  void onTerminalLengthOverride() override { hear("terminalLengthOverride"); }
  void onTerminalWidthOverride() override { hear("terminalWidthOverride"); }
  void onValidateOutput() override { hear("validateOutput"); }
  void onIsNondestructing() override { hear("isNondestructing"); }
  void onZeroReferences() override { hear("zeroReferences"); }
  void onNotificationException(Orb::AttributeId id) override {
    hear("exception " + std::to_string(id));
  }
  // Called inside the prompt handler once the word is logged; it may throw. An empty function does
  // nothing.
  std::function<void()> onPromptAction;

 private:
  void hear(std::string const& what) {
    log_.push_back(tag_ + ":" + what);
    // Only the prompt handler triggers the action, so the exception report that follows a throwing
    // action does not throw again.
    if (what == "prompt" && onPromptAction) onPromptAction();
  }
  std::vector<std::string>& log_;
  std::string tag_;
};

class ConfigTest : public ::testing::Test {
 protected:
  // Observers are told in the order they were attached, so a test that attaches "a" before "b"
  // expects a's word first.
  Orb::Ptr<Recorder> attach(std::string tag) {
    auto r = Orb::make<Recorder>(log, std::move(tag));
    r->isRegisteredNotifieeIs(true);
    r->notifierIs(config);
    return r;
  }
  Orb::Ptr<Cli::Config> config = Orb::make<Cli::Config>("cli");
  std::vector<std::string> log;
};

TEST_F(ConfigTest, NewConfigHasDefaults) {
  EXPECT_EQ(config->name(), "cli");
  EXPECT_EQ(config->prompt(), "%H%R%v%P");
  EXPECT_EQ(config->promptDefault(), "%H%R%v%P");
  EXPECT_EQ(config->terminalLengthOverride(), -1);
  EXPECT_EQ(config->terminalLengthOverrideDefault(), -1);
  EXPECT_EQ(config->terminalWidthOverride(), -1);
  EXPECT_EQ(config->terminalWidthOverrideDefault(), -1);
  EXPECT_FALSE(config->validateOutput());
  EXPECT_FALSE(config->isNondestructing());
  EXPECT_TRUE(config->orbHasAttrLogInterface());
  EXPECT_EQ(config->fwkType(), Cli::Config::_fwkType());
  // The fixture's pointer is the only count on a new entity.
  EXPECT_EQ(config->references(), 1u);
}

// Each step runs on a fresh entity with two observers; `heard` is what each observer
// must have been told, in order.
TEST_F(ConfigTest, SettersNotifyOnlyRealChanges) {
  struct Case {
    char const* name;
    std::function<void(Cli::Config&)> change;
    // Handler names without a tag; the loop below expands each one into a word for "a" and a word
    // for "b".
    std::vector<std::string> heard;
  } const cases[] = {
      {"same prompt text in another object",
       [](Cli::Config& c) { c.promptIs(std::string("%H%R%v%P")); },
       {}},
      {"new prompt", [](Cli::Config& c) { c.promptIs("router> "); }, {"prompt"}},
      {"long prompt twice",
       [](Cli::Config& c) {
         // Two separate strings with equal text: the setter compares contents, so the second call
         // is silent.
         c.promptIs(std::string(64, 'p'));
         c.promptIs(std::string(64, 'p'));
       },
       {"prompt"}},
      {"length -1 is the default", [](Cli::Config& c) { c.terminalLengthOverrideIs(-1); }, {}},
      {"length 0",
       [](Cli::Config& c) { c.terminalLengthOverrideIs(0); },
       {"terminalLengthOverride"}},
      {"width negative",
       [](Cli::Config& c) { c.terminalWidthOverrideIs(-7); },
       {"terminalWidthOverride"}},
      {"validate twice",
       [](Cli::Config& c) {
         c.validateOutputIs(true);
         c.validateOutputIs(true);
       },
       {"validateOutput"}},
      {"isNondestructing false on a new entity",
       [](Cli::Config& c) { c.isNondestructingIs(false); },
       {}},
      {"isNondestructing true then again",
       [](Cli::Config& c) {
         c.isNondestructingIs(true);
         c.isNondestructingIs(true);
       },
       {"isNondestructing"}},
      {"zeroReferences always notifies",
       [](Cli::Config& c) { c.zeroReferencesIs(false); },
       {"zeroReferences"}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh entity keeps one case's value from turning the next case's change into a repeat. It
    // is replaced before the observers attach.
    config = Orb::make<Cli::Config>("cli");
    log.clear();
    auto a = attach("a");
    auto b = attach("b");
    c.change(*config);
    std::vector<std::string> expected;
    for (auto const& h : c.heard) {
      // Both observers hear one change before the next change is told, so the words alternate a, b
      // for each handler name.
      expected.push_back("a:" + h);
      expected.push_back("b:" + h);
    }
    EXPECT_EQ(log, expected);
    if (config->isNondestructing()) config->isNondestructingIs(false);  // let it die
  }
}

TEST_F(ConfigTest, ObserversSeeTheStoredValue) {
  auto a = attach("a");
  std::string seen;
  // Reads back through the entity from inside the handler, which proves that the new value is
  // stored before observers are told.
  a->onPromptAction = [&] { seen = a->notifier()->prompt().str(); };
  config->promptIs("new> ");
  EXPECT_EQ(seen, "new> ");
}

TEST_F(ConfigTest, ThrowingHandlerIsReportedWithItsIdAndTheNextObserverStillHears) {
  auto a = attach("a");
  auto b = attach("b");
  a->onPromptAction = [] { throw std::runtime_error("observer failed"); };
  config->promptIs("x> ");
  // 259 is the id of prompt. The report goes to the observer that threw, and before "b" gets its
  // turn.
  EXPECT_EQ(log, (std::vector<std::string>{"a:prompt", "a:exception 259", "b:prompt"}));
  // A failing observer does not undo the change.
  EXPECT_EQ(config->prompt(), "x> ");
}

TEST_F(ConfigTest, AttributeStringNamesOwnIdsAndDefersTheRestToTheBase) {
  std::pair<Orb::AttributeId, char const*> const own[] = {{258, "promptDefault"},
                                                          {259, "prompt"},
                                                          {260, "terminalLengthOverrideDefault"},
                                                          {261, "terminalLengthOverride"},
                                                          {262, "terminalWidthOverrideDefault"},
                                                          {263, "terminalWidthOverride"},
                                                          {264, "alias"},
                                                          {265, "comment"},
                                                          {266, "validateOutput"}};
  for (auto [id, name] : own) EXPECT_EQ(config->attributeString(id), name) << id;
  // 257 and 267 sit just outside the entity's own range of 258 to 266, so an off-by-one in the
  // lookup would show here.
  for (Orb::AttributeId id : {5, 6, 154, 0, 257, 267, -1})
    EXPECT_EQ(config->attributeString(id), config->Orb::Entity::attributeString(id)) << id;
}

TEST_F(ConfigTest, DestructionTellsNoObserverAndLeavesThemDetachedSafely) {
  auto a = attach("a");
  a->isWeakReferenceIs(true);  // holds no count, as the library's own adapters do
  // The attached observer adds nothing to the count once it is weak, so the next release really
  // destroys the entity.
  EXPECT_EQ(config->references(), 1u);
  EXPECT_EQ(config->notifieeList().members(), 1u);
  config = nullptr;  // with the observer still attached
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(a->notifier(), nullptr);  // cleared by the dying entity, not left dangling
  // A detached observer can still be asked for its name and answers with a default-constructed
  // string.
  EXPECT_EQ(a->name(), Orb::String8());
}

}  // namespace
