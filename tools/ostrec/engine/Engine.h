#pragma once
// The replay engine: the part of ostrec that runs inside a process whose library start-up read the
// device root laid out for it (OST_DEVICE_ROOT). It drives the real library through its exported
// API and the host platform's controls and writes what came out as one JSON document.
#include <string>

#include <nlohmann/json.hpp>

#include "ostrec/BootPerfProxy.h"
#include "Scenario.h"

namespace ostrec::engine {

struct ReplayOptions {
    bool withLog = false;    // the result's "log" holds the library's log lines (else it is empty)
    bool withTrace = false;  // the camera's trace tag is on; "libraryTrace" holds the library's markers
};

// Replays a checked scenario whose steps `steps` hands out (the scenario's own timeline is not
// used); the result document is described in README.md ("The ostrec tool").
nlohmann::json replay(const Scenario& scenario, StepSource steps, const ReplayOptions& options);

// Loads a configuration file through the library's loader; with app, also its threshold answers
// (for `type`, or for every type 0 to 3 when type < 0).
nlohmann::json checkConfig(const std::string& path, const std::string& app, int type);

// Reads a statistics record file the way the library reads it.
nlohmann::json readStatistics(const std::string& path);

// A statistics record as JSON: "periodStart", and "boot" and "frame", each record name to its
// bucket counts.
nlohmann::json recordJson(const ost::XmlScanRecord& record);

// Every line the library logged so far (Android sink), as JSON.
nlohmann::json logJson();
// The library's trace markers as the host kept them (the result's "libraryTrace").
nlohmann::json traceMarkersJson();

}  // namespace ostrec::engine
