#!/bin/sh
# Fails when one of the given shared libraries defines type information of a class of its own: the
# device code is built without RTTI. Copies of the standard library's exception types, which
# exception handling needs whatever the RTTI setting, do not count.
status=0
for library in "$@"; do
  found=$(nm -C -D --defined-only "$library" | grep -E ' typeinfo (name )?for ' |
          grep -vE ' typeinfo (name )?for (std::|__cxxabiv1::|__gnu_cxx::)' || true)
  if [ -n "$found" ]; then
    echo "$library defines type information:"
    echo "$found"
    status=1
  fi
done
exit $status
