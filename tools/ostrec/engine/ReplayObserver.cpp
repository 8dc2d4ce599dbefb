// The engine's observer of the library: every record it hands over, kept in order for the result.
#include <mutex>
#include <vector>

#include "ostrec/RecorderObserver.h"
#include "ReplayInternal.h"

namespace ostrec::engine {

template <class Record>
void EngineObserver::keep(const Record& record)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mRecords.emplace_back(record);
}

std::vector<ObservedRecord> EngineObserver::take()
{
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<ObservedRecord> taken;
    taken.swap(mRecords);
    return taken;
}

EngineObserver& engineObserver()
{
    static EngineObserver* const observer = [] {
        auto* created = new EngineObserver;
        ost::setRecorderObserver(created);
        return created;
    }();
    return *observer;
}

}  // namespace ostrec::engine
