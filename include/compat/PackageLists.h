#pragma once
// The earlier flat name of "records/PackageLists.h", kept for code built in this tree against it.
#include "records/PackageLists.h"
