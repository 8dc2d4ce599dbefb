#pragma once
// Test controls of the host platform layer. Every control is thread-safe.
#include <chrono>
#include <cstdint>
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
};
std::vector<SentEvent> sentEvents();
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
