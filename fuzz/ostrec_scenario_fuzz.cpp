// The ostrec tool's scenario reader on any text: a scenario is parsed or refused with an
// InputError, never with another exception or a crash.
#include <cstdint>
#include <cstdio>
#include <string>

#include "Scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        (void)ostrec::parseScenario("fuzz.json", text);
    } catch (const ostrec::InputError&) {
        // refused with a message: the defined result for bad input
    }
    return 0;
}
