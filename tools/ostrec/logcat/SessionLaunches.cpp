// The launch monitor's lines: a launch begun (init), its configuration, the job's judgement and
// verdict line, how it was counted, and the report line of a slow launch.
#include <algorithm>

#include "SessionRebuild.h"
#include "TextScan.h"

namespace ostrec::logcat {

using nlohmann::json;
using Match = SessionRebuild::Match;

namespace {

void addCamera(std::vector<int>& cameras, int camera)
{
    if (std::find(cameras.begin(), cameras.end(), camera) == cameras.end()) {
        cameras.push_back(camera);
    }
}

// "cost:335" inside a load summary such as "MEM_REPORT;cost:335;ValidSoCnt:3;...".
double summaryCost(std::string_view summary)
{
    const std::size_t at = summary.find("cost:");
    if (at == std::string_view::npos) {
        return 0;
    }
    TextScan scan(summary.substr(at + 5));
    double cost = 0;
    return scan.decimal(cost) ? cost : 0;
}

}  // namespace

Match SessionRebuild::onInitDone(const Context& c)
{
    if (!startsWith(c.body, "init done:")) {
        return Match::NotMine;
    }
    LaunchDraft draft;
    if (mFlushCamera) {
        draft.flushed = true;
        draft.cameras.push_back(*mFlushCamera);
        mFlushCamera.reset();
    }
    draft.commandStamp = mCommandStamp;
    mCommandStamp.reset();
    mDraft = std::move(draft);
    return Match::Used;
}

Match SessionRebuild::onConfigure(const Context& c)
{
    TextScan scan(c.body);
    if (!scan.literal("normal configure(cameraId:")) {
        return Match::NotMine;
    }
    int camera = 0;
    if (!scan.integer(camera)) {
        return Match::Malformed;
    }
    if (!mDraft) {
        mDraft = LaunchDraft{};
    }
    addCamera(mDraft->cameras, camera);
    return Match::Used;
}

Match SessionRebuild::onFlushConfigure(const Context& c)
{
    TextScan scan(c.body);
    if (!scan.literal("flush->configure,cameraId:")) {
        return Match::NotMine;
    }
    int camera = 0;
    if (!scan.integer(camera)) {
        return Match::Malformed;
    }
    mFlushCamera = camera;
    return Match::Used;
}

Match SessionRebuild::onReconfigure(const Context& c)
{
    if (c.body != "reconfigure happend, update index") {
        return Match::NotMine;
    }
    if (!mDraft) {
        mDraft = LaunchDraft{};
    }
    mDraft->reconfigured = true;
    return Match::Used;
}

// "meet true 12, mReConfigure:1, mFlush:0" (request) and "meet true 12, ReConfigure:1, mFlush:0"
// (result): the launch's flags as its end nears.
Match SessionRebuild::onConditionMet(const Context& c)
{
    TextScan scan(c.body);
    if (!scan.literal("meet true ")) {
        return Match::NotMine;
    }
    if (scan.literal("frame=0")) {
        return Match::Used;
    }
    int frame = 0;
    int reconfigured = 0;
    int flushed = 0;
    if (!scan.integer(frame) || !(scan.literal(", mReConfigure:") || scan.literal(", ReConfigure:")) ||
        !scan.integer(reconfigured) || !scan.literal(", mFlush:") || !scan.integer(flushed)) {
        return Match::Malformed;
    }
    if (!mDraft) {
        mDraft = LaunchDraft{};
    }
    mDraft->reconfigured = mDraft->reconfigured || reconfigured != 0;
    mDraft->flushed = mDraft->flushed || flushed != 0;
    return Match::Used;
}

// "CAM_QR_SCAN :1773478807850000, 0" and "PRE_LAUCH :1773519300700000, totalCnt:1": commands
// stamped as they arrive.
Match SessionRebuild::onCommandStamp(const Context& c)
{
    TextScan scan(c.body);
    if (!scan.literal("CAM_QR_SCAN :") && !scan.literal("PRE_LAUCH :")) {
        return Match::NotMine;
    }
    int64_t stamp = 0;
    if (!scan.signedNumber(stamp)) {
        return Match::Malformed;
    }
    seeStamp(stamp);
    mCommandStamp = stamp;
    return Match::Used;
}

Match SessionRebuild::onRootDecision(const Context& c)
{
    TextScan scan(c.body);
    if (!scan.literal("final decision begin:")) {
        return Match::NotMine;
    }
    std::string_view begin;
    std::string_view end;
    if (!scan.until(", end:", begin) || !scan.until(", timestampCon(", end)) {
        return Match::Malformed;
    }
    Judgement& judgement = mJudgements[c.tid];
    judgement.beginPoint = safeText(begin);
    judgement.endPoint = safeText(end);
    return Match::Used;
}

// "actualCost:2080,firstFrameCost:790ms, ProcessEnd->close:1290ms,  <1:1:1:1:1:1,SCANCLOSE0_end,
// PROCESS0_end,ROOT_begin>": a scan launch's cost split at the end of its first frame.
Match SessionRebuild::onScanDetail(const Context& c)
{
    TextScan scan(c.body);
    if (!scan.literal("actualCost:") || c.body.find(",firstFrameCost:") == std::string_view::npos) {
        return Match::NotMine;
    }
    int cost = 0;
    int firstFrame = 0;
    int close = 0;
    std::string_view flags;
    std::string_view closeName;
    std::string_view processEnd;
    if (!scan.integer(cost) || !scan.literal(",firstFrameCost:") || !scan.integer(firstFrame) ||
        !scan.literal("ms, ProcessEnd->close:") || !scan.integer(close) || !scan.literal("ms,  <") ||
        !scan.until(",", flags) || !scan.until(",", closeName) || !scan.until(",", processEnd)) {
        return Match::Malformed;
    }
    Judgement& judgement = mJudgements[c.tid];
    judgement.firstFrameCost = firstFrame;
    judgement.closeCost = close;
    judgement.processEnd = safeText(processEnd);
    return Match::Used;
}

Match SessionRebuild::onIncomplete(const Context& c)
{
    TextScan scan(c.body);
    if (!scan.literal("launch of ") || c.body.find(" incomplete: ") == std::string_view::npos) {
        return Match::NotMine;
    }
    std::string_view app;
    std::string_view missing;
    if (!scan.until(" incomplete: ", app) || !scan.untilLast(" missing", missing)) {
        return Match::Malformed;
    }
    mJudgements[c.tid].incomplete = safeText(missing);
    return Match::Used;
}

// The verdict line a launch's job writes:
// "caller:req12_res12(1773478803000000, 1773478804365000, 0), cfgValue:(900,0),
// actualCost:(1365,1365,0),detail:mTelvoSize:0,AppName:com.quenlar.camera,thermalLevel:-1,
// CpuPerfScene:-1,ScanFlag:0,CameraScene:2,mProcessEndIndex:1, setRootChildRes:1,
// AppInScanBlackList:(1), isFirstBoot(0, status:1)".
Match SessionRebuild::onLaunchJudged(const Context& c)
{
    TextScan scan(c.body);
    if (!scan.literal("caller:")) {
        return Match::NotMine;
    }
    mJobLaunch.erase(c.tid);  // the report lines that follow belong to this launch, if it reads
    Launch launch;
    std::string_view head;
    if (!scan.until("), cfgValue:(", head)) {
        return Match::Malformed;
    }
    const std::size_t open = head.rfind('(');
    if (open == std::string_view::npos) {
        return Match::Malformed;
    }
    TextScan stamps(head.substr(open + 1));
    int telvoCount = 0;
    int scanFlag = 0;
    int processEndIndex = 0;
    int rootChosen = 0;
    int blackListed = 0;
    int firstBoot = 0;
    std::string_view app;
    std::string_view firstBootDetail;
    const bool parsed =
        stamps.signedNumber(launch.begin) && stamps.literal(", ") && stamps.signedNumber(launch.end) &&
        stamps.literal(", ") && stamps.integer(launch.status) && scan.integer(launch.threshold) && scan.literal(",") &&
        scan.integer(launch.additionalThreshold) && scan.literal("), actualCost:(") && scan.integer(launch.cost) &&
        scan.literal(",") && scan.integer(launch.judgedCost) && scan.literal(",") && scan.integer(launch.scanCloseCost) &&
        scan.literal("),detail:mTelvoSize:") && scan.integer(telvoCount) && scan.literal(",AppName:") &&
        scan.until(",thermalLevel:", app) && scan.integer(launch.thermalLevel) && scan.literal(",CpuPerfScene:") &&
        scan.integer(launch.cpuPerfScene) && scan.literal(",ScanFlag:") && scan.integer(scanFlag) &&
        scan.literal(",CameraScene:") && scan.integer(launch.cameraScene) && scan.literal(",mProcessEndIndex:") &&
        scan.integer(processEndIndex) && scan.literal(", setRootChildRes:") && scan.integer(rootChosen) &&
        scan.literal(", AppInScanBlackList:(") && scan.integer(blackListed) && scan.literal("), isFirstBoot(") &&
        scan.integer(firstBoot) && scan.literal(", ") && scan.untilLast(")", firstBootDetail);
    if (!parsed) {
        return Match::Malformed;
    }
    // When the line's own time cannot place it, the launch ended at its end stamp.
    launch.at = c.when;
    launch.at.stamp = std::max(c.when.stamp, launch.end);
    launch.line = c.number;
    launch.trigger = safeText(head.substr(0, open));
    launch.app = safeText(app);
    launch.scan = scanFlag != 0;
    launch.rootChosen = rootChosen != 0;
    launch.inScanBlackList = blackListed != 0;
    launch.firstBoot = firstBoot != 0;
    launch.firstBootDetail = safeText(firstBootDetail);
    if (launch.status == 0 && launch.end > 0) {
        seeStamp(launch.end);
    }
    const auto judgement = mJudgements.find(c.tid);
    if (judgement != mJudgements.end()) {
        if (launch.rootChosen) {
            launch.beginPoint = judgement->second.beginPoint;
            launch.endPoint = judgement->second.endPoint;
        }
        launch.firstFrameCost = judgement->second.firstFrameCost;
        launch.processEnd = judgement->second.processEnd;
        launch.incomplete = judgement->second.incomplete;
        if (judgement->second.firstFrameCost && judgement->second.closeCost) {
            launch.stageCosts.push_back({"ROOT_begin->" + launch.processEnd, "stage",
                                         static_cast<double>(*judgement->second.firstFrameCost), ""});
            launch.stageCosts.push_back({launch.processEnd + "->" + launch.endPoint, "stage",
                                         static_cast<double>(*judgement->second.closeCost), ""});
        }
        mJudgements.erase(judgement);
    }
    if (mDraft) {
        launch.cameras = mDraft->cameras;
        launch.reconfigured = mDraft->reconfigured;
        launch.flushed = mDraft->flushed;
        mDraft.reset();
    }
    mJobLaunch[c.tid] = mLaunches.size();
    mLaunches.push_back(std::move(launch));
    return Match::Used;
}

Match SessionRebuild::onLaunchEndSkipped(const Context& c)
{
    TextScan scan(c.body);
    if (!scan.literal("pushJob2Queue skipped ")) {
        return Match::NotMine;
    }
    mSkippedEnds.push_back({c.when, safeText(scan.takeRest())});
    return Match::Used;
}

// "com.quenlar.camera, FIRST_BOOT, 380, 3, ok, R_0_6": counted in the record.
Match SessionRebuild::onLaunchCounted(const Context& c)
{
    if (c.function != "updateScanRecord") {
        return Match::NotMine;
    }
    TextScan scan(c.body);
    std::string_view app;
    std::string_view record;
    std::string_view written;
    int cost = 0;
    int count = 0;
    if (!scan.until(", ", app) || !scan.until(", ", record) || !scan.integer(cost) || !scan.literal(", ") ||
        !scan.integer(count) || !scan.literal(", ") || !scan.until(", ", written)) {
        return Match::NotMine;
    }
    const std::string bucket = safeText(scan.takeRest());
    const std::string recordName = safeText(record);
    this->count(groupOfRecord(recordName, Unit::Launch), recordName, bucket, count);
    const std::string appName = safeText(app);
    for (auto launch = mLaunches.rbegin(); launch != mLaunches.rend(); ++launch) {
        if (launch->app == appName && launch->statistics.is_null()) {
            launch->statistics = {{"counted", true}, {"record", recordName}, {"bucket", bucket}, {"written", written == "ok"}};
            break;
        }
    }
    return Match::Used;
}

// "com.tencent.mobileqq return as out of scope(795, 1)" and
// "update app:com.quenlar.camera, MODE_SWITCH, 265(FIRST_BOOT,...) failed".
Match SessionRebuild::onLaunchNotCounted(const Context& c)
{
    TextScan scan(c.body);
    std::string_view app;
    std::string reason;
    if (scan.literal("update app:")) {
        std::string_view record;
        if (!scan.until(", ", app) || !scan.until(", ", record)) {
            return Match::Malformed;
        }
        reason = "the record file holds no " + safeText(record) + " record";
    } else if (c.body.find(" return as out of scope(") != std::string_view::npos) {
        scan.until(" return as out of scope(", app);
        reason = "out of scope";
    } else {
        return Match::NotMine;
    }
    const std::string appName = safeText(app);
    for (auto launch = mLaunches.rbegin(); launch != mLaunches.rend(); ++launch) {
        if (launch->app == appName && launch->statistics.is_null()) {
            launch->statistics = {{"counted", false}, {"reason", reason}};
            break;
        }
    }
    return Match::Used;
}

Match SessionRebuild::onReportLineStarted(const Context& c)
{
    return startsWith(c.body, "calling count:") ? Match::Used : Match::NotMine;
}

// "MemoryLeafMap show :DLM3:4;libcamxfeature:180;libalgo_hdr:95; = 275.000000, soCnt:2": the
// libraries a stage of a slow launch loaded, with their costs.
Match SessionRebuild::onLibraryLoads(const Context& c)
{
    TextScan scan(c.body);
    if (!scan.literal("MemoryLeafMap show :")) {
        return Match::NotMine;
    }
    std::string_view label;
    double total = 0;
    if (!scan.untilLast(" = ", label) || !scan.decimal(total)) {
        return Match::Malformed;
    }
    Launch* launch = launchOnThread(c.tid);
    if (launch == nullptr) {
        return Match::Used;
    }
    const std::string within = safeText(label);
    launch->reportItems.push_back({{"name", within}, {"cost", total}});
    std::string_view rest = label;
    bool first = true;
    while (!rest.empty()) {
        const std::size_t end = rest.find(';');
        const std::string_view entry = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const std::size_t colon = entry.rfind(':');
        if (first || colon == std::string_view::npos) {
            first = false;  // "DLM3:4": the load chunk's place among the launch's points
            continue;
        }
        TextScan cost(entry.substr(colon + 1));
        double value = 0;
        if (cost.decimal(value)) {
            launch->stageCosts.push_back({safeText(entry.substr(0, colon)), "load", value, within});
        }
    }
    return Match::Used;
}

Match SessionRebuild::onLoadSummary(const Context& c)
{
    TextScan scan(c.body);
    if (!scan.literal("detailCostCon size: ")) {
        return Match::NotMine;
    }
    int items = 0;
    if (!scan.integer(items) || !scan.literal(", PteDetail:")) {
        return Match::Malformed;
    }
    if (Launch* launch = launchOnThread(c.tid)) {
        const std::string_view summary = scan.takeRest();
        launch->reportItems.push_back({{"name", safeText(summary)}, {"cost", summaryCost(summary)}});
        launch->reportItems.back()["of"] = items;
    }
    return Match::Used;
}

Match SessionRebuild::onReportThermal(const Context& c)
{
    TextScan scan(c.body);
    if (!scan.literal("get thermalLevel ok:")) {
        return Match::NotMine;
    }
    int level = 0;
    if (!scan.integer(level)) {
        return Match::Malformed;
    }
    if (Launch* launch = launchOnThread(c.tid)) {
        launch->reportThermal = level;
    }
    return Match::Used;
}

// "mTelvoMsg :1, startMemory:527638,endMemory:527638, mTimerStatus:1, mAppName:com.quenlar.camera,
// itemSize:12,myScanFlagValue:0,firstFrameCost:1365, firstframe2ScanClose:0,
// cfgThreshold:900(O2400000P2400000)": a slow launch's report line joins the pending ones.
Match SessionRebuild::onReportLineQueued(const Context& c)
{
    TextScan scan(c.body);
    if (!scan.literal("mTelvoMsg :")) {
        return Match::NotMine;
    }
    int pending = 0;
    int startMemory = 0;
    int endMemory = 0;
    int timer = 0;
    int items = 0;
    int scanFlag = 0;
    int64_t firstFrame = 0;
    int64_t toClose = 0;
    std::string_view app;
    if (!scan.integer(pending) || !scan.literal(", startMemory:") || !scan.integer(startMemory) ||
        !scan.literal(",endMemory:") || !scan.integer(endMemory) || !scan.literal(", mTimerStatus:") ||
        !scan.integer(timer) || !scan.literal(", mAppName:") || !scan.until(", itemSize:", app) ||
        !scan.integer(items) || !scan.literal(",myScanFlagValue:") || !scan.integer(scanFlag) ||
        !scan.literal(",firstFrameCost:") || !scan.signedNumber(firstFrame) || !scan.literal(", firstframe2ScanClose:") ||
        !scan.signedNumber(toClose) || !scan.literal(", cfgThreshold:")) {
        return Match::Malformed;
    }
    json line = {{"appName", safeText(app)},
                 {"actualCost", 0},
                 {"firstFrameCost", firstFrame},
                 {"cfgThreshold", safeText(scan.takeRest())},
                 {"scanCloseInfo", std::to_string(toClose) + "_0"},
                 {"thermalLevel", 0},
                 {"startMemory", startMemory},
                 {"endMemory", endMemory},
                 {"cpuPerfScene", 0},
                 {"cameraScene", 0},
                 {"bootBeginTime", 0},
                 {"items", json::array()},
                 {"itemCount", items}};
    if (const Launch* launch = launchOnThread(c.tid)) {
        line["actualCost"] = launch->cost;
        line["scanCloseInfo"] = std::to_string(toClose) + "_" + (launch->firstBoot ? "1" : "0");
        line["thermalLevel"] = launch->reportThermal.value_or(launch->thermalLevel);
        line["cpuPerfScene"] = launch->cpuPerfScene;
        line["cameraScene"] = launch->cameraScene;
        line["bootBeginTime"] = launch->begin;
        line["items"] = launch->reportItems;
    }
    mPendingLaunchLines.push_back(std::move(line));
    return Match::Used;
}

}  // namespace ostrec::logcat
