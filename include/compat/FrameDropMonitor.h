#pragma once
// The earlier flat name of "ostrec/FrameDropMonitor.h", kept for code built in this tree against it.
#include "ostrec/FrameDropMonitor.h"
