// System probes and the shared runtime objects. The probes' file error carries no log tag.
#include "utils.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "DevicePaths.h"
#include "Properties.h"
#include "RecorderLog.h"
#include "ThreadAnnotations.h"
#include "WallClock.h"

namespace ost {
namespace {

constexpr const char* kMemInfoPath = "/proc/meminfo";
constexpr const char* kCpuFreqPath = "/sys/devices/system/cpu/cpu6/cpufreq/scaling_cur_freq";
constexpr const char* kUserTypeProperty = "ro.logsystem.usertype";
constexpr std::chrono::seconds kTimeQueueIdleTimeout{600};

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

// The shared timer queue lives in a function-local static of getTimeQueue(). When the process
// exits, the holder shuts the queue down (joining its worker) before the pool it queues expiries
// on is destroyed, and later callers get no queue. Both variables are constant-initialised, so
// they stay usable until the very end of the process.
std::mutex gTimeQueueMutex;
bool gTimeQueueGone GUARDED_BY(gTimeQueueMutex) = false;  // set when the holder has been destroyed

struct TimeQueueHolder {
    TimeQueueHolder()
    {
        // Built first, so destroyed after this holder: the queue's worker never outlives the pool.
        (void)OrmThreadManager::GetInstance();
        queue = std::make_shared<TimeControl::TimerQueue>(
            std::chrono::duration_cast<std::chrono::milliseconds>(kTimeQueueIdleTimeout));
    }

    ~TimeQueueHolder()
    {
        std::shared_ptr<TimeControl::TimerQueue> last;
        {
            std::lock_guard<std::mutex> lock(gTimeQueueMutex);
            gTimeQueueGone = true;
            last = std::move(queue);
        }
        if (last) {
            last->shutdown();
        }
    }

    std::shared_ptr<TimeControl::TimerQueue> queue GUARDED_BY(gTimeQueueMutex);
};

}  // namespace

bool isCommercialUser()
{
    char value[PROPERTY_VALUE_MAX] = {};
    property_get(kUserTypeProperty, value, "0");
    value[PROPERTY_VALUE_MAX - 1] = '\0';
    const long userType = std::strtol(value, nullptr, 0);
    return userType == 1 || userType == 6;
}

unsigned long getPerfTime()
{
    struct timeval now = {};
    platform::wallClockGettimeofday(&now);
    return static_cast<unsigned long>(now.tv_sec) * 1000000UL + static_cast<unsigned long>(now.tv_usec);
}

long GetMemSize(const std::string& key)
{
    std::ifstream memInfo(platform::devicePath(kMemInfoPath));
    std::string token;
    while (memInfo >> token) {
        if (token == key) {
            std::string value;
            memInfo >> value;
            return toInt(value.c_str());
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
        item->second = static_cast<unsigned long>(toInt(value.c_str()));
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
    return toInt(buffer);
}

OrmThreadManager& GetThreadPool()
{
    return OrmThreadManager::GetInstance();
}

std::shared_ptr<TimeControl::TimerQueue> getTimeQueue()
{
    std::lock_guard<std::mutex> lock(gTimeQueueMutex);
    if (gTimeQueueGone) {
        return nullptr;
    }
    static TimeQueueHolder holder;
    return holder.queue;
}

}  // namespace ost
