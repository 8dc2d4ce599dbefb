// System probes: the user type, memory figures and the CPU frequency. The probes' file error
// carries no log tag.
#include "runtime/SystemProbes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "DevicePaths.h"
#include "Properties.h"
#include "ostrec/RecorderLog.h"

namespace ost {
namespace {

constexpr const char* kMemInfoPath = "/proc/meminfo";
constexpr const char* kCpuFreqPath = "/sys/devices/system/cpu/cpu6/cpufreq/scaling_cur_freq";
constexpr const char* kUserTypeProperty = "ro.logsystem.usertype";

// Leading decimal integer of `text` as atoi reads it, clamped to the int range instead of
// overflowing; 0 when the text does not start with a number.
int toInt(const char* text)
{
    errno = 0;
    const long value = std::strtol(text, nullptr, 10);
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

// A device reading (a size in kB, a frequency in kHz) from its text: the leading number as toInt
// reads it, empty when it is below zero. No size or frequency is negative, so such a text is a
// reading that failed.
std::optional<int> readingOf(const char* text)
{
    const int value = toInt(text);
    if (value < 0) {
        return std::nullopt;
    }
    return value;
}


}  // namespace

bool isCommercialUser()
{
    char value[PROPERTY_VALUE_MAX] = {};
    property_get(kUserTypeProperty, value, "0");
    value[PROPERTY_VALUE_MAX - 1] = '\0';
    const long userType = std::strtol(value, nullptr, 0);
    return userType == 1 || userType == 6;
}

long GetMemSize(const std::string& key)
{
    std::ifstream memInfo(platform::devicePath(kMemInfoPath));
    std::string token;
    while (memInfo >> token) {
        if (token == key) {
            std::string value;
            memInfo >> value;
            return readingOf(value.c_str()).value_or(0);
        }
    }
    return 0;
}

void GetMemSize(std::map<std::string, unsigned long>& items)
{
    if (items.empty()) {
        return;
    }
    std::ifstream memInfo(platform::devicePath(kMemInfoPath));
    const size_t wanted = items.size();
    size_t matched = 0;
    std::string token;
    while (matched < wanted && memInfo >> token) {
        auto item = items.find(token);
        if (item == items.end()) {
            continue;
        }
        std::string value;
        memInfo >> value;
        if (const std::optional<int> reading = readingOf(value.c_str())) {
            item->second = static_cast<unsigned long>(*reading);
        }
        ++matched;
    }
}

int get_total_mem_GB()
{
    static const int totalGB = static_cast<int>(
        std::ceil(static_cast<float>(GetMemSize("MemTotal:")) * (1.0f / 1048576.0f)));
    return totalGB;
}

int get_Available_mem_MB()
{
    return static_cast<int32_t>(GetMemSize("MemAvailable:")) / 1024;
}

std::tuple<int, int> GetMemoryMb()
{
    std::map<std::string, unsigned long> items = {{"MemAvailable:", 0}, {"MemFree:", 0}};
    GetMemSize(items);
    return std::make_tuple(static_cast<int>(items["MemAvailable:"] >> 10), static_cast<int>(items["MemFree:"] >> 10));
}

int getCpuScaling_max_freq()
{
    const std::string path = platform::devicePath(kCpuFreqPath);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        OST_LOGE_NOTAG("%s open fail!", path.c_str());
        return 0;
    }
    char buffer[32] = {};
    const ssize_t got = read(fd, buffer, sizeof(buffer) - 1);
    (void)lseek(fd, 0, SEEK_SET);
    close(fd);
    if (got <= 0) {
        return 0;
    }
    return readingOf(buffer).value_or(0);
}

}  // namespace ost
