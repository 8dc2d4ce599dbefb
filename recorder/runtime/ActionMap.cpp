#define OST_LOG_TAG "BootPerfMonitor"
#include "runtime/ActionMap.h"

#include "ostrec/RecorderLog.h"

namespace ost {

const char* actionTypeName(ActionType type)
{
    switch (type) {
        case BEGIN:
            return "BEGIN";
        case END:
            return "END";
        case LEAFCB:
            return "LEAFCB";
    }
    return "Unknown";
}

ActionMap& ActionMap::GetInstance()
{
    static ActionMap* const instance = new ActionMap();  // never destroyed, see ProcessLifetime.h
    return *instance;
}

void ActionMap::RegisterAction(const std::string& name, ActionType type,
                               const std::vector<std::function<void()>>& callbacks)
{
    const bool inserted = mActions.emplace(Key(name, type), callbacks).second;
    if (!inserted) {
        OST_LOGE("(%s, %s) failed", name.c_str(), actionTypeName(type));
        return;
    }
    OST_LOGI("(%s, %s) ok", name.c_str(), actionTypeName(type));
}

void ActionMap::TriggerAction(const std::string& name, ActionType type)
{
    auto found = mActions.find(Key(keyName(name, type), type));
    if (found == mActions.end()) {
        return;
    }
    for (const Callback& callback : found->second) {
        if (!callback) {
            OST_LOGE("bad callable");
            continue;
        }
        callback();
    }
}

std::string ActionMap::keyName(const std::string& name, ActionType type)
{
    if (type == LEAFCB) {
        return name;
    }
    return name.substr(0, name.find('_'));
}

}  // namespace ost
