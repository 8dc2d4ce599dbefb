// The floors every benchmark program measures next to its hot paths, so each path is stated as a
// ratio to something this machine does at the same time in the same binary:
//   F1  one uncontended std::mutex lock/unlock plus one unordered_map hit: the least a per-frame
//       or per-checkpoint call that looks up shared state can cost;
//   T1  one std::thread start and join: what a call pays when it starts a thread of its own;
//   W2  two write(2) calls of a log-sized line: what one log line costs a device (the Android log
//       and the diagnostic sink).
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "BenchSupport.h"

namespace {

void BM_FloorLockAndMapHit(benchmark::State& state)
{
    std::mutex mutex;
    std::unordered_map<int, unsigned long> table;
    for (int key = 0; key < 8; ++key) {
        table.emplace(key, 0UL);
    }
    int key = 0;
    benchmark::DoNotOptimize(key);
    for (auto _ : state) {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = table.find(key);
        benchmark::DoNotOptimize(found->second);
    }
}
BENCHMARK(BM_FloorLockAndMapHit);

void BM_FloorThreadStartJoin(benchmark::State& state)
{
    for (auto _ : state) {
        std::thread thread([] {});
        thread.join();
    }
}
BENCHMARK(BM_FloorThreadStartJoin)->UseRealTime();

void BM_FloorTwoWrites(benchmark::State& state)
{
    const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        ost::bench::fail(state, "/dev/null cannot be opened");
        return;
    }
    static const char kLine[] =
        "onFilter<57>: FrameDropFiltering.cpp:57  (1700000000000000)(0)(preview)(1) catch badItem:(1001)(1)\n";
    const size_t length = std::strlen(kLine);
    for (auto _ : state) {
        benchmark::DoNotOptimize(::write(fd, kLine, length));
        benchmark::DoNotOptimize(::write(fd, kLine, length));
    }
    ::close(fd);
}
BENCHMARK(BM_FloorTwoWrites);

}  // namespace
