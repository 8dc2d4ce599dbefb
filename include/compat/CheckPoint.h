#pragma once
// The earlier flat name of "ostrec/CheckPoint.h", kept for code built in this tree against it.
#include "ostrec/CheckPoint.h"
