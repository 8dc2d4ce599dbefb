#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The DFX event framework: named event clients through which events are received and sent.
namespace Orm {

enum EventPriority : int32_t {
    EVENT_PRIORITY_DEFAULT = 0,
};

struct EventProperty {
    int32_t scopeValue = 0;
    std::vector<uint32_t> scopeIds;

    EventProperty() = default;
    EventProperty(const EventProperty& other) { *this = other; }
    EventProperty& operator=(const EventProperty& other)
    {
        if (this != &other) {
            scopeValue = other.scopeValue;
            scopeIds.assign(other.scopeIds.begin(), other.scopeIds.end());
        }
        return *this;
    }
};

// The framework's event interface. The framework calls these operations through the vtable, so
// their order is the framework's slot order and must not change: GetEventId, GetSyncStatus,
// SetSyncStatus, GetPriority, SetPriority, GetAgencyScope, SetAgencyScope, destructor (last).
class IEvent {
public:
    virtual uint32_t GetEventId() = 0;
    virtual bool GetSyncStatus() = 0;
    virtual void SetSyncStatus(bool status) = 0;
    virtual EventPriority GetPriority() = 0;
    virtual void SetPriority(EventPriority value) = 0;
    virtual void GetAgencyScope(EventProperty& out) = 0;
    virtual void SetAgencyScope(EventProperty& in) = 0;
    virtual ~IEvent() = default;
};

// Base of every event of the framework, received or sent: the accessors are defined here and built
// into whoever includes this header. Events are always held by shared pointers (shared from this).
class IEventBase : public IEvent, public std::enable_shared_from_this<IEventBase> {
public:
    bool GetSyncStatus() override { return syncStatus; }
    void SetSyncStatus(bool status) override { syncStatus = status; }
    EventPriority GetPriority() override { return priority; }
    void SetPriority(EventPriority value) override { priority = value; }
    void GetAgencyScope(EventProperty& out) override { out = agencyScope; }
    void SetAgencyScope(EventProperty& in) override { agencyScope = in; }
    ~IEventBase() override = default;

    bool syncStatus = false;
    EventPriority priority = EVENT_PRIORITY_DEFAULT;
    EventProperty agencyScope;
};

using EventHandler = std::function<int(std::shared_ptr<IEvent>)>;

// Slot order (the framework's): SubscribeEvents, UnsubscribeEvents, GetClientName,
// RegisterEventHandler, SendEvent, destructor.
class IEventClient {
public:
    virtual int SubscribeEvents(const std::vector<uint32_t>& ids) = 0;
    virtual int UnsubscribeEvents(const std::vector<uint32_t>& ids) = 0;
    virtual std::string GetClientName() = 0;
    virtual void RegisterEventHandler(EventHandler handler) = 0;
    virtual int SendEvent(std::shared_ptr<IEvent> event) = 0;
    virtual ~IEventClient() = default;
};

// Slot order (the framework's): CreateEventClient, destructor.
class IEventAgency {
public:
    virtual std::shared_ptr<IEventClient> CreateEventClient(const std::string& name) = 0;
    virtual ~IEventAgency() = default;
};

}  // namespace Orm

// Events of the framework that the library receives.
namespace OstCamera {

class DfxVideoStopInd : public Orm::IEventBase {
public:
    static constexpr uint32_t EVENT_ID = 16386;
    uint32_t GetEventId() override { return EVENT_ID; }
};

class DfxPreviewStartInd : public Orm::IEventBase {
public:
    static constexpr uint32_t EVENT_ID = 16387;
    DfxPreviewStartInd() = default;
    DfxPreviewStartInd(uint64_t stamp, uint32_t scene) : timeStamp(stamp), sceneMode(scene) {}
    uint32_t GetEventId() override { return EVENT_ID; }

    uint64_t timeStamp = 0;
    uint32_t sceneMode = 0;
};

class DfxPreviewEndInd : public Orm::IEventBase {
public:
    static constexpr uint32_t EVENT_ID = 16388;
    DfxPreviewEndInd() = default;
    explicit DfxPreviewEndInd(uint64_t stamp) : timeStamp(stamp) {}
    uint32_t GetEventId() override { return EVENT_ID; }

    uint64_t timeStamp = 0;
};

}  // namespace OstCamera

// The device's DFX monitoring agency; hands out the event framework's agency.
class DfxMonitorAgency {
public:
    static DfxMonitorAgency* GetInstance();

    // May be empty: the caller then works without events.
    std::shared_ptr<Orm::IEventAgency> GetEventAgency();

    // Builds an event of type E and hands it to `client`; true when the client accepted it.
    template <class E, class... Args>
    bool sendEvent(std::shared_ptr<Orm::IEventClient> client, Args&&... args)
    {
        if (!client) {
            return false;
        }
        std::shared_ptr<Orm::IEvent> event = std::make_shared<E>(std::forward<Args>(args)...);
        return client->SendEvent(event) == 0;
    }

private:
    DfxMonitorAgency() = default;
};
