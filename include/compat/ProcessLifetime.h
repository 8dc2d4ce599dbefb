#pragma once
// The earlier flat name of "ostrec/ProcessLifetime.h", kept for code built in this tree against it.
#include "ostrec/ProcessLifetime.h"
