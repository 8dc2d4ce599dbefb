#pragma once
// The earlier flat name of "ostrec/WrapperEvent.h", kept for code built in this tree against it.
#include "ostrec/WrapperEvent.h"
