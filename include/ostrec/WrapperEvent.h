#pragma once
// Events the library hands to the monitoring service (WrapperEvent) and to the DFX framework.
#include <memory>
#include <string>
#include <utility>

#include "DfxMonitorAgency.h"
#include "TelvoManager.h"

namespace ost {

// A monitoring-service event carrying one payload record, copied in at construction.
template <TelvoEvent id, class Payload>
class WrapperEvent : public TelvoEventBase {
public:
    static constexpr TelvoEvent EVENT_ID = id;
    explicit WrapperEvent(Payload data) : mData(std::move(data)) {}
    int getInnerID() override { return id; }

    Payload mData;
};

}  // namespace ost

namespace OstCamera {

class DfxBootTimeoutEvent : public Orm::IEventBase {
public:
    static constexpr uint32_t EVENT_ID = 16390;
    explicit DfxBootTimeoutEvent(std::string text) : info(std::move(text)) {}
    uint32_t GetEventId() override { return EVENT_ID; }

    std::string info;
};

class FrameDropDetail : public Orm::IEventBase {
public:
    static constexpr uint32_t EVENT_ID = 16389;
    FrameDropDetail(unsigned long parentStamp, unsigned long frame) : parentTimeStamp(parentStamp), frameId(frame) {}
    uint32_t GetEventId() override { return EVENT_ID; }

    unsigned long parentTimeStamp;
    unsigned long frameId;
};

class DfxFrameDropEvent : public Orm::IEventBase {
public:
    static constexpr uint32_t EVENT_ID = 16391;
    explicit DfxFrameDropEvent(std::string text) : info(std::move(text)) {}
    uint32_t GetEventId() override { return EVENT_ID; }

    std::string info;
};

}  // namespace OstCamera
