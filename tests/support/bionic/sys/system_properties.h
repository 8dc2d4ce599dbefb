#pragma once
// The two limits of bionic's <sys/system_properties.h> that libcutils' <cutils/properties.h>
// builds on; the build machine's C library has no such header.
#define PROP_NAME_MAX 32
#define PROP_VALUE_MAX 92
