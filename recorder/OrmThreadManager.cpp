// The process-wide task thread pool.
#include "OrmThreadManager.h"

#include "ProcessLifetime.h"

namespace ost {

OrmThreadManager& OrmThreadManager::GetInstance()
{
    // Never destroyed (see ProcessLifetime.h); its workers stop at exit.
    static OrmThreadManager* const instance = [] {
        auto* pool = new OrmThreadManager(5);
        addProcessExitStep(ExitStage::Runtime, [pool] { pool->shutdown(); });
        return pool;
    }();
    return *instance;
}

}  // namespace ost
