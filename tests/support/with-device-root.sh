#!/bin/sh
# Runs a test program with OST_DEVICE_ROOT set to a fresh temporary directory, unless the caller
# already chose one, and removes that directory afterwards.
if [ -n "${OST_DEVICE_ROOT:-}" ]; then
  exec "$@"
fi
root=$(mktemp -d "${TMPDIR:-/tmp}/ostrec-device.XXXXXX") || exit 1
OST_DEVICE_ROOT=$root
export OST_DEVICE_ROOT
"$@"
status=$?
rm -rf "$root"
exit $status
