#pragma once
// The earlier flat name of "ostrec/ThreadAnnotations.h", kept for code built in this tree against it.
#include "ostrec/ThreadAnnotations.h"
