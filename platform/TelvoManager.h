#pragma once
#include <future>
#include <memory>

// Ids of the monitoring service's events that the library sends.
enum TelvoEvent : int {
    TELVO_AF_BIGDATA_NOTE = 14,
    TELVO_BOOT_REPORT = 25,
    TELVO_TRACE_DUMP = 26,
    TELVO_FRAME_DROP_REPORT = 27,
    TELVO_SCAN_STATISTICS = 30,
};

// Base of every event handed to the monitoring service. Slot order (the service's): getInnerID,
// destructor.
class TelvoEventBase {
public:
    virtual int getInnerID() = 0;
    virtual ~TelvoEventBase() = default;
};

// The device's monitoring manager. It keeps its own reference to every event it is given and
// answers with a verdict: 0 accepted, anything else refused.
class TelvoManager {
public:
    static TelvoManager* GetInstance();
    std::future<int> reportMsgImpl(std::shared_ptr<TelvoEventBase> event);

private:
    TelvoManager() = default;
};
