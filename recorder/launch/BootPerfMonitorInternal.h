#pragma once
// Private helpers shared by the launch monitor's units (recording, actions, cost analysis, report
// job, statistics, telemetry). Not part of the library's interface.
#include "ostrec/BootPerfMonitor.h"

#include <chrono>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <sstream>
#include <cstdio>
#include <string>

#include "Threads.h"
#include "runtime/Readings.h"
#include "records/RecordBuckets.h"
#include "ThermalService.h"
#include "ostrec/PerfTime.h"
#include "ostrec/OrmThreadManager.h"
#include "Trace.h"

namespace ost {

// The trace slice of a stage (a composite point) or a library load, "ostrec <stage>" or
// "ostrec load <library>", begun on the calling thread when its begin is recorded; the stage's
// end ends it. The name is formatted only while the camera's trace tag is on.
inline void traceStageBegin(const std::string& child, ICheckPointType type)
{
    if ((type != COMPOSIT && type != FILECACHE_COMPOSIT) || !platform::cameraTraceEnabled()) {
        return;
    }
    char slice[128];
    (void)std::snprintf(slice, sizeof(slice), "ostrec %s%s", type == FILECACHE_COMPOSIT ? "load " : "",
                        child.c_str());
    platform::traceBegin(slice);
}
namespace bootmonitor {

constexpr int64_t kCommandWindowUs = 999999;            // a command counts only within one second
constexpr std::chrono::milliseconds kProbeWait{500};    // bound of the memory and frequency readings (monotonic clock)
constexpr unsigned long kScanPeriodSeconds = 86400;     // BOOT_MAX_SCAN_APP_REPORT
constexpr unsigned long kScanPeriodUs = kScanPeriodSeconds * 1000000UL;
constexpr size_t kMaxChunkLabelLength = 159;
inline constexpr const char* kShellFrameTempPath = "/sys/class/qp_thermal/temp/shell_frame/temp";

// The calling thread's id (gettid on the device).
inline uint64_t currentTid()
{
    return platform::threadId();
}

inline int64_t nowStamp()
{
    return static_cast<int64_t>(getPerfTime());
}

inline unsigned long elapsedMs(unsigned long start)
{
    return (getPerfTime() - start) / 1000;
}

template <class T>
inline std::string textOf(const T& value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

inline CheckPointPtr findPoint(const CheckPointMap& cont, const std::string& name)
{
    auto it = cont.find(name);
    return it == cont.end() ? nullptr : it->second;
}

// The process-wide thermal observer, looked up once and never released: report jobs still running
// while the process exits may read it.
inline std::shared_ptr<CameraHalThermal::ThermalEscapeObserver> thermalObserver()
{
    static const auto* const observer = new std::shared_ptr<CameraHalThermal::ThermalEscapeObserver>(
        CameraHalThermal::ThermalService::GetInstance()->GetThermalEscapeObserver("thermalLevel"));
    return *observer;
}

// The value of a reading that has answered within the bound, else 0.
inline int readingOrZero(std::future<int>& reading)
{
    return takeReading(reading, kProbeWait).value_or(0);
}

// A library name out of a load's point name: the text after the first known marker up to ".so".
inline std::string libraryName(const std::string& pointName)
{
    static const char* const markers[] = {"com.", "lib_", "lib64/", "lib"};
    size_t start = std::string::npos;
    for (const char* marker : markers) {
        const size_t pos = pointName.find(marker);
        if (pos != std::string::npos) {
            start = pos + std::strlen(marker);
            break;
        }
    }
    const size_t so = pointName.find(".so");
    if (start == std::string::npos || so == std::string::npos) {
        return pointName;
    }
    if (so < start) {
        return pointName.substr(start);
    }
    return pointName.substr(start, so - start);
}

// Whole milliseconds of a cost, saturated to the int range: a launch whose end stamp lies before its
// begin (wall clock set back) has an unsigned difference far beyond any int.
inline int wholeMs(float costMs)
{
    if (!(costMs < static_cast<float>(std::numeric_limits<int>::max()))) {
        return costMs > 0.0f ? std::numeric_limits<int>::max() : 0;
    }
    if (costMs <= static_cast<float>(std::numeric_limits<int>::min())) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(costMs);
}

constexpr int kUnusableCost = -1;

// Whole milliseconds from stamp `begin` to stamp `end`, or kUnusableCost when the difference is
// negative (the wall clock was set back in between) or reaches the int cap.
inline int usableCostMs(int64_t begin, int64_t end)
{
    if (end < begin) {
        return kUnusableCost;
    }
    const uint64_t ms = (static_cast<uint64_t>(end) - static_cast<uint64_t>(begin)) / 1000;
    return ms < static_cast<uint64_t>(std::numeric_limits<int>::max()) ? static_cast<int>(ms) : kUnusableCost;
}

}  // namespace bootmonitor

// Queues a job on the pool that runs only while the monitor is alive (the lease refuses it at exit).
template <class F>
void BootPerfMonitor::queueGuarded(F&& job)
{
    GetThreadPool().enqueue([lifetime = mLifetime, job = std::forward<F>(job)]() mutable {
        if (LifetimeGate::Pass pass = lifetime->enter()) {
            job();
        }
    });
}

}  // namespace ost
