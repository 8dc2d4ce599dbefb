#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace KRV {
namespace WechatVideo {

// Keeps three statistics of a series: the first, the highest and the lowest value.
template <class T, size_t N>
class FixedVector {
public:
    void emplace_back(T value)
    {
        if (mValues.size() < N) {
            for (size_t i = 0; i < N; ++i) {
                mValues.push_back(value);
            }
        } else if (mValues.size() == N && N == 3) {
            mValues[1] = mValues[1] < value ? value : mValues[1];
            mValues[2] = value < mValues[2] ? value : mValues[2];
        }
    }
    size_t size() const { return mValues.size(); }
    const T& operator[](size_t i) const { return mValues[i]; }
    T& operator[](size_t i) { return mValues[i]; }

private:
    std::vector<T> mValues;
};

// The video attribute record of the media camera service.
struct VideoAttr {
    int64_t closeTime = 0;
    int64_t firstFrameTime = 0;
    FixedVector<int, 3> shellFrameTemperature;
};

}  // namespace WechatVideo

class MediaCameraService {
public:
    WechatVideo::VideoAttr* GetVideoAttr();
};

MediaCameraService* GetKRVInstance();

}  // namespace KRV

namespace DWQ {

class MediaReportService {
public:
    void ReportVideoAttr(const KRV::WechatVideo::VideoAttr& attr);
};

// Null when the report service is absent.
MediaReportService* GetDWQInstance();

}  // namespace DWQ
