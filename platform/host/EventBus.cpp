// An in-process stand-in of the DFX event framework: named clients, subscriptions, and one
// framework thread that delivers published events to every client subscribed to their id.
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "DfxMonitorAgency.h"
#include "HostPlatform.h"
#include "HostState.h"
#include "MonotonicClock.h"
#include "Threads.h"
#include "ostrec/ThreadAnnotations.h"

namespace {

// Only the exact text 1 turns a flag on; an unset or empty variable counts as off, and so does
// "true".
bool envFlag(const char* name)
{
    const char* value = std::getenv(name);
    return value && std::string(value) == "1";
}

// Switches and the record of sent events, shared by the agency and all its clients under one
// mutex. The two result values are handed back to callers unchanged, so a non-zero one plays a
// refusal.
struct BusSettings {
    std::mutex mutex;
    bool agencyAvailable GUARDED_BY(mutex) = !envFlag("OST_HOST_NO_EVENT_AGENCY");
    bool clientAvailable GUARDED_BY(mutex) = !envFlag("OST_HOST_NO_EVENT_CLIENT");
    int subscribeResult GUARDED_BY(mutex) = 0;
    int sendResult GUARDED_BY(mutex) = 0;
    std::vector<ost::host::SentEvent> sent GUARDED_BY(mutex);
};

BusSettings& settings() { return ost::host::detail::immortal<BusSettings>(); }

class HostEventClient : public Orm::IEventClient {
public:
    explicit HostEventClient(std::string name) : mName(std::move(name)) {}

    int SubscribeEvents(const std::vector<uint32_t>& ids) override
    {
        int result;
        {
            std::lock_guard<std::mutex> lock(settings().mutex);
            result = settings().subscribeResult;
        }
        // A refused subscription leaves the set of ids as it was.
        if (result == 0) {
            std::lock_guard<std::mutex> lock(mMutex);
            mSubscribed.insert(ids.begin(), ids.end());
        }
        return result;
    }

    int UnsubscribeEvents(const std::vector<uint32_t>& ids) override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // Subscriptions are a set, not a count: after subscribing twice to 16387, one removal ends
        // it, and an id that was never subscribed is ignored.
        for (uint32_t id : ids) {
            mSubscribed.erase(id);
        }
        return 0;
    }

    std::string GetClientName() override { return mName; }

    // Once this returns, no delivery to the previous handler is still running (unless called
    // from within that handler).
    void RegisterEventHandler(Orm::EventHandler handler) override
    {
        // Taking the delivery mutex waits for a running handler to finish. A handler that
        // registers a new one is on the thread that already holds this non-recursive mutex, so the
        // lock is skipped there; taking it would deadlock.
        std::unique_lock<std::mutex> delivery(mDeliveryMutex, std::defer_lock);
        if (std::this_thread::get_id() != mDeliveringThread.load()) {
            delivery.lock();
        }
        std::lock_guard<std::mutex> lock(mMutex);
        mHandler = std::move(handler);
    }

    int SendEvent(std::shared_ptr<Orm::IEvent> event) override
    {
        std::lock_guard<std::mutex> lock(settings().mutex);
        settings().sent.push_back({mName, std::move(event), ost::host::detail::wallClockMicros()});
        return settings().sendResult;
    }

    bool isSubscribed(uint32_t id)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mSubscribed.count(id) != 0;
    }

    std::vector<uint32_t> subscribed()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return {mSubscribed.begin(), mSubscribed.end()};
    }

    void deliver(const std::shared_ptr<Orm::IEvent>& event)
    {
        std::lock_guard<std::mutex> delivery(mDeliveryMutex);
        Orm::EventHandler handler;
        {
            // The subscription is checked here again because run() tested it earlier and released
            // the lock, so the client may have unsubscribed since.
            std::lock_guard<std::mutex> lock(mMutex);
            if (!mHandler || mSubscribed.count(event->GetEventId()) == 0) {
                return;
            }
            // Calling a copy outside mMutex lets the handler subscribe, unsubscribe or replace
            // itself, and keeps the running callable alive when mHandler is overwritten.
            handler = mHandler;
        }
        mDeliveringThread.store(std::this_thread::get_id());
        handler(event);
        // A default id equals no running thread's id, so a later registration takes the delivery
        // mutex again.
        mDeliveringThread.store(std::thread::id());
    }

private:
    const std::string mName;
    std::mutex mDeliveryMutex;  // held while a handler runs; guards no data
    std::atomic<std::thread::id> mDeliveringThread{};
    std::mutex mMutex;
    std::set<uint32_t> mSubscribed GUARDED_BY(mMutex);
    Orm::EventHandler mHandler GUARDED_BY(mMutex);
};

class HostEventAgency : public Orm::IEventAgency {
public:
    std::shared_ptr<Orm::IEventClient> CreateEventClient(const std::string& name) override
    {
        {
            std::lock_guard<std::mutex> lock(settings().mutex);
            if (!settings().clientAvailable) {
                return nullptr;
            }
        }
        auto client = std::make_shared<HostEventClient>(name);
        std::lock_guard<std::mutex> lock(mMutex);
        // The agency keeps its own reference and never drops it, so a client stays subscribed
        // after its creator has released it. Names are not checked for duplicates.
        mClients.push_back(client);
        return client;
    }

    void publish(std::shared_ptr<Orm::IEvent> event)
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (!mThread.joinable()) {
                // The framework thread runs for the rest of the process; it is never joined.
                mThread = std::thread([this, start = ost::platform::ThreadStart()]() mutable {
                    start.enter();
                    run();
                });
            }
            mQueue.push_back(std::move(event));
        }
        mChanged.notify_all();
    }

    void drain()
    {
        ost::UniqueLock lock(mMutex);
        // An empty queue is not enough, since run() takes the event out before delivering it;
        // mDelivering covers that span. A handler must not call this: the flag stays set until it
        // returns, so the wait would not end.
        mChanged.wait(lock.native(), [this]() REQUIRES(mMutex) { return mQueue.empty() && !mDelivering; });
    }

    std::vector<std::shared_ptr<HostEventClient>> clients()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mClients;
    }

private:
    void run() EXCLUDES(mMutex)
    {
        ost::UniqueLock lock(mMutex);
        for (;;) {
            mChanged.wait(lock.native(), [this]() REQUIRES(mMutex) { return !mQueue.empty(); });
            std::shared_ptr<Orm::IEvent> event = std::move(mQueue.front());
            mQueue.pop_front();
            // Set under the same lock as the pop, so drain() cannot see an empty queue while this
            // event is still undelivered.
            mDelivering = true;
            // Delivery works on a snapshot with the lock released, so handlers may publish or
            // create clients; a client created after this point misses the current event.
            std::vector<std::shared_ptr<HostEventClient>> targets = mClients;
            lock.unlock();
            for (const auto& client : targets) {
                if (event && client->isSubscribed(event->GetEventId())) {
                    client->deliver(event);
                }
            }
            // Drops the bus's reference before mDelivering is cleared, so it is gone by the time
            // drain() returns.
            event.reset();
            lock.lock();
            mDelivering = false;
            mChanged.notify_all();
        }
    }

    std::mutex mMutex;
    ost::platform::ConditionVariable mChanged;  // waits the driven clocks know of
    std::deque<std::shared_ptr<Orm::IEvent>> mQueue GUARDED_BY(mMutex);
    bool mDelivering GUARDED_BY(mMutex) = false;
    std::vector<std::shared_ptr<HostEventClient>> mClients GUARDED_BY(mMutex);
    std::thread mThread GUARDED_BY(mMutex);
};

std::shared_ptr<HostEventAgency>& agency()
{
    // Allocated and never freed, because the framework thread goes on using the agency until the
    // process ends.
    static auto* instance = new std::shared_ptr<HostEventAgency>(std::make_shared<HostEventAgency>());
    return *instance;
}

}  // namespace

DfxMonitorAgency* DfxMonitorAgency::GetInstance()
{
    static DfxMonitorAgency* instance = new DfxMonitorAgency();
    return instance;
}

std::shared_ptr<Orm::IEventAgency> DfxMonitorAgency::GetEventAgency()
{
    std::lock_guard<std::mutex> lock(settings().mutex);
    // Affects new lookups only; an agency pointer handed out earlier keeps working.
    if (!settings().agencyAvailable) {
        return nullptr;
    }
    return agency();
}

namespace ost::host {
void setEventAgencyAvailable(bool on)
{
    std::lock_guard<std::mutex> lock(settings().mutex);
    settings().agencyAvailable = on;
}

void setEventClientAvailable(bool on)
{
    std::lock_guard<std::mutex> lock(settings().mutex);
    settings().clientAvailable = on;
}

void setSubscribeResult(int result)
{
    std::lock_guard<std::mutex> lock(settings().mutex);
    settings().subscribeResult = result;
}

void setSendResult(int result)
{
    std::lock_guard<std::mutex> lock(settings().mutex);
    settings().sendResult = result;
}

void publishEvent(std::shared_ptr<Orm::IEvent> event) { agency()->publish(std::move(event)); }

void drainEvents() { agency()->drain(); }

std::vector<SentEvent> sentEvents()
{
    std::lock_guard<std::mutex> lock(settings().mutex);
    return settings().sent;
}

std::vector<SentEvent> sentEventsFrom(size_t first)
{
    BusSettings& bus = settings();
    std::lock_guard<std::mutex> lock(bus.mutex);
    return first >= bus.sent.size() ? std::vector<SentEvent>()
                                    : std::vector<SentEvent>(bus.sent.begin() + static_cast<long>(first), bus.sent.end());
}

void clearSentEvents()
{
    std::lock_guard<std::mutex> lock(settings().mutex);
    settings().sent.clear();
}

std::vector<std::string> eventClients()
{
    std::vector<std::string> names;
    for (const auto& client : agency()->clients()) {
        names.push_back(client->GetClientName());
    }
    return names;
}

std::vector<uint32_t> subscriptions(const std::string& client)
{
    // Several clients may carry the same name, so this is the union of their ids, in ascending
    // order without duplicates.
    std::set<uint32_t> ids;
    for (const auto& candidate : agency()->clients()) {
        if (candidate->GetClientName() == client) {
            for (uint32_t id : candidate->subscribed()) {
                ids.insert(id);
            }
        }
    }
    return {ids.begin(), ids.end()};
}

namespace detail {
// Returns the settings to their start values, reading the environment again. Clients, their
// subscriptions and handlers, and events still queued are left as they are.
void resetEventBus()
{
    std::lock_guard<std::mutex> lock(settings().mutex);
    settings().agencyAvailable = !envFlag("OST_HOST_NO_EVENT_AGENCY");
    settings().clientAvailable = !envFlag("OST_HOST_NO_EVENT_CLIENT");
    settings().subscribeResult = 0;
    settings().sendResult = 0;
    settings().sent.clear();
}
}  // namespace detail
}  // namespace ost::host
