#pragma once
// The earlier flat name of "ostrec/BootPerfProxy.h", kept for code built in this tree against it.
#include "ostrec/BootPerfProxy.h"
