#include "SessionRebuild.h"

#include <algorithm>
#include <cstdlib>

#include "TextScan.h"

namespace ostrec::logcat {

using nlohmann::json;

namespace {

constexpr int64_t kMicrosPerSecond = 1000000;
constexpr int64_t kQuarterHour = 900 * kMicrosPerSecond;
// How far a stamp taken as its line was written may lie from the line's quarter hour.
constexpr int64_t kAnchorTolerance = 300 * kMicrosPerSecond;
// Stamps before this (2001) are no wall-clock stamps of the library.
constexpr int64_t kEarliestStamp = 1000000000LL * kMicrosPerSecond;
constexpr std::size_t kMostErrorKinds = 200;

int64_t roundToMultiple(int64_t value, int64_t step)
{
    const int64_t half = step / 2;
    return value >= 0 ? (value + half) / step * step : -((-value + half) / step * step);
}

// The functions whose lines the library writes while it loads.
bool isStartupFunction(std::string_view function)
{
    static constexpr std::string_view kFunctions[] = {"GetProductName", "GetOneCfgFile",  "loadConfig",
                                                      "LoadBootConfig", "loadItem",       "getPositiveIntFromAttribute",
                                                      "FrameDropMonitor", "RegisterAction"};
    return std::find(std::begin(kFunctions), std::end(kFunctions), function) != std::end(kFunctions);
}

// The lines between the one naming why nodes close and the last node's erasure.
bool isNodeCloseLine(std::string_view body)
{
    return startsWith(body, "=====") || startsWith(body, "erase Detector begin :") || startsWith(body, "enqueue ") ||
           endsWith(body, " everything ok, just return") || startsWith(body, "skip op") ||
           body.find(" callback working ") != std::string_view::npos || startsWith(body, "Rec PREVIEW_END_IND") ||
           startsWith(body, "video filter begin to stop filter") || startsWith(body, "mZoomStatus stable");
}

const char* unitName(Unit unit)
{
    switch (unit) {
    case Unit::Launch: return "BootPerfMonitor";
    case Unit::Proxy: return "BootPerfProxy";
    case Unit::FrameDrop: return "FrameDropMonitor";
    case Unit::Detector: return "IFrameDropDetector";
    case Unit::Unknown: break;
    }
    return "";
}

// The text with its numbers replaced by '#': lines that differ only in their numbers are one kind.
std::string kindOf(std::string_view text)
{
    std::string kind;
    kind.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] >= '0' && text[i] <= '9') {
            while (i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') {
                ++i;
            }
            kind += '#';
        } else {
            kind += text[i];
        }
    }
    return kind;
}

}  // namespace

// ---- SessionClock ----

void SessionClock::lineSeen(const LogcatLine& line)
{
    mCurrentTimed = false;
    if (line.clock == LineClock::None) {
        return;
    }
    if (mClock == LineClock::None) {
        mClock = line.clock;
        mYearGiven = line.yearGiven;
        if (mClock == LineClock::Epoch || (mClock == LineClock::WallUtc && mYearGiven)) {
            mOffsetKnown = true;
        }
    }
    if (line.clock == mClock) {
        mCurrentTimed = true;
        mCurrent = line.time;
    }
}

void SessionClock::anchor(int64_t stamp)
{
    if (mOffsetKnown || !mCurrentTimed || stamp < kEarliestStamp) {
        return;
    }
    const int64_t raw = stamp - mCurrent;
    if (mClock == LineClock::Monotonic) {
        mOffset = raw;
        mOffsetKnown = true;
        return;
    }
    const int64_t rounded = roundToMultiple(raw, kQuarterHour);
    if (std::llabs(raw - rounded) <= kAnchorTolerance) {
        mOffset = rounded;
        mOffsetKnown = true;
    }
}

When SessionClock::at(int64_t latestStamp) const { return {latestStamp, mCurrent, mCurrentTimed}; }

bool SessionClock::usable() const { return mOffsetKnown || mClock == LineClock::WallLocal || mClock == LineClock::WallUtc; }

int64_t SessionClock::resolve(const When& when) const
{
    return when.fromLine && usable() ? when.line + mOffset : when.stamp;
}

std::string SessionClock::describe() const
{
    const auto zone = [this] {
        // The offset holds the zone (and whole days, where the year was assumed): the zone is
        // what is left of a day, between -12 and +14 hours.
        const int64_t minutes = -mOffset / (60 * kMicrosPerSecond);
        int64_t east = ((minutes % 1440) + 1440) % 1440;
        if (east > 14 * 60) {
            east -= 1440;
        }
        if (east == 0) {
            return std::string("UTC");
        }
        const int64_t magnitude = std::llabs(east);
        return "UTC" + std::string(east > 0 ? "+" : "-") + std::to_string(magnitude / 60) + ":" +
               (magnitude % 60 < 10 ? "0" : "") + std::to_string(magnitude % 60);
    };
    switch (mClock) {
    case LineClock::None:
        return "the log's lines carry no time: events are placed at the library's own stamps";
    case LineClock::Epoch:
        return "the lines' times are seconds since 1970";
    case LineClock::WallUtc:
        return mYearGiven ? "the lines' times carry their zone"
                          : (mOffsetKnown ? "the lines' times carry their zone; the year was set by the library's stamps"
                                          : "the lines' times carry their zone but no year: the year is assumed");
    case LineClock::WallLocal:
        return mOffsetKnown ? "the lines' local times were set by the library's stamps (" + zone() + ")"
                            : "the lines' local times name no zone and no stamp of the library sets it: taken as UTC "
                              "(of this year, where the dates name none)";
    case LineClock::Monotonic:
        return mOffsetKnown ? "the lines' times count from the device's start; the library's stamps set the clock"
                            : "the lines' times count from the device's start and no stamp of the library sets the "
                              "clock: events are placed at the library's own stamps";
    }
    return "";
}

// ---- SessionRebuild ----

SessionRebuild::SessionRebuild(int index, int32_t pid, bool keepLog) : mIndex(index), mPid(pid), mKeepLog(keepLog) {}

bool SessionRebuild::hasActivity() const
{
    return !mLaunches.empty() || !mNodes.empty() || !mSends.empty() || !mEvents.empty() || mDraft.has_value() ||
           !mSkippedEnds.empty();
}

bool SessionRebuild::restartsWith(const LibraryMessage& message) const
{
    return isStartupFunction(message.function) && hasActivity();
}

const std::vector<SessionRebuild::Handler>& SessionRebuild::handlersOf(Unit unit)
{
    using S = SessionRebuild;
    static const std::vector<Handler> launch = {
        &S::onInitDone,          &S::onConfigure,        &S::onFlushConfigure,    &S::onReconfigure,
        &S::onConditionMet,      &S::onCommandStamp,     &S::onRootDecision,      &S::onScanDetail,
        &S::onIncomplete,        &S::onLaunchJudged,     &S::onLaunchEndSkipped,  &S::onReportLineStarted,
        &S::onLibraryLoads,      &S::onLoadSummary,      &S::onReportThermal,     &S::onReportLineQueued,
        &S::onAutofocusNote,     &S::onAutofocusNoteSent, &S::onTraceDump,        &S::onSendOffered,
        &S::onNothingToSend,     &S::onSendAnswer,       &S::onSendDone,          &S::onPeriodStart,
        &S::onRecordShown,       &S::onDailyReportTime,  &S::onDailyReportSent,   &S::onLaunchNotCounted,
        &S::onLaunchCounted};
    static const std::vector<Handler> frameDrop = {
        &S::onStarted,        &S::onNodeCreated,   &S::onJpegBound,      &S::onNodeCloser,
        &S::onNodeErased,     &S::onGap,           &S::onGapNotFiled,    &S::onNodeCollected,
        &S::onNodeWithoutDrops, &S::onFrameItemQueued, &S::onSendOffered, &S::onNothingToSend,
        &S::onSendAnswer,     &S::onSendDone,      &S::onNodeNotCounted, &S::onNodeCounted};
    static const std::vector<Handler> proxy = {&S::onConfigLoaded, &S::onRecordRestored, &S::onRecordReset};
    static const std::vector<Handler> none;
    static const std::vector<Handler> any = [] {
        std::vector<Handler> all = launch;
        all.insert(all.end(), frameDrop.begin(), frameDrop.end());
        all.insert(all.end(), proxy.begin(), proxy.end());
        return all;
    }();
    switch (unit) {
    case Unit::Launch: return launch;
    case Unit::FrameDrop: return frameDrop;
    case Unit::Proxy: return proxy;
    case Unit::Detector: return none;
    case Unit::Unknown: break;
    }
    return any;
}

SessionRebuild::Outcome SessionRebuild::take(const SessionLine& line)
{
    const LogcatLine& header = *line.header;
    mClock.lineSeen(header);
    if (mFirstLine == 0) {
        mFirstLine = line.number;
    }
    mLastLine = line.number;
    if (isStartupFunction(line.message.function)) {
        mStartSeen = true;
    }
    const Context context{line.message.body, line.message.function, line.message.unit, header.tid,
                          mClock.at(mLatestStamp), line.number};
    if (line.message.unit == Unit::FrameDrop && !isNodeCloseLine(context.body)) {
        mCloser.erase(header.tid);  // what closed the thread's last nodes is done
    }
    if (header.priority == 'W' || header.priority == 'E' || header.priority == 'F') {
        noteError(line, context, header.priority);
    }
    if (mKeepLog) {
        mLog.push_back({{"sink", "android"},
                        {"priority", std::string(1, header.priority == 0 ? '?' : header.priority)},
                        {"tag", safeText(header.tag)},
                        {"level", ""},
                        {"text", safeText(header.message)}});
    }
    for (Handler handler : handlersOf(line.message.unit)) {
        const Match match = (this->*handler)(context);
        if (match == Match::Used) {
            ++mUsed;
            return Outcome::Used;
        }
        if (match == Match::Malformed) {
            ++mMalformed;
            return Outcome::Malformed;
        }
    }
    return Outcome::Unused;
}

void SessionRebuild::finish()
{
    for (auto& [monitor, send] : mOpenSend) {
        if (send) {
            closeSend(monitor);
        }
    }
}

void SessionRebuild::noteError(const SessionLine& line, const Context& c, char priority)
{
    const std::string kind = std::string(1, priority) + " " + kindOf(c.body);
    auto found = mErrors.find(kind);
    if (found == mErrors.end()) {
        if (mErrors.size() >= kMostErrorKinds) {
            ++mErrorsBeyondKinds;
            return;
        }
        ErrorKind error;
        error.priority = priority;
        error.unit = unitName(line.message.unit);
        error.function = safeText(line.message.function);
        error.example = safeText(c.body);
        error.first = c.when;
        found = mErrors.emplace(kind, std::move(error)).first;
    }
    ++found->second.count;
    found->second.last = c.when;
}

void SessionRebuild::seeStamp(int64_t stamp)
{
    if (stamp >= kEarliestStamp && stamp > mLatestStamp) {
        mLatestStamp = stamp;
    }
    mClock.anchor(stamp);
}

SessionRebuild::Launch* SessionRebuild::launchOnThread(int32_t tid)
{
    const auto found = mJobLaunch.find(tid);
    return found == mJobLaunch.end() || found->second >= mLaunches.size() ? nullptr : &mLaunches[found->second];
}

SessionRebuild::Node* SessionRebuild::nodeOf(uint64_t key)
{
    const auto found = mNodeByKey.find(key);
    return found == mNodeByKey.end() ? nullptr : &mNodes[found->second];
}

std::string SessionRebuild::groupOfRecord(const std::string& record, Unit unit) const
{
    for (const char* group : {"boot", "frame"}) {
        if (mRecord[group].contains(record)) {
            return group;
        }
    }
    static constexpr std::string_view kFrameRecords[] = {"VIDEO", "MOVIE", "ZOOM", "OTHER"};
    const bool frame = std::find(std::begin(kFrameRecords), std::end(kFrameRecords), record) != std::end(kFrameRecords);
    return frame || unit == Unit::FrameDrop ? "frame" : "boot";
}

void SessionRebuild::count(const std::string& group, const std::string& record, const std::string& bucket, int64_t value)
{
    mRecord[group][record][bucket] = value;
}

}  // namespace ostrec::logcat
