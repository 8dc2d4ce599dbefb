#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/ActionMap.h"
#include "HostPlatform.h"
#include "TestSupport.h"

namespace {

using ost::ActionMap;
using ost::ActionType;

class ActionMapTest : public ::testing::Test {
protected:
    void SetUp() override { ost::host::resetAll(); }

    std::function<void()> mark(const std::string& name)
    {
        return [this, name] { ran.push_back(name); };
    }

    ActionMap actions;  // a registry of the test's own; GetInstance() is the library's
    std::vector<std::string> ran;
};

TEST_F(ActionMapTest, SecondRegistrationOfAKeyIsRefusedAndKeepsTheFirstList)
{
    actions.RegisterAction("PROCESS", ost::END, {mark("first")});
    actions.RegisterAction("PROCESS", ost::END, {mark("second"), mark("third")});
    EXPECT_EQ(ost::host::countLog("(PROCESS, END) ok"), 1u);
    EXPECT_EQ(ost::host::countLog("(PROCESS, END) failed"), 1u);
    EXPECT_EQ(ost::host::countLog("(PROCESS, END) failed", ost::host::Sink::Diagnostic), 1u);
    for (const auto& line : ost::host::logLines()) {
        if (line.sink == ost::host::Sink::Android) {
            EXPECT_EQ(line.tag, "BootPerfMonitor");
            EXPECT_EQ(line.priority, line.text.find("failed") != std::string::npos ? 6 : 4);
        }
    }

    actions.TriggerAction("PROCESS", ost::END);
    EXPECT_EQ(ran, (std::vector<std::string>{"first"}));
}

TEST_F(ActionMapTest, KeysDifferByType)
{
    actions.RegisterAction("OPEN", ost::BEGIN, {mark("open-begin")});
    actions.TriggerAction("OPEN", ost::END);
    EXPECT_TRUE(ran.empty());
    actions.TriggerAction("OPEN", ost::BEGIN);
    EXPECT_EQ(ran, (std::vector<std::string>{"open-begin"}));
    EXPECT_EQ(ost::host::countLog("failed"), 0u) << "a missing key is silent";
}

struct TriggerCase {
    const char* name;
    const char* triggered;
    ActionType type;
    const char* expectedRun;  // empty: nothing runs
};

class ActionMapTriggerTest : public ActionMapTest, public ::testing::WithParamInterface<TriggerCase> {};

TEST_P(ActionMapTriggerTest, StageNameSelectsTheKey)
{
    actions.RegisterAction("PROCESS", ost::END, {mark("PROCESS/END")});
    actions.RegisterAction("PROCESS_x", ost::LEAFCB, {mark("PROCESS_x/LEAFCB")});
    actions.RegisterAction("PROCESS", ost::LEAFCB, {mark("PROCESS/LEAFCB")});
    actions.RegisterAction("DLM", ost::BEGIN, {mark("DLM/BEGIN")});
    actions.RegisterAction("", ost::BEGIN, {mark("/BEGIN")});
    actions.RegisterAction("X", static_cast<ActionType>(7), {mark("X/7")});

    actions.TriggerAction(GetParam().triggered, GetParam().type);
    const std::string expected = GetParam().expectedRun;
    EXPECT_EQ(ran, expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{expected});
}

INSTANTIATE_TEST_SUITE_P(
    Names, ActionMapTriggerTest,
    ::testing::Values(TriggerCase{"EndKeyIsTheNameBeforeTheUnderscore", "PROCESS_x", ost::END, "PROCESS/END"},
                      TriggerCase{"LeafCallbackKeyIsTheWholeName", "PROCESS_x", ost::LEAFCB, "PROCESS_x/LEAFCB"},
                      TriggerCase{"LeafCallbackOfAnotherLeafRunsNothing", "PROCESS_y", ost::LEAFCB, ""},
                      TriggerCase{"BeginKeyIsTheNameBeforeTheUnderscore", "DLM_1", ost::BEGIN, "DLM/BEGIN"},
                      TriggerCase{"KeyEndsAtTheFirstUnderscore", "DLM_1_2", ost::BEGIN, "DLM/BEGIN"},
                      TriggerCase{"LeadingUnderscoreGivesTheEmptyKey", "_OPEN", ost::BEGIN, "/BEGIN"},
                      TriggerCase{"UnknownActionTypeIsAKeyToo", "X_y", static_cast<ActionType>(7), "X/7"},
                      TriggerCase{"UnregisteredTypeRunsNothing", "DLM", ost::END, ""}),
    ost::test::CaseName());

TEST_F(ActionMapTest, CallbacksRunInOrderAndEmptyEntriesAreSkipped)
{
    actions.RegisterAction("CFG", ost::BEGIN, {mark("a"), std::function<void()>(), mark("b")});
    actions.TriggerAction("CFG_0", ost::BEGIN);
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ost::host::countLog("bad callable"), 1u);
}

TEST_F(ActionMapTest, TypeNamesInMessages)
{
    EXPECT_STREQ(ost::actionTypeName(ost::BEGIN), "BEGIN");
    EXPECT_STREQ(ost::actionTypeName(ost::END), "END");
    EXPECT_STREQ(ost::actionTypeName(ost::LEAFCB), "LEAFCB");
    EXPECT_STREQ(ost::actionTypeName(static_cast<ActionType>(3)), "Unknown");
    actions.RegisterAction("ROOT", static_cast<ActionType>(9), {});
    EXPECT_EQ(ost::host::countLog("(ROOT, Unknown) ok"), 1u);
}

TEST_F(ActionMapTest, NameIsStoredUnshortened)
{
    actions.RegisterAction("CFG_extra", ost::BEGIN, {mark("long")});
    actions.TriggerAction("CFG_extra", ost::BEGIN);  // looks up "CFG"
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(actions.mActions.count(ActionMap::Key("CFG_extra", ost::BEGIN)), 1u);
}

TEST(ActionMapInstance, OneRegistryPerProcess)
{
    EXPECT_EQ(&ActionMap::GetInstance(), &ActionMap::GetInstance());
}

}  // namespace
