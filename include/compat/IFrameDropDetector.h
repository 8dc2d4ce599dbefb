#pragma once
// The earlier flat name of "ostrec/IFrameDropDetector.h", kept for code built in this tree against it.
#include "ostrec/IFrameDropDetector.h"
