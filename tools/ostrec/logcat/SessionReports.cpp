// The lines of the library's start, of its statistics record, and of what it hands to the
// monitoring service: report sends and their answers, the autofocus note, the trace dump and the
// daily statistics.
#include "SessionRebuild.h"
#include "TextScan.h"

namespace ostrec::logcat {

using nlohmann::json;
using Match = SessionRebuild::Match;

namespace {

constexpr const char* kLaunchMonitor = "launch";
constexpr const char* kFrameDropMonitor = "frame drop";
constexpr int kMostPendingReports = 10;  // pending records that make a monitor send at once

}  // namespace

Match SessionRebuild::onStarted(const Context& c)
{
    if (!startsWith(c.body, "constructor ok, flag: ")) {
        return Match::NotMine;
    }
    mStartSeen = true;
    return Match::Used;
}

Match SessionRebuild::onConfigLoaded(const Context& c)
{
    TextScan scan(c.body);
    if (scan.literal("BootPerfProxy LoadBootConfig return :")) {
        int result = 0;
        int loaded = 0;
        if (!scan.integer(result) || !scan.literal(", ") || !scan.integer(loaded)) {
            return Match::Malformed;
        }
        mConfigLoaded = loaded != 0;
        return Match::Used;
    }
    if (endsWith(c.body, "BootPerfProxy configXMl NULL") || endsWith(c.body, "BootPerfProxy loadConfig failed")) {
        mConfigLoaded = mConfigLoaded.value_or(false);
        return Match::Used;
    }
    return Match::NotMine;
}

Match SessionRebuild::onRecordRestored(const Context& c)
{
    TextScan scan(c.body);
    if (!scan.literal("restoreData:")) {
        return Match::NotMine;
    }
    const std::string record = safeText(scan.takeRest());
    json& group = mRecord[groupOfRecord(record, Unit::Proxy)];
    if (!group.contains(record)) {
        group[record] = json::object();
    }
    return Match::Used;
}

// "entry" of the record's rewrite as a new period: every count back to 0.
Match SessionRebuild::onRecordReset(const Context& c)
{
    if (c.function != "addScanXml" || c.body != "entry") {
        return Match::NotMine;
    }
    for (const char* group : {"boot", "frame"}) {
        for (auto& record : mRecord[group].items()) {
            for (auto& bucket : record.value().items()) {
                bucket.value() = 0;
            }
        }
    }
    mPeriodStart = mDailyReportNow ? When{static_cast<int64_t>(*mDailyReportNow), 0, false} : c.when;
    mDailyReportNow.reset();
    return Match::Used;
}

// "xmlTime :1773396000000000, curr:1773478800000000, diff:82800, wait 3600 seconds ...".
Match SessionRebuild::onPeriodStart(const Context& c)
{
    TextScan scan(c.body);
    if (!scan.literal("xmlTime :")) {
        return Match::NotMine;
    }
    uint64_t start = 0;
    uint64_t now = 0;
    if (!scan.unsignedNumber(start) || !scan.literal(", curr:") || !scan.unsignedNumber(now)) {
        return Match::Malformed;
    }
    mPeriodStart = When{static_cast<int64_t>(start), 0, false};
    seeStamp(static_cast<int64_t>(now));
    return Match::Used;
}

// "scanRecordCon show :timestamp:1773451800000000,bootSize:5,,frameDropSize:4 appName:
// SYSTEM_CAMERA_FRONT (R_0_6,0)(R_10_12,0)... appName: MOVIE (MIN_3_MAX_4,0)...": the whole
// record as the daily report takes it.
Match SessionRebuild::onRecordShown(const Context& c)
{
    TextScan scan(c.body);
    if (!scan.literal("scanRecordCon show :timestamp:")) {
        return Match::NotMine;
    }
    int64_t timestamp = 0;
    uint64_t bootSize = 0;
    uint64_t frameSize = 0;
    if (!scan.signedNumber(timestamp) || !scan.literal(",bootSize:") || !scan.unsignedNumber(bootSize) ||
        !scan.literal(",,frameDropSize:") || !scan.unsignedNumber(frameSize) || !scan.character(' ')) {
        return Match::Malformed;
    }
    mPeriodStart = When{timestamp, 0, false};
    mDailyItems = json::array();
    uint64_t index = 0;
    std::string_view rest = scan.takeRest();
    bool complete = true;
    while (startsWith(rest, "appName: ")) {
        const std::size_t next = rest.find("appName: ", 9);
        const std::string_view item = rest.substr(0, next);
        rest = next == std::string_view::npos ? std::string_view() : rest.substr(next);
        TextScan record(item.substr(9));
        std::string_view name;
        if (!record.until(" ", name)) {
            complete = false;
            break;
        }
        const std::string recordName = safeText(name);
        const std::string group = index++ < bootSize ? "boot" : "frame";
        while (record.character('(')) {
            std::string_view bucket;
            int64_t count = 0;
            if (!record.until(",", bucket) || !record.signedNumber(count) || !record.character(')')) {
                complete = false;
                break;
            }
            this->count(group, recordName, safeText(bucket), count);
        }
        mDailyItems.push_back({{"name", safeText(item)}, {"cost", 0.0}});
    }
    return complete && index == bootSize + frameSize ? Match::Used : Match::Malformed;
}

// "currentT 1773559830000000, recordStartT:..., xmlRecord:...": the daily report's moment.
Match SessionRebuild::onDailyReportTime(const Context& c)
{
    TextScan scan(c.body);
    if (!scan.literal("currentT ")) {
        return Match::NotMine;
    }
    uint64_t now = 0;
    if (!scan.unsignedNumber(now)) {
        return Match::Malformed;
    }
    seeStamp(static_cast<int64_t>(now));
    mDailyReportNow = now;
    return Match::Used;
}

Match SessionRebuild::onDailyReportSent(const Context& c)
{
    if (c.body != "triggerScanMsgReport() send_telvo_event dfxScanMsg return") {
        return Match::NotMine;
    }
    json line = {{"appName", "SCAN_APP_REPORT_V5"},
                 {"actualCost", mDailyReportNow.value_or(0)},
                 {"firstFrameCost", 0},
                 {"cfgThreshold", ""},
                 {"scanCloseInfo", ""},
                 {"thermalLevel", 0},
                 {"startMemory", 0},
                 {"endMemory", 0},
                 {"cpuPerfScene", 0},
                 {"cameraScene", 0},
                 {"bootBeginTime", mPeriodStart ? mPeriodStart->stamp : 0},
                 {"items", mDailyItems.is_array() ? mDailyItems : json::array()}};
    mEvents.push_back({{"id", 30}, {"name", "daily statistics"}, {"payload", json::array({line})}});
    return Match::Used;
}

// "mAfBigdataNote appName:com.quenlar.camera, FocusTime:820, ambient_light:420, ZoomRatio:1.000000,
// vcm_code:0, distance:35".
Match SessionRebuild::onAutofocusNote(const Context& c)
{
    TextScan scan(c.body);
    if (!scan.literal("mAfBigdataNote appName:")) {
        return Match::NotMine;
    }
    std::string_view app;
    int focusTime = 0;
    int light = 0;
    double zoom = 0;
    int vcm = 0;
    int distance = 0;
    if (!scan.until(", FocusTime:", app) || !scan.integer(focusTime) || !scan.literal(", ambient_light:") ||
        !scan.integer(light) || !scan.literal(", ZoomRatio:") || !scan.decimal(zoom) || !scan.literal(", vcm_code:") ||
        !scan.integer(vcm) || !scan.literal(", distance:") || !scan.integer(distance)) {
        return Match::Malformed;
    }
    mNote = {{"FocusTime", focusTime}, {"distance", distance},  {"vcm_code", vcm},
             {"ambient_light", light}, {"ZoomRatio", zoom},     {"appName", safeText(app)}};
    return Match::Used;
}

Match SessionRebuild::onAutofocusNoteSent(const Context& c)
{
    if (c.body != "send_telvo_event about af_bigdata_note_t!") {
        return Match::NotMine;
    }
    json event = {{"id", 14}, {"name", "autofocus note"}};
    if (mNote.is_object()) {
        event["payload"] = mNote;
    }
    mEvents.push_back(std::move(event));
    return Match::Used;
}

Match SessionRebuild::onTraceDump(const Context& c)
{
    if (c.body != "send telvoTraceDump") {
        return Match::NotMine;
    }
    mEvents.push_back({{"id", 26}, {"name", "trace dump"}, {"payload", {{"moduleName", "BootPerfMonitor"}}}});
    return Match::Used;
}

// "timeOut call telvo,totalCnt(1)" (launches) and "timeOut call telvo:3" (frame drops): the
// pending records are offered to the service.
Match SessionRebuild::onSendOffered(const Context& c)
{
    TextScan scan(c.body);
    std::string_view caller;
    const char* monitor = nullptr;
    if (scan.until(" call telvo,totalCnt(", caller)) {
        monitor = kLaunchMonitor;
    } else if (scan.until(" call telvo:", caller)) {
        monitor = kFrameDropMonitor;
    } else {
        return Match::NotMine;
    }
    int records = 0;
    if (!scan.integer(records)) {
        return Match::Malformed;
    }
    if (mOpenSend[monitor]) {
        closeSend(monitor);
    }
    if (records > 0) {
        Send send;
        send.at = c.when;
        send.monitor = monitor;
        send.caller = safeText(caller);
        send.records = records;
        mOpenSend[monitor] = std::move(send);
    }
    return Match::Used;
}

Match SessionRebuild::onNothingToSend(const Context& c)
{
    if (c.body != "no item to be sent, skipped op" && c.body != "no frameDropTelvo item, skipped op") {
        return Match::NotMine;
    }
    return Match::Used;
}

// "send done,result:accept, ...", "send done,result:drop, ..." and "bad returnStatus:(S,V) ...":
// the service's answer.
Match SessionRebuild::onSendAnswer(const Context& c)
{
    TextScan scan(c.body);
    std::string monitor = c.unit == Unit::FrameDrop ? kFrameDropMonitor : kLaunchMonitor;
    std::string fate;
    std::optional<int> verdict;
    if (scan.literal("send done,result:accept")) {
        fate = "sent";
        verdict = 0;
        if (c.unit == Unit::Unknown && !mOpenSend[monitor] && mOpenSend[kFrameDropMonitor]) {
            monitor = kFrameDropMonitor;
        }
    } else if (scan.literal("send done,result:drop")) {
        fate = "refused";
        monitor = kLaunchMonitor;
    } else if (scan.literal("bad returnStatus:(")) {
        int status = 0;
        int value = 0;
        if (!scan.integer(status) || !scan.character(',') || !scan.integer(value)) {
            return Match::Malformed;
        }
        // The launch monitor writes (status, 0) for an answer that did not come, the frame-drop
        // monitor (0, verdict) for a refusal.
        const bool frameDrop = c.unit == Unit::FrameDrop || (c.unit == Unit::Unknown && status == 0);
        monitor = frameDrop ? kFrameDropMonitor : kLaunchMonitor;
        fate = frameDrop ? "refused" : "unanswered";
        if (frameDrop) {
            verdict = value;
        }
    } else {
        return Match::NotMine;
    }
    std::optional<Send>& send = mOpenSend[monitor];
    if (!send) {
        return Match::Used;  // offered before the log began
    }
    send->fate = fate;
    send->verdict = verdict;
    closeSend(monitor);
    return Match::Used;
}

// The report timer's line after a send: a frame-drop send without an answer line went unanswered.
Match SessionRebuild::onSendDone(const Context& c)
{
    TextScan scan(c.body);
    if (!scan.literal("packet hanled ok(") && !scan.literal("reset timer to trigger report later(")) {
        return Match::NotMine;
    }
    std::string monitor = c.unit == Unit::Launch ? kLaunchMonitor : kFrameDropMonitor;
    if (c.unit == Unit::Unknown && !mOpenSend[monitor]) {
        monitor = kLaunchMonitor;
    }
    if (mOpenSend[monitor]) {
        mOpenSend[monitor]->fate = "unanswered";
        closeSend(monitor);
    }
    return Match::Used;
}

void SessionRebuild::closeSend(const std::string& monitor)
{
    std::optional<Send>& open = mOpenSend[monitor];
    if (!open) {
        return;
    }
    Send send = std::move(*open);
    open.reset();
    if (send.fate.empty()) {
        send.fate = "unknown";
    }
    const bool launches = monitor == kLaunchMonitor;
    std::vector<json>& pending = launches ? mPendingLaunchLines : mPendingFrameItems;
    json event = {{"id", launches ? 25 : 27}, {"name", launches ? "launch reports" : "frame-drop reports"}};
    event["payload"] = json(pending);
    if (pending.size() < static_cast<std::size_t>(send.records)) {
        event["recordsNotInLog"] = static_cast<std::size_t>(send.records) - pending.size();
    }
    mEvents.push_back(std::move(event));
    std::string& lastFate = mLastFate[monitor];
    send.retry = lastFate == "refused";
    if (send.fate == "refused") {
        send.oldestDropped = send.records >= kMostPendingReports;
        if (send.oldestDropped && !pending.empty()) {
            pending.erase(pending.begin());
        }
    } else if (send.fate != "unknown") {
        pending.clear();
    }
    lastFate = send.fate;
    mSends.push_back(std::move(send));
}

}  // namespace ostrec::logcat
