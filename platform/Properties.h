#pragma once

#define PROPERTY_VALUE_MAX 92

extern "C" {
// Copies the value of the system property `key` (or `default_value`) into `value`, which holds
// PROPERTY_VALUE_MAX bytes; returns the length of the copied text.
int property_get(const char* key, char* value, const char* default_value);
}
