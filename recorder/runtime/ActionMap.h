#pragma once
// Process-wide registry of stage actions: callbacks keyed by a stage name and an action kind.
// The launch monitor registers them once while it is built and triggers them when a composite
// stage begins or ends.
//
// The registry has no lock of its own: registration happens inside the launch monitor's one-time
// construction, and triggers come from the monitor while it holds its own mutex. Callbacks run
// synchronously on the triggering thread, with that mutex held.

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ost {

enum ActionType : int {
    BEGIN = 0,
    END = 1,
    LEAFCB = 2,
};

// "BEGIN", "END", "LEAFCB", or "Unknown" for any other value.
const char* actionTypeName(ActionType type);

class ActionMap {
public:
    using Callback = std::function<void()>;
    using Key = std::pair<std::string, ActionType>;  // ordered by name (byte-wise), then by type

    static ActionMap& GetInstance();

    // Registers `callbacks` under (name, type). A key is registered once: a second registration
    // is refused with an error line and the first list stays.
    void RegisterAction(const std::string& name, ActionType type, const std::vector<std::function<void()>>& callbacks);

    // Runs the callbacks registered for the stage, in order. BEGIN/END (and unknown kinds) look up
    // the part of `name` before its first '_' ("PROCESS_x" -> "PROCESS"); LEAFCB the whole name.
    void TriggerAction(const std::string& name, ActionType type);

    std::map<Key, std::vector<Callback>> mActions;  // the registry

private:
    static std::string keyName(const std::string& name, ActionType type);
};

}  // namespace ost
