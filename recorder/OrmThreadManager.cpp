// The process-wide task thread pool.
#include "OrmThreadManager.h"

namespace ost {

OrmThreadManager& OrmThreadManager::GetInstance()
{
    static OrmThreadManager instance(5);
    return instance;
}

}  // namespace ost
