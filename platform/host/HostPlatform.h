#pragma once
// Test controls of the host platform layer. Every control is thread-safe.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DfxMonitorAgency.h"
#include "MediaServices.h"
#include "SyncManager.h"
#include "TelvoManager.h"

namespace ost::host {

void setDeviceRoot(const std::string& dir);
std::string deviceRoot();

void setWallClock(uint64_t micros);  // manual clock from now on; it stays put until set or advanced
void advanceWallClock(uint64_t micros);
void useRealWallClock();

// Driven clocks. From driveClocks(wall) on, the platform's monotonic clock (MonotonicClock.h) and
// its wall clock stand still until the calling thread, the driver, moves them; they then move
// together. The threads that wait through the platform (the library's pool and timer queue, the
// event framework's thread) and the driver run one at a time, each until it waits, in the order
// they were woken, so the same calls always run the same way. Drive the clocks while the library
// is idle (its pool built and waiting), from the thread that then makes the pipeline's calls; the
// driver must not wait for the library in real time (waitForIdle, waitForPendingJobs,
// waitForRecorderObserver) while they are driven. releaseClocks() (also resetAll(), and the end of
// the driver's thread) makes them real again, the monotonic clock going on from where it stood.
void driveClocks(uint64_t wallMicros);
void releaseClocks();
bool clocksDriven();
// Lets every thread that can run at this moment run until it waits.
void settleClocks();
// One moment at which driven time stopped because waits ended there.
struct ClockEvent {
    uint64_t wallMicros = 0;
    bool condition = false;  // a timed condition-variable wait (the library's timer queue)
    bool future = false;     // a bounded wait for a future (an answer, a reading)
    bool service = false;    // a service's delayed answer came
};
// Moves both clocks on by `micros` (or to `wallMicros`, if that is later): every wait whose end
// falls in between ends at its own moment, in order, and what it wakes runs (afterEach then sees
// the moment) before time moves on.
void advanceClocks(uint64_t micros, const std::function<void(const ClockEvent&)>& afterEach = nullptr);
void advanceClocksTo(uint64_t wallMicros, const std::function<void(const ClockEvent&)>& afterEach = nullptr);
// The next moment a wait would end, on the wall clock.
struct TimedWait {
    enum class Kind { Condition, Future, Service };
    uint64_t wallMicros = 0;
    Kind kind = Kind::Condition;
};
std::optional<TimedWait> nextTimedWait();

enum class Sink { Android, Diagnostic };
struct LogLine {
    Sink sink;
    int priority;       // Android priority; for the diagnostic sink the one its level tag stands for
    std::string tag;    // Android tag, empty when none; empty for the diagnostic sink
    std::string level;  // diagnostic level tag such as "[INFO   ]:"; empty for the Android sink
    std::string text;   // the whole formatted line, prefix included
};
std::vector<LogLine> logLines();
void clearLog();
size_t countLog(const std::string& fragment, Sink sink = Sink::Android);
void setLogEcho(bool on);
// Off: every line is dropped unformatted (nothing is kept, counted or echoed); on by default.
void setLogKept(bool on);

// The names of the threads the library started through the platform, in start order, since the
// process began (never cleared: threads are the process's, not a test's).
std::vector<std::string> startedThreads();

// The platform's trace: the camera tag (off by default) and the markers written while it is on.
struct TraceMarker {
    enum class Kind { Begin, End, Counter };
    Kind kind = Kind::Begin;
    std::string name;    // empty for an end
    int32_t value = 0;   // a counter's value
    std::string thread;  // the writing thread's name
    uint64_t at = 0;     // the wall clock, microseconds
};
void setCameraTracing(bool on);
std::vector<TraceMarker> traceMarkers();
void clearTraceMarkers();

void setProperty(const std::string& key, const std::string& value);
void clearProperty(const std::string& key);

enum class TelvoAnswer { Verdict, Late, NoFuture, Deferred };  // Late: the verdict after 200 ms
void setTelvoAnswer(TelvoAnswer answer, int verdict = 0);
std::vector<std::shared_ptr<TelvoEventBase>> telvoEvents();
std::vector<uint64_t> telvoEventTimes();  // the wall clock at each hand-over of telvoEvents(), in microseconds
std::vector<std::shared_ptr<TelvoEventBase>> telvoEventsFrom(size_t first);  // those after the first `first`
void clearTelvoEvents();
bool waitForTelvoEvents(size_t count, std::chrono::milliseconds timeout);

void setEventAgencyAvailable(bool on);
void setEventClientAvailable(bool on);
void setSubscribeResult(int result);
void setSendResult(int result);
void publishEvent(std::shared_ptr<Orm::IEvent> event);
void drainEvents();  // returns once every published event has been delivered
struct SentEvent {
    std::string client;
    std::shared_ptr<Orm::IEvent> event;
    uint64_t at = 0;  // the wall clock when it was sent, in microseconds
};
std::vector<SentEvent> sentEvents();
std::vector<SentEvent> sentEventsFrom(size_t first);
void clearSentEvents();
std::vector<std::string> eventClients();
std::vector<uint32_t> subscriptions(const std::string& client);

struct SyncCall {
    std::string op;  // "start", "stop", "clear"
    uint64_t key;
};
std::vector<SyncCall> syncCalls();
void clearSyncCalls();
void setStartSyncGivesFuture(bool on);
void completeSync(uint64_t key, VdrSyncCode code);

void setThermalObserverAvailable(bool on);
void setThermalLevel(int level);

std::optional<int64_t> lastClickDownTime();

KRV::WechatVideo::VideoAttr videoAttr();  // fields closeTime, firstFrameTime, shellFrameTemperature
void resetVideoAttr();
void setMediaReportServiceAvailable(bool on);
int videoAttrReports();

void resetAll();

}  // namespace ost::host
