#pragma once
// The earlier flat name of "ostrec/TimerControl.h", kept for code built in this tree against it.
#include "ostrec/TimerControl.h"
