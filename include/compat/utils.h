#pragma once
// The earlier flat header of the system probes, the clock, the pool and the timer queue, kept for
// code built in this tree against it.
#include "ostrec/OrmThreadManager.h"
#include "ostrec/PerfTime.h"
#include "ostrec/TimerQueue.h"
#include "runtime/SystemProbes.h"
