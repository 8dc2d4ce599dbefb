// The framework and the monitoring service are built by others and call the library's objects
// through their vtables, in the slot order of their own headers. These tests call the library's
// objects through a vtable laid out here, independently of the library's declarations, in the
// framework's order: an operation declared out of place answers from the wrong slot.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "DfxMonitorAgency.h"
#include "HostPlatform.h"
#include "ostrec/WrapperEvent.h"

namespace {

// Slots of Orm::IEvent / Orm::IEventBase, in the framework's order. The destructor takes two
// entries (complete object, then deleting), as the platform's C++ ABI lays them out.
enum EventSlot : int {
    kGetEventId,
    kGetSyncStatus,
    kSetSyncStatus,
    kGetPriority,
    kSetPriority,
    kGetAgencyScope,
    kSetAgencyScope,
    kEventCompleteDestructor,
    kEventDeletingDestructor,
};

// Slots of TelvoEventBase.
enum TelvoSlot : int { kGetInnerId, kTelvoCompleteDestructor, kTelvoDeletingDestructor };

// Slots of Orm::IEventClient (subscribe first, register a handler fourth, send fifth) and of
// Orm::IEventAgency (create a client first).
enum ClientSlot : int {
    kSubscribeEvents,
    kUnsubscribeEvents,
    kGetClientName,
    kRegisterEventHandler,
    kSendEvent,
    kClientCompleteDestructor,
};
enum AgencySlot : int { kCreateEventClient };

// Calls the entry `slot` of the object's vtable the way the framework's compiler calls it: the
// object first, then the arguments (class-type arguments by address). The function type is the
// framework's, not the library's declaration, so the call-type check of a sanitizer stays off here.
#if defined(__clang__)
#define OST_CALLS_THROUGH_FOREIGN_TYPES __attribute__((no_sanitize("function")))
#else
#define OST_CALLS_THROUGH_FOREIGN_TYPES
#endif
template <class R, class... Args>
OST_CALLS_THROUGH_FOREIGN_TYPES R callSlot(void* object, int slot, Args... args)
{
    void** vtable = *static_cast<void***>(object);
    auto entry = reinterpret_cast<R (*)(void*, Args...)>(vtable[slot]);
    return entry(object, args...);
}

template <class Event>
void expectEventSlots(Event& event, uint32_t expectedId)
{
    void* object = static_cast<Orm::IEvent*>(&event);
    EXPECT_EQ(callSlot<uint32_t>(object, kGetEventId), expectedId);

    callSlot<void, bool>(object, kSetSyncStatus, true);
    EXPECT_TRUE(event.syncStatus);
    EXPECT_TRUE(callSlot<bool>(object, kGetSyncStatus));

    callSlot<void, Orm::EventPriority>(object, kSetPriority, static_cast<Orm::EventPriority>(7));
    EXPECT_EQ(event.priority, 7);
    EXPECT_EQ(callSlot<Orm::EventPriority>(object, kGetPriority), 7);

    Orm::EventProperty in;
    in.scopeValue = 3;
    in.scopeIds = {1, 2};
    callSlot<void, Orm::EventProperty*>(object, kSetAgencyScope, &in);
    EXPECT_EQ(event.agencyScope.scopeValue, 3);
    Orm::EventProperty out;
    callSlot<void, Orm::EventProperty*>(object, kGetAgencyScope, &out);
    EXPECT_EQ(out.scopeValue, 3);
    EXPECT_EQ(out.scopeIds, (std::vector<uint32_t>{1, 2}));
}

TEST(FrameworkSlotOrder, LibraryEventsAnswerInTheFrameworksSlots)
{
    OstCamera::DfxBootTimeoutEvent timeout("boot");
    expectEventSlots(timeout, 16390);
    OstCamera::FrameDropDetail detail(1, 2);
    expectEventSlots(detail, 16389);
    OstCamera::DfxFrameDropEvent drop("drop");
    expectEventSlots(drop, 16391);
}

TEST(FrameworkSlotOrder, ReceivedEventsAnswerInTheFrameworksSlots)
{
    OstCamera::DfxVideoStopInd videoStop;
    expectEventSlots(videoStop, 16386);
    OstCamera::DfxPreviewStartInd previewStart(5, 6);
    expectEventSlots(previewStart, 16387);
    OstCamera::DfxPreviewEndInd previewEnd(5);
    expectEventSlots(previewEnd, 16388);
}

// Observes which slot destroys: a subclass's vtable keeps its base's slots in place.
struct DestroyProbe : OstCamera::DfxBootTimeoutEvent {
    explicit DestroyProbe(bool& destroyedFlag) : DfxBootTimeoutEvent("probe"), destroyed(destroyedFlag) {}
    ~DestroyProbe() override { destroyed = true; }
    bool& destroyed;
};

TEST(FrameworkSlotOrder, EventDestructorComesLast)
{
    bool destroyed = false;
    alignas(DestroyProbe) unsigned char storage[sizeof(DestroyProbe)];
    auto* probe = new (storage) DestroyProbe(destroyed);
    void* object = static_cast<Orm::IEvent*>(probe);
    callSlot<void>(object, kEventCompleteDestructor);
    EXPECT_TRUE(destroyed);

    destroyed = false;
    void* heapObject = static_cast<Orm::IEvent*>(new DestroyProbe(destroyed));
    callSlot<void>(heapObject, kEventDeletingDestructor);  // frees it, too
    EXPECT_TRUE(destroyed);
}

template <TelvoEvent id>
int innerIdThroughSlot()
{
    ost::WrapperEvent<id, std::string> event("payload");
    void* object = static_cast<TelvoEventBase*>(&event);
    return callSlot<int>(object, kGetInnerId);
}

TEST(MonitoringServiceSlotOrder, WrapperEventsAnswerInTheServicesSlots)
{
    EXPECT_EQ(innerIdThroughSlot<TELVO_AF_BIGDATA_NOTE>(), 14);
    EXPECT_EQ(innerIdThroughSlot<TELVO_BOOT_REPORT>(), 25);
    EXPECT_EQ(innerIdThroughSlot<TELVO_TRACE_DUMP>(), 26);
    EXPECT_EQ(innerIdThroughSlot<TELVO_FRAME_DROP_REPORT>(), 27);
    EXPECT_EQ(innerIdThroughSlot<TELVO_SCAN_STATISTICS>(), 30);

    struct Probe : ost::WrapperEvent<TELVO_BOOT_REPORT, int> {
        explicit Probe(bool& flag) : WrapperEvent(0), destroyed(flag) {}
        ~Probe() override { destroyed = true; }
        bool& destroyed;
    };
    bool destroyed = false;
    void* object = static_cast<TelvoEventBase*>(new Probe(destroyed));
    callSlot<void>(object, kTelvoDeletingDestructor);
    EXPECT_TRUE(destroyed);
}

// The library calls the framework's client and agency through the library's declarations; the
// host framework implements them from the same declarations. Calling the host's objects through
// the framework's order shows the declarations put each operation where the framework has it.
TEST(FrameworkSlotOrder, ClientOperationsSitInTheFrameworksSlots)
{
    ost::host::resetAll();
    std::shared_ptr<Orm::IEventAgency> agency = DfxMonitorAgency::GetInstance()->GetEventAgency();
    ASSERT_TRUE(agency);
    std::shared_ptr<Orm::IEventClient> client = agency->CreateEventClient("SlotOrderClient");
    ASSERT_TRUE(client);
    void* object = client.get();

    const std::vector<uint32_t> ids = {16387, 16388};
    EXPECT_EQ((callSlot<int, const std::vector<uint32_t>*>(object, kSubscribeEvents, &ids)), 0);
    EXPECT_EQ(ost::host::subscriptions("SlotOrderClient"), ids);
    const std::vector<uint32_t> dropped = {16388};
    EXPECT_EQ((callSlot<int, const std::vector<uint32_t>*>(object, kUnsubscribeEvents, &dropped)), 0);
    EXPECT_EQ(ost::host::subscriptions("SlotOrderClient"), (std::vector<uint32_t>{16387}));

    int delivered = 0;
    Orm::EventHandler handler = [&delivered](std::shared_ptr<Orm::IEvent>) {
        ++delivered;
        return 0;
    };
    callSlot<void, Orm::EventHandler*>(object, kRegisterEventHandler, &handler);
    ost::host::publishEvent(std::make_shared<OstCamera::DfxPreviewStartInd>(1, 2));
    ost::host::drainEvents();
    EXPECT_EQ(delivered, 1);

    std::shared_ptr<Orm::IEvent> event = std::make_shared<OstCamera::DfxFrameDropEvent>("sent");
    ost::host::clearSentEvents();
    EXPECT_EQ((callSlot<int, std::shared_ptr<Orm::IEvent>*>(object, kSendEvent, &event)), 0);
    ASSERT_EQ(ost::host::sentEvents().size(), 1u);
    EXPECT_EQ(ost::host::sentEvents()[0].client, "SlotOrderClient");

    client->RegisterEventHandler(Orm::EventHandler());
}

// Operations whose results are class objects are returned through a hidden argument whose place
// differs between platforms; their slots are read from member pointers instead, whose form the
// platform's C++ ABI fixes (Itanium; the Arm variant keeps the virtual flag in the adjustment).
template <class Member>
long slotOfMember(Member member)
{
    struct Representation {
        intptr_t ptr;
        intptr_t adj;
    };
    static_assert(sizeof(Member) == sizeof(Representation), "an Itanium member function pointer");
    Representation raw;
    std::memcpy(&raw, &member, sizeof(raw));
#if defined(__arm__) || defined(__aarch64__)
    EXPECT_EQ(raw.adj & 1, 1) << "not a virtual operation";
    return static_cast<long>(raw.ptr / static_cast<intptr_t>(sizeof(void*)));
#else
    EXPECT_EQ(raw.ptr & 1, 1) << "not a virtual operation";
    return static_cast<long>((raw.ptr - 1) / static_cast<intptr_t>(sizeof(void*)));
#endif
}

TEST(FrameworkSlotOrder, OperationsReturningObjectsSitInTheFrameworksSlots)
{
    EXPECT_EQ(slotOfMember(&Orm::IEventClient::GetClientName), kGetClientName);
    EXPECT_EQ(slotOfMember(&Orm::IEventAgency::CreateEventClient), kCreateEventClient);
    // The member pointers agree with the calls above for the slots called directly.
    EXPECT_EQ(slotOfMember(&Orm::IEventClient::SendEvent), kSendEvent);
    EXPECT_EQ(slotOfMember(&Orm::IEvent::SetAgencyScope), kSetAgencyScope);
    EXPECT_EQ(slotOfMember(&TelvoEventBase::getInnerID), kGetInnerId);
}

}  // namespace
