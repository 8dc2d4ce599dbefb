// Checkpoint tree: time costs, linking, ordering of a stage's points.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ostrec/CheckPoint.h"
#include "HostPlatform.h"
#include "PlatformLog.h"

namespace ost {
namespace {

std::shared_ptr<ICheckPoint> leaf(const std::string& name, std::optional<int64_t> stamp = std::nullopt)
{
    auto point = std::make_shared<LeafCheckPoint>(name);
    point->value = stamp;
    return point;
}

std::shared_ptr<ICheckPoint> stage(const std::string& name, std::optional<int64_t> begin, std::optional<int64_t> end)
{
    std::shared_ptr<ICheckPoint> composite = std::make_shared<CompositCheckPoint>(name);
    std::shared_ptr<ICheckPoint> first = leaf(name + "_begin", begin);
    std::shared_ptr<ICheckPoint> last = leaf(name + "_end", end);
    composite->add(first, LEFT);
    composite->add(last, RIGHT);
    return composite;
}

class CheckPointTest : public ::testing::Test {
protected:
    void SetUp() override { host::resetAll(); }
};

TEST_F(CheckPointTest, TimeCostStatusFollowsWhichLeavesAreLinkedAndStamped)
{
    struct Case {
        bool linkLeft;
        bool linkRight;
        std::optional<int64_t> begin;
        std::optional<int64_t> end;
        int status;
        float cost;
        int64_t reportedBegin;
        int64_t reportedEnd;
    };
    const Case cases[] = {
        {true, true, 1000000, 1250500, 0, 250.5f, 1000000, 1250500},
        {true, true, 1000000, std::nullopt, 1, 0.0f, 1000000, 0},
        {false, false, 1000000, 2000000, 2, 0.0f, 0, 0},
        {true, false, 1000000, 2000000, 3, 0.0f, 1000000, 0},
        {false, true, 1000000, 2000000, 4, 0.0f, 0, 2000000},
    };
    for (const Case& c : cases) {
        CompositCheckPoint composite("S0");
        std::shared_ptr<ICheckPoint> begin = leaf("S0_begin", c.begin);
        std::shared_ptr<ICheckPoint> end = leaf("S0_end", c.end);
        composite.add(begin, c.linkLeft ? LEFT : MIDDLE);
        composite.add(end, c.linkRight ? RIGHT : MIDDLE);
        const TimeCost cost = composite.getTimeCost();
        EXPECT_EQ(cost.status, c.status);
        EXPECT_FLOAT_EQ(cost.cost, c.cost);
        EXPECT_EQ(cost.begin, c.reportedBegin);
        EXPECT_EQ(cost.end, c.reportedEnd);
    }
    EXPECT_EQ(LeafCheckPoint("x").getTimeCost().status, 0);
}

TEST_F(CheckPointTest, UnlinkedStageHasNoFirstLevel)
{
    std::shared_ptr<ICheckPoint> composite = stage("CFG0", 10, 20);
    composite->left.reset();
    composite->right.reset();
    EXPECT_EQ(composite->getTimeCost().status, 2);
    EXPECT_TRUE(composite->getFirstLevelCheckPoint().empty());
    EXPECT_EQ(host::countLog("CompositCheckPoint left bad one:CFG0", host::Sink::Android), 1u);
}

// Each error line of the checkpoint classes: Android log only, error priority, no tag, and the
// short prefix "function<line>: " directly followed by the message.
TEST_F(CheckPointTest, ErrorLinesAreUntaggedAndPrefixedByFunctionAndLineOnly)
{
    struct Case {
        const char* function;
        std::string body;
        std::function<void()> trigger;
    };
    std::shared_ptr<ICheckPoint> noBegin = stage("A0", std::nullopt, 20);
    std::shared_ptr<ICheckPoint> noEnd = stage("B0", 10, std::nullopt);
    std::shared_ptr<ICheckPoint> noRight = std::make_shared<CompositCheckPoint>("R0");
    std::shared_ptr<ICheckPoint> child = leaf("x", 1);
    noRight->add(child, MIDDLE);
    const Case cases[] = {
        {"getFirstLevelCheckPoint", "CompositCheckPoint left bad one:A0", [&] { (void)noBegin->getFirstLevelCheckPoint(); }},
        {"getFirstLevelCheckPoint", "CompositCheckPoint right bad one:B0", [&] { (void)noEnd->getFirstLevelCheckPoint(); }},
        {"show", "CompositCheckPoint show(),size:1, rightfirst nullptr", [&] { (void)noRight->show(); }},
    };
    for (const Case& c : cases) {
        host::clearLog();
        c.trigger();
        const std::vector<host::LogLine> lines = host::logLines();
        ASSERT_EQ(lines.size(), 1u) << c.body;
        const host::LogLine& line = lines[0];
        EXPECT_EQ(line.sink, host::Sink::Android) << c.body;
        EXPECT_EQ(line.priority, ANDROID_LOG_ERROR) << c.body;
        EXPECT_TRUE(line.tag.empty()) << c.body;
        const std::string prefix = std::string(c.function) + "<";
        ASSERT_EQ(line.text.rfind(prefix, 0), 0u) << line.text;
        const size_t close = line.text.find(">: ");
        ASSERT_NE(close, std::string::npos) << line.text;
        const std::string number = line.text.substr(prefix.size(), close - prefix.size());
        EXPECT_FALSE(number.empty());
        EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << line.text;
        EXPECT_EQ(line.text.substr(close + 3), c.body) << line.text;
    }
}

// A link that would close a cycle is refused with a line, whatever the direction; the nodes of
// a refused link are freed with the tree (no shared-pointer cycle).
TEST_F(CheckPointTest, ChildThatIsAnAncestorOrItselfIsRefused)
{
    struct Case {
        const char* name;
        int parentDepth;  // the parent: 0 the root, 1 its stage, 2 the stage's sub-stage
        int childDepth;   // the child: an ancestor of the parent, or the parent itself
    };
    const Case cases[] = {{"root under its stage", 1, 0}, {"root under its sub-stage", 2, 0},
                          {"stage under its sub-stage", 2, 1}, {"stage under itself", 1, 1},
                          {"root under itself", 0, 0}};
    for (const Case& c : cases) {
        for (ICheckPointDirec direc : {LEFT, MIDDLE, RIGHT}) {
            host::clearLog();
            std::weak_ptr<ICheckPoint> watched;
            {
                std::shared_ptr<ICheckPoint> chain[] = {stage("ROOT0", 1, 9), stage("CFG0", 2, 8), stage("DLM0", 3, 7)};
                chain[0]->add(chain[1], MIDDLE);
                chain[1]->add(chain[2], MIDDLE);
                watched = chain[2];
                auto& parent = static_cast<CompositCheckPoint&>(*chain[c.parentDepth]);
                const size_t before = parent.children.size();
                const std::shared_ptr<ICheckPoint> left = parent.left;
                const std::shared_ptr<ICheckPoint> right = parent.right;
                parent.add(chain[c.childDepth], direc);
                EXPECT_EQ(parent.children.size(), before) << c.name;
                EXPECT_EQ(parent.left, left) << c.name;
                EXPECT_EQ(parent.right, right) << c.name;
                EXPECT_EQ(host::countLog("CompositCheckPoint " + parent.name + " refuses child " +
                                             chain[c.childDepth]->name + ": it is this stage or one of its ancestors",
                                         host::Sink::Android),
                          1u)
                    << c.name;
            }
            EXPECT_TRUE(watched.expired()) << c.name << ": the tree outlived its last owner";
        }
    }
}

TEST_F(CheckPointTest, SharedNodesThatMakeNoCycleAreStillLinked)
{
    // The same leaf under two stages, and a stage under two parents, is a graph without a cycle.
    std::shared_ptr<ICheckPoint> root = stage("ROOT0", 1, 9);
    std::shared_ptr<ICheckPoint> cfg = stage("CFG0", 2, 4);
    std::shared_ptr<ICheckPoint> process = stage("PROCESS0", 5, 8);
    std::shared_ptr<ICheckPoint> shared = leaf("X", 3);
    root->add(cfg, MIDDLE);
    root->add(process, MIDDLE);
    cfg->add(shared, MIDDLE);
    process->add(shared, MIDDLE);
    process->add(cfg, MIDDLE);
    EXPECT_EQ(static_cast<CompositCheckPoint&>(*process).children.size(), 4u);
    EXPECT_EQ(host::countLog("refuses child"), 0u);
    EXPECT_TRUE(subtreeContains(root, shared.get()));
    EXPECT_FALSE(subtreeContains(cfg, process.get()));
}

TEST_F(CheckPointTest, RepeatedAddKeepsTheFirstLinks)
{
    CompositCheckPoint composite("ROOT0");
    std::shared_ptr<ICheckPoint> child = leaf("A", 5);
    std::shared_ptr<ICheckPoint> other = leaf("B", 6);
    composite.add(child, MIDDLE);
    composite.add(child, RIGHT);
    EXPECT_EQ(composite.children.size(), 1u);
    EXPECT_EQ(composite.right, nullptr);
    composite.add(other, RIGHT);
    EXPECT_EQ(composite.right, other);
}

TEST_F(CheckPointTest, ShowLeavesOutStagesEndingAfterTheRootEndAndListsSharedLeavesOnce)
{
    std::shared_ptr<ICheckPoint> root = std::make_shared<CompositCheckPoint>("ROOT0");
    std::shared_ptr<ICheckPoint> open = stage("OPEN0", 100, 200);
    std::shared_ptr<ICheckPoint> late = stage("LATE0", 300, 900);
    std::shared_ptr<ICheckPoint> rootEnd = leaf("END", 500);
    root->add(open, MIDDLE);
    root->add(late, MIDDLE);
    root->add(open->left, LEFT);  // the same leaf directly and through OPEN0
    root->add(rootEnd, RIGHT);

    const CheckPointList shown = root->show();
    std::vector<std::string> names;
    for (const CheckPointPtr& point : shown) {
        names.push_back(point->name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"OPEN0_begin", "OPEN0_end", "END"}));
}

TEST_F(CheckPointTest, ShowWithoutEndLeafIsEmpty)
{
    CompositCheckPoint root("ROOT0");
    std::shared_ptr<ICheckPoint> open = stage("OPEN0", 1, 2);
    root.add(open, MIDDLE);
    EXPECT_TRUE(root.show().empty());
    EXPECT_EQ(host::countLog("CompositCheckPoint show(),size:1, rightfirst nullptr"), 1u);
    EXPECT_TRUE(CompositCheckPoint("empty").show().empty());
}

TEST_F(CheckPointTest, AllCompositesAreSortedByBeginAndSkipUnfinishedStages)
{
    CompositCheckPoint root("ROOT0");
    std::shared_ptr<ICheckPoint> second = stage("B0", 300, 400);
    std::shared_ptr<ICheckPoint> first = stage("A0", 100, 200);
    std::shared_ptr<ICheckPoint> open = stage("C0", 50, std::nullopt);
    std::shared_ptr<ICheckPoint> single = leaf("L", 10);
    root.add(second, MIDDLE);
    root.add(first, MIDDLE);
    root.add(open, MIDDLE);
    root.add(single, MIDDLE);

    const CheckPointList composites = root.getAllCompositCheckPoint();
    ASSERT_EQ(composites.size(), 2u);
    EXPECT_EQ(composites[0]->name, "A0");
    EXPECT_EQ(composites[1]->name, "B0");
    EXPECT_EQ(host::countLog("CompositCheckPoint right bad one:C0"), 1u);

    const CheckPointList leaves = root.getAllLeafCheckPoint();
    ASSERT_EQ(leaves.size(), 1u);
    EXPECT_EQ(leaves[0]->name, "L");
}

TEST_F(CheckPointTest, TypesAndParentLinks)
{
    auto fileStage = std::make_shared<FileCacheCompositPoint>("F0");
    auto fileLeaf = std::make_shared<FileCacheLeafPoint>("F0_begin");
    EXPECT_EQ(fileStage->GetCheckPointType(), FILECACHE_COMPOSIT);
    EXPECT_EQ(fileLeaf->GetCheckPointType(), FILECACHE_LEAF);
    EXPECT_EQ(CompositCheckPoint("c").GetCheckPointType(), COMPOSIT);
    EXPECT_EQ(LeafCheckPoint("l").GetCheckPointType(), LEAF);
    EXPECT_FALSE(fileStage->isLeaf());
    EXPECT_TRUE(fileLeaf->isLeaf());

    fileLeaf->setUpperParent(fileStage);
    EXPECT_EQ(fileLeaf->getUpperParent().lock(), fileStage);
    ASSERT_EQ(fileLeaf->getFirstLevelCheckPoint().size(), 1u);
    EXPECT_EQ(fileLeaf->getFirstLevelCheckPoint()[0].get(), fileLeaf.get());
}

}  // namespace
}  // namespace ost
