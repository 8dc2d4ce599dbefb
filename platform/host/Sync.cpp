#include <map>
#include <mutex>

#include "HostPlatform.h"
#include "HostState.h"
#include "SyncManager.h"
#include "ostrec/ThreadAnnotations.h"

namespace {
// The promise stays here to be completed later; copies of the shared future go to the callers.
struct OpenSync {
    std::promise<VdrSyncCode> promise;
    std::shared_future<VdrSyncCode> future;
};

class HostSync : public ISyncInterface {
public:
    std::pair<bool, std::shared_future<VdrSyncCode>> startSync(unsigned long key) override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mCalls.push_back({"start", key});
        if (!mGivesFuture) {
            // The call is already recorded at this point, so tests see the start even when it is
            // refused.
            return {false, {}};
        }
        auto found = mOpen.find(key);
        // Starting a key that is still open returns the existing future, so one completion wakes
        // all its waiters.
        if (found == mOpen.end()) {
            OpenSync open;
            open.future = open.promise.get_future().share();
            found = mOpen.emplace(key, std::move(open)).first;
        }
        return {true, found->second.future};
    }

    int stopSync(unsigned long key) override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mCalls.push_back({"stop", key});
        // Stopping completes the waiters with DONE_OK; a key that is not open is recorded and
        // otherwise ignored.
        completeLocked(key, DONE_OK);
        return 0;
    }

    int clearSync() override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mCalls.push_back({"clear", 0});
        // Waiters are released with DESTORY before the table is emptied, as destroying an
        // unfulfilled promise would give them a broken_promise exception instead.
        for (auto& [key, open] : mOpen) {
            open.promise.set_value(DESTORY);
        }
        mOpen.clear();
        return 0;
    }

    void complete(uint64_t key, VdrSyncCode code)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        completeLocked(key, code);
    }

    std::vector<ost::host::SyncCall> calls()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCalls;
    }

    // Open syncs are left in place, so futures handed out before the reset can still be completed.
    void reset()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mCalls.clear();
        mGivesFuture = true;
    }

    void clearCalls()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mCalls.clear();
    }

    void setGivesFuture(bool on)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mGivesFuture = on;
    }

private:
    void completeLocked(uint64_t key, VdrSyncCode code) REQUIRES(mMutex)
    {
        auto found = mOpen.find(key);
        if (found != mOpen.end()) {
            found->second.promise.set_value(code);
            // A promise accepts one value, so the entry goes at once. Completing the key again
            // then does nothing, and the next start opens a fresh future.
            mOpen.erase(found);
        }
    }

    std::mutex mMutex;
    std::vector<ost::host::SyncCall> mCalls GUARDED_BY(mMutex);
    std::map<uint64_t, OpenSync> mOpen GUARDED_BY(mMutex);  // futures handed out, not yet complete
    bool mGivesFuture GUARDED_BY(mMutex) = true;
};

HostSync& sync() { return ost::host::detail::immortal<HostSync>(); }
}  // namespace

ISyncInterface& SyncManager::getInstance() { return sync(); }

namespace ost::host {
std::vector<SyncCall> syncCalls() { return sync().calls(); }
void clearSyncCalls() { sync().clearCalls(); }
void setStartSyncGivesFuture(bool on) { sync().setGivesFuture(on); }
void completeSync(uint64_t key, VdrSyncCode code) { sync().complete(key, code); }

namespace detail {
void resetSync() { sync().reset(); }
}  // namespace detail
}  // namespace ost::host
