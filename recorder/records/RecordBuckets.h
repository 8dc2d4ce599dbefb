#pragma once
// The names of the statistics record, said once: the buckets a launch or a closed frame-drop node
// is counted in, and the records that hold them. The launch monitor and the frame-drop monitor
// count with them, the proxy writes and reads the record file with them, and tools show them.
#include <climits>
#include <cstddef>
#include <iterator>

namespace ost {

// A launch is counted in the first bucket whose bound its judged cost does not exceed.
struct LaunchCostBucket {
    int upToMs;
    const char* name;
};
inline constexpr LaunchCostBucket kLaunchCostBuckets[] = {
    {599, "R_0_6"},     {799, "R_6_8"},     {999, "R_8_10"},    {1199, "R_10_12"},
    {1399, "R_12_14"},  {1599, "R_14_16"},  {1799, "R_16_18"},  {1999, "R_18_20"},
    {2499, "R_20_25"},  {2999, "R_25_30"},  {INT_MAX, "R_30"},
};

// The name of the launch-cost bucket of `costMs`.
constexpr const char* launchCostBucket(int costMs)
{
    for (const LaunchCostBucket& bucket : kLaunchCostBuckets) {
        if (costMs <= bucket.upToMs) {
            return bucket.name;
        }
    }
    return kLaunchCostBuckets[std::size(kLaunchCostBuckets) - 1].name;
}

// A closed frame-drop node is counted in the bucket of its worst gap: the last bucket whose
// smallest drop count the gap reaches (the values of DroppedConName), or kNoDropBucket.
struct DropCountBucket {
    unsigned int fromCount;
    const char* name;
};
inline constexpr DropCountBucket kDropCountBuckets[] = {
    {1, "ONE"}, {2, "TWO"}, {3, "MIN_3_MAX_4"}, {5, "MIN_5_MAX_9"}, {10, "TEN_OR_MORE"},
};
inline constexpr const char* kNoDropBucket = "OK_STATE";

// The records of the launch group ("Statistics" elements).
inline constexpr const char* kFirstBootRecord = "FIRST_BOOT";
inline constexpr const char* kModeSwitchRecord = "MODE_SWITCH";
inline constexpr const char* kScanBigThreeRecord = "SCAN_BIG_THREE";
inline constexpr const char* kSystemCameraBackRecord = "SYSTEM_CAMERA_BACK";
inline constexpr const char* kSystemCameraFrontRecord = "SYSTEM_CAMERA_FRONT";
inline constexpr const char* kLaunchRecords[] = {kFirstBootRecord, kModeSwitchRecord, kScanBigThreeRecord,
                                                 kSystemCameraBackRecord, kSystemCameraFrontRecord};

// The records of the frame-drop group ("FrameRecord" elements).
inline constexpr const char* kVideoRecord = "VIDEO";
inline constexpr const char* kMovieRecord = "MOVIE";
inline constexpr const char* kZoomRecord = "ZOOM";
inline constexpr const char* kOtherRecord = "OTHER";
inline constexpr const char* kFrameDropRecords[] = {kVideoRecord, kMovieRecord, kZoomRecord, kOtherRecord};

}  // namespace ost
