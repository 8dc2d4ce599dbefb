#pragma once
#include <cstdint>

namespace android {
// Process-wide instance of T, built on first use.
template <class T>
class Singleton {
public:
    static T& getInstance()
    {
        static T instance;
        return instance;
    }

protected:
    Singleton() = default;
    ~Singleton() = default;
};
}  // namespace android

// The camera command utility of the HAL.
class CamHalCmdUtils : public android::Singleton<CamHalCmdUtils> {
public:
    void SetClickDownTime(int64_t ms);
};
