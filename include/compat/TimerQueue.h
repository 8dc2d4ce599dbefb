#pragma once
// The earlier flat name of "ostrec/TimerQueue.h", kept for code built in this tree against it.
#include "ostrec/TimerQueue.h"
