#pragma once
// Android system properties. On the device they come from libcutils' own <cutils/properties.h>;
// elsewhere the declaration below, the same as that header's, stands in for it.
#if defined(__ANDROID__)
#include <cutils/properties.h>
#else
// bionic's PROP_VALUE_MAX, which <cutils/properties.h> names PROPERTY_VALUE_MAX.
#define PROPERTY_VALUE_MAX 92

extern "C" {
// Copies the value of the system property `key` (or `default_value`) into `value`, which holds
// PROPERTY_VALUE_MAX bytes; returns the length of the copied text.
int property_get(const char* key, char* value, const char* default_value);
}
#endif
