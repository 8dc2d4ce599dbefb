#!/bin/sh
# Fails when the shared library exports a symbol that is not part of its public headers, or more
# than MAX_EXPORTS symbols. A symbol is public when it lives in one of the library's namespaces and
# every name it is made of (its class or namespace and its own name) is declared in the headers.
# Usage: check-exports.sh NM LIBRARY MAX_EXPORTS HEADER...
nm_tool=$1
library=$2
max_exports=$3
shift 3
status=0

symbols=$("$nm_tool" -C -D --defined-only "$library" | sed -E 's/^[0-9a-f]+ [A-Za-z] //') || exit 1
count=$(printf '%s\n' "$symbols" | grep -c .)
if [ "$count" -gt "$max_exports" ]; then
  echo "$library exports $count symbols, more than $max_exports"
  status=1
fi

words=$(cat "$@" | grep -oE '[A-Za-z_][A-Za-z0-9_]*' | sort -u)
printf '%s\n' "$symbols" | {
bad=0
while IFS= read -r symbol; do
  # The name without its parameters, special-symbol prefix and ABI tags: ost::Class::member.
  name=$(printf '%s' "$symbol" |
         sed -E 's/^(vtable for |VTT for |guard variable for |(non-)?virtual thunk to )//; s/\[abi:[a-z0-9]+\]//g' |
         sed -E 's/\(.*$//; s/<.*$//')
  case "$name" in
    ost::*|ostrec::*|OstCamera::*|TimeControl::*) ;;
    *) echo "exported outside the library's namespaces: $symbol"; bad=1; continue ;;
  esac
  for part in $(printf '%s' "$name" | sed 's/::/ /g; s/~//g; s/operator.*$/operator/'); do
    if ! printf '%s\n' "$words" | grep -qxF "$part"; then
      echo "exported but not in the public headers: $symbol ($part)"
      bad=1
      break
    fi
  done
done
exit $bad
} || status=1
echo "$library: $count exported symbols"
exit $status
