// The ostrec tool's scenario reader on any text: a scenario is parsed or refused with an
// InputError, never with another exception or a crash; a parsed one survives the hand-over to the
// replay engine (normalized form and back).
#include <cstdint>
#include <string>

#include "Scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const ostrec::Scenario scenario = ostrec::parseScenario("fuzz.json", text);
        (void)ostrec::Scenario::fromNormalized(scenario.normalized());
    } catch (const ostrec::InputError&) {
        // refused with a message: the defined result for bad input
    }
    return 0;
}
