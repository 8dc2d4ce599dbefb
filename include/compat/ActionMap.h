#pragma once
// The earlier flat name of "runtime/ActionMap.h", kept for code built in this tree against it.
#include "runtime/ActionMap.h"
