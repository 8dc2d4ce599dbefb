#pragma once
// The earlier flat name of "ostrec/RecorderLog.h", kept for code built in this tree against it.
#include "ostrec/RecorderLog.h"
