#pragma once
// The earlier flat name of "ostrec/RecorderObserver.h", kept for code built in this tree against it.
#include "ostrec/RecorderObserver.h"
