#define OST_LOG_TAG "BootPerfMonitor"
// Launch cost analysis: where the time of a launch went (root choice, chunks, loads, labels).
#include "launch/BootPerfMonitorInternal.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

#include "records/PackageLists.h"
#include "ostrec/RecorderLog.h"

namespace ost {

using namespace bootmonitor;

// ---- text forms ----

namespace {
// The text form of an advanced node, appended to `text` (built without a stream: the launch's end
// writes it on the result thread).
void appendText(std::string& text, const AdvancedNode& node)
{
    if (node.mTimestampCon.empty()) {
        text += "emptyCon";
    } else {
        text += "StampSize:" + std::to_string(node.mTimestampCon.size()) + ",info: ";
        for (int64_t stamp : node.mTimestampCon) {
            text += std::to_string(stamp);
            text += ' ';
        }
    }
    text += node.weaveFlag.load() ? ",weaveFlag:1" : ",weaveFlag:0";
}
}  // namespace

std::ostream& operator<<(std::ostream& out, const AdvancedNode& node)
{
    std::string text;
    appendText(text, node);
    return out << text;
}

std::ostream& operator<<(std::ostream& out, const DlFileShow& show)
{
    return out << "MEM_REPORT;cost:" << show.cost << ";ValidSoCnt:" << show.ValidSoCnt
               << ";DroppedCnt:" << show.DroppedCnt << ";Tid:" << show.Tid;
}

// ---- AdvancedNode ----

bool AdvancedNode::CheckIfHasGoodCanditate(long defaultRootBegin, int minGapMs)
{
    if (mTimestampCon.empty()) {
        OST_LOGE("return as empty");
        return false;
    }
    const std::string before = textOf(*this);
    std::vector<int64_t> later;
    std::vector<int64_t> earlier;
    for (int64_t stamp : mTimestampCon) {
        (stamp > defaultRootBegin ? later : earlier).push_back(stamp);
    }
    std::sort(later.begin(), later.end());
    std::sort(earlier.begin(), earlier.end());

    std::optional<int64_t> candidate;
    for (int64_t stamp : earlier) {
        const int64_t gap = defaultRootBegin - stamp;
        if (gap <= kCommandWindowUs && gap / 1000 > minGapMs) {
            candidate = stamp;
            break;
        }
    }
    mTimestampCon.clear();
    if (candidate) {
        mTimestampCon.push_back(*candidate);
    }
    mTimestampCon.insert(mTimestampCon.end(), later.begin(), later.end());

    OST_LOGI("modify mTimestampCon before(%s), after(%s)(%d, %d), finalResult(%d) defaultRooTBegin(%ld)",
             before.c_str(), textOf(*this).c_str(), static_cast<int>(earlier.size()), static_cast<int>(later.size()),
             candidate ? 1 : 0, defaultRootBegin);
    return candidate.has_value();
}

// ---- ChunkNode ----

ChunkLabel ChunkNode::getLable(int index)
{
    const size_t count = points.size();
    std::string text = "DLM" + std::to_string(index) + ":" + std::to_string(count) + ";";
    if (count < 2) {
        OST_LOGI("%d bad checkPointSize return", index);
        return {"badcode", 0.0f, 0};
    }

    ChunkLabel result;
    std::vector<CheckPointPtr> loads;
    size_t d = 0;
    size_t e = 1;
    while (d < count && e < count) {
        CheckPointPtr beginParent = points[d]->getUpperParent().lock();
        CheckPointPtr endParent = points[e]->getUpperParent().lock();
        if (beginParent && beginParent == endParent) {
            beginParent->name = libraryName(points[d]->name);
            beginParent->cost = stampCostMs(stampOrZero(points[d]), stampOrZero(points[e]));
            loads.push_back(beginParent);
            result.cost += *beginParent->cost;
            result.soCnt += 1;
            d += 2;
            e += 2;
        } else {
            e += 1;
        }
    }

    std::stable_sort(loads.begin(), loads.end(), [](const CheckPointPtr& a, const CheckPointPtr& b) {
        if (a->cost.has_value() != b->cost.has_value()) {
            return a->cost.has_value();
        }
        return a->cost.has_value() && *a->cost > *b->cost;
    });

    if (text.size() <= kMaxChunkLabelLength) {
        size_t length = text.size();
        for (const CheckPointPtr& load : loads) {
            std::ostringstream fixed;
            fixed << std::fixed << std::setprecision(6) << load->cost.value_or(0.0f);
            length += load->name.size() + fixed.str().size() + 2;
            if (length > kMaxChunkLabelLength) {
                break;
            }
            text += load->name + ":" + textOf(load->cost.value_or(0.0f)) + ";";
        }
    }
    result.label = std::move(text);
    return result;
}

// ---- launch cost analysis ----

bool BootPerfMonitor::setRootChild()
{
    if (rootChildBegin && rootChildEnd) {
        OST_LOGE("return as rootChild has value");
        return false;
    }
    if (!initDone.load()) {
        OST_LOGE("return as init not done");
        return false;
    }
    if (resFrameIndex.load() == -1) {
        OST_LOGE("return as processresult is not done");
        return false;
    }
    const std::string app = appName();
    if (app.empty()) {
        OST_LOGE("return as mAppName unknown");
        return false;
    }
    const std::string defaultRootBegin = mFlush.load() ? "CFG0_begin" : "OPEN0_begin";
    CheckPointPtr defaultBegin = findPoint(checkPointCont, defaultRootBegin);
    if (!defaultBegin) {
        OST_LOGE("return as defaultRootBegin %s bad value", defaultRootBegin.c_str());
        return false;
    }
    const int64_t d = stampOrZero(defaultBegin);
    inScanBlackList = CheckAppInScanBlackList();

    if (inScanBlackList || ScanFlag.load() == 0 || qrScanNode.mTimestampCon.empty()) {
        rootChildBegin = defaultRootBegin;
        if (app != systemCameraPackage() || mFlush.load()) {
            preLaunchNode.mTimestampCon.clear();
            qrScanNode.mTimestampCon.clear();
        } else if (preLaunchNode.CheckIfHasGoodCanditate(static_cast<long>(d), 50)) {
            setBootMonitorPoint("ROOT", "COMMAND_PRELAUNCH", LEAF, LEFT, false);
            fillValueForAdvancedNode("COMMAND_PRELAUNCH0", static_cast<long>(preLaunchNode.mTimestampCon.front()));
            rootChildBegin = "COMMAND_PRELAUNCH0";
        } else {
            resetAllAdvancedNode();
        }
        rootChildEnd = "PROCESS" + std::to_string(mProcessEndIndex) + "_end";
    } else {
        errThresholdKind = 0;
        if (qrScanNode.CheckIfHasGoodCanditate(static_cast<long>(d), 10)) {
            setBootMonitorPoint("ROOT", "COMMAND_CAM_QR", LEAF, LEFT, false);
            fillValueForAdvancedNode("COMMAND_CAM_QR0", static_cast<long>(qrScanNode.mTimestampCon.front()));
            rootChildBegin = "COMMAND_CAM_QR0";
        } else {
            rootChildBegin = defaultRootBegin;
            resetAllAdvancedNode();
        }
        rootChildEnd = "SCANCLOSE0_end";
    }

    CheckPointPtr beginLeaf = findPoint(checkPointCont, *rootChildBegin);
    CheckPointPtr endLeaf = findPoint(checkPointCont, *rootChildEnd);
    if (beginLeaf) {
        checkPointCont["ROOT_begin"] = beginLeaf;
    }
    if (endLeaf) {
        checkPointCont["ROOT_end"] = endLeaf;
    }
    CheckPointPtr root = findPoint(checkPointCont, "ROOT");
    if (!root) {
        OST_LOGE("return as BOOT_ROOT bad value");
        return false;
    }
    if (beginLeaf) {
        root->add(beginLeaf, LEFT);
    }
    if (endLeaf) {
        root->add(endLeaf, RIGHT);
    }
    OST_LOGI("final decision begin:%s, end:%s, timestampCon(%d)(%s)(%d) ", rootChildBegin->c_str(),
             rootChildEnd->c_str(), ScanFlag.load(), showAdvancedNode().c_str(), inScanBlackList ? 1 : 0);
    return true;
}

void BootPerfMonitor::fillValueForAdvancedNode(const std::string& name, long value)
{
    CheckPointPtr point = findPoint(checkPointCont, name);
    if (!point) {
        OST_LOGE("keyword %s no exist", name.c_str());
        return;
    }
    OST_LOGI("%s refill value %ld", name.c_str(), value);
    point->value = static_cast<int64_t>(value);
}

void BootPerfMonitor::resetAllAdvancedNode()
{
    qrScanNode.mTimestampCon.clear();
    preLaunchNode.mTimestampCon.clear();
}

std::string BootPerfMonitor::showAdvancedNode()
{
    std::string text;
    appendText(text, qrScanNode);
    text += " ;";
    appendText(text, preLaunchNode);
    text += " ;";
    return text;
}

std::vector<BootPerfItem> BootPerfMonitor::getRootDetail(CheckPointMap& cont, DlFileShow& show, std::string tid)
{
    CheckPointPtr root = findPoint(cont, "ROOT");
    if (!root) {
        OST_LOGE("checkPointCont size: %d", 0);
        return {};
    }
    CheckPointList points = root->getAllLeafCheckPoint();
    for (const CheckPointPtr& stage : root->getAllCompositCheckPoint()) {
        CheckPointList stagePoints = stage->show();
        points.insert(points.end(), stagePoints.begin(), stagePoints.end());
    }
    sortByStampUnique(points);
    if (points.size() < 2) {
        OST_LOGE("checkPointCont size: %d", static_cast<int>(points.size()));
        return {};
    }

    // Runs of library-load leaves, keyed by the stamp of the point just before each run.
    std::map<int64_t, ChunkNode> chunks;
    int64_t key = 0;
    ChunkNode run;
    bool inRun = points.front()->GetCheckPointType() == FILECACHE_LEAF;
    if (inRun) {
        run.points.push_back(points.front());
    }
    for (size_t i = 1; i < points.size(); ++i) {
        const CheckPointPtr& previous = points[i - 1];
        const CheckPointPtr& current = points[i];
        if (previous->GetCheckPointType() != current->GetCheckPointType()) {
            if (previous->GetCheckPointType() == FILECACHE_LEAF) {
                chunks.emplace(key, run);
                run.points.clear();
                inRun = false;
            } else {
                key = stampOrZero(previous);
                run.points.assign(1, current);
                inRun = current->GetCheckPointType() == FILECACHE_LEAF;
            }
        } else if (inRun) {
            run.points.push_back(current);
        }
    }

    points.erase(std::remove_if(points.begin(), points.end(),
                                [](const CheckPointPtr& p) { return p->GetCheckPointType() == FILECACHE_LEAF; }),
                 points.end());
    if (points.size() < 2) {
        OST_LOGE("bad checkPointCont size: %d", static_cast<int>(points.size()));
        return {};
    }

    std::vector<BootPerfItem> items;
    for (size_t i = 1; i < points.size(); ++i) {
        const CheckPointPtr& a = points[i - 1];
        const CheckPointPtr& b = points[i];
        items.push_back({a->name + "->" + b->name, stampCostMs(stampOrZero(a), stampOrZero(b))});
        auto chunk = chunks.find(stampOrZero(a));
        if (chunk != chunks.end()) {
            ChunkLabel label = chunk->second.getLable(static_cast<int>(i));
            show.cost += label.cost;
            show.ValidSoCnt += label.soCnt;
            items.push_back({label.label, label.cost});
            OST_LOGI("MemoryLeafMap show :%s = %f, soCnt:%d", label.label.c_str(), static_cast<double>(label.cost),
                     label.soCnt);
        }
    }
    show.Tid = std::move(tid);
    const std::string showText = textOf(show);
    items.push_back({showText, show.cost});
    OST_LOGI("detailCostCon size: %d, PteDetail:%s", static_cast<int>(items.size()), showText.c_str());
    return items;
}

std::pair<int, int> BootPerfMonitor::showScanDetail(int& actualCost, int processEndIndex, CheckPointMap& cont)
{
    const std::string closeName = "SCANCLOSE0_end";
    const std::string endName = "PROCESS" + std::to_string(processEndIndex) + "_end";
    const std::string beginName = "ROOT_begin";
    CheckPointPtr close = findPoint(cont, closeName);
    CheckPointPtr end = findPoint(cont, endName);
    CheckPointPtr begin = findPoint(cont, beginName);
    const bool allExist = close && end && begin;
    const bool closeStamped = allExist && close->value.has_value();
    const bool endStamped = allExist && end->value.has_value();
    const bool beginStamped = allExist && begin->value.has_value();

    int firstFrameCost = 0;
    int closeCost = 0;
    if (closeStamped && endStamped && beginStamped) {
        firstFrameCost = usableCostMs(*begin->value, *end->value);
        closeCost = usableCostMs(*end->value, *close->value);
    }
    std::ostringstream out;
    out << "actualCost:" << actualCost << ",firstFrameCost:" << firstFrameCost << "ms, ProcessEnd->close:" << closeCost
        << "ms,  <" << (close ? 1 : 0) << ":" << (end ? 1 : 0) << ":" << (begin ? 1 : 0) << ":" << (closeStamped ? 1 : 0)
        << ":" << (endStamped ? 1 : 0) << ":" << (beginStamped ? 1 : 0) << "," << closeName << "," << endName << ","
        << beginName << ">";
    OST_LOGI("%s", out.str().c_str());
    return {firstFrameCost, closeCost};
}

std::string BootPerfMonitor::showDetailInfo(int& /*unused*/) { return detailText(detailCounts(), appName()); }

BootPerfMonitor::DetailCounts BootPerfMonitor::detailCounts()
{
    DetailCounts counts;
    counts.telvoCount = mTelvoCount.load();
    counts.thermalLevel = thermalLevel.load();
    counts.cpuPerfScene = CpuPerfScene.load();
    counts.scanFlag = ScanFlag.load();
    counts.cameraScene = CameraScene.load();
    counts.processEndIndex = mProcessEndIndex;
    return counts;
}

std::string BootPerfMonitor::detailText(const DetailCounts& counts, const std::string& app)
{
    // Built by appending: a string stream costs more to set up than the text costs to write.
    std::string text = "mTelvoSize:" + std::to_string(counts.telvoCount);
    text += ",AppName:" + app;
    text += ",thermalLevel:" + std::to_string(counts.thermalLevel);
    text += ",CpuPerfScene:" + std::to_string(counts.cpuPerfScene);
    text += ",ScanFlag:" + std::to_string(counts.scanFlag);
    text += ",CameraScene:" + std::to_string(counts.cameraScene);
    text += ",mProcessEndIndex:" + std::to_string(counts.processEndIndex);
    return text;
}

void BootPerfMonitor::showDebugInfo(std::string name)
{
    CheckPointPtr point = findPoint(checkPointCont, name);
    if (!point) {
        OST_LOGE("nothing, bad arg %s", name.c_str());
        return;
    }
    (void)point->show();
}

}  // namespace ost
