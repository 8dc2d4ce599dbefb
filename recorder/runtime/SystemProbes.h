#pragma once
// System probes: user type, memory figures and CPU frequency. Every function may be called from
// any thread and never throws.

#include <map>
#include <string>
#include <tuple>

namespace ost {

// True when "ro.logsystem.usertype" marks a commercial (end-user) device (1 or 6).
bool isCommercialUser();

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

}  // namespace ost
