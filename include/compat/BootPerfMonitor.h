#pragma once
// The earlier flat name of "ostrec/BootPerfMonitor.h", kept for code built in this tree against it.
#include "ostrec/BootPerfMonitor.h"
