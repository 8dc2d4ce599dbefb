#pragma once
// System probes and access to the shared runtime: user type, memory figures, CPU frequency, the
// microsecond wall clock, the task thread pool and the timer queue. Every function may be called
// from any thread and never throws.

#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "OrmThreadManager.h"
#include "TimerQueue.h"

namespace ost {

// True when "ro.logsystem.usertype" marks a commercial (end-user) device (1 or 6).
bool isCommercialUser();

// Wall-clock time of day in microseconds since the Unix epoch. A time stamp, not an interval
// clock: it jumps when the system time is set.
unsigned long getPerfTime();

// Fills the values of `items` (keys such as "MemFree:") from "/proc/meminfo"; keys not found, and
// keys whose value is negative (no reading), keep their values.
void GetMemSize(std::map<std::string, unsigned long>& items);

// The number after `key` in "/proc/meminfo" (kB); 0 when the key or the file is missing or the
// number is negative.
long GetMemSize(const std::string& key);

// Total memory in GiB, rounded up; read once per process.
int get_total_mem_GB();

// Available memory in MiB, truncated.
int get_Available_mem_MB();

// (available MiB, free MiB).
std::tuple<int, int> GetMemoryMb();

// The current scaling frequency of CPU 6 in kHz, 0 when it cannot be read or is negative.
int getCpuScaling_max_freq();

// The task thread pool, OrmThreadManager::GetInstance().
OrmThreadManager& GetThreadPool();

// The library's one timer queue (idle time-out 600 s). Empty once the process has begun to exit.
std::shared_ptr<TimeControl::TimerQueue> getTimeQueue();

}  // namespace ost
