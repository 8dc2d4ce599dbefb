#pragma once
// The earlier flat name of "ostrec/OrmThreadManager.h", kept for code built in this tree against it.
#include "ostrec/OrmThreadManager.h"
