#pragma once
#include <cstdint>
#include <future>
#include <utility>

// Result of a synchronisation, delivered through the future of startSync.
enum VdrSyncCode : uint32_t {
    MAX_FILE_REACHED = 0,
    DONE_OK = 1,
    DESTORY = 2,
};

class ISyncInterface {
public:
    virtual std::pair<bool, std::shared_future<VdrSyncCode>> startSync(unsigned long key) = 0;
    virtual int stopSync(unsigned long key) = 0;
    virtual int clearSync() = 0;
    virtual ~ISyncInterface() = default;
};

class SyncManager {
public:
    static ISyncInterface& getInstance();
};
