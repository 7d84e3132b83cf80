#!/usr/bin/env bash
# Every symbol a shared library exports carries the library's own version, so a
# same-named symbol of another library in the process (qpdf's Buffer, say) never
# takes its place:  symbol_versions.sh LIBRARY VERSION [LIBRARY VERSION ...]
set -u
status=0
while [ $# -ge 2 ]; do
  library=$1 version=$2
  shift 2
  outside=$(nm -D --defined-only "$library" | grep -v -e "@@$version\$" -e " A $version\$")
  if [ -n "$outside" ]; then
    echo "$library: exported without version $version:"
    echo "$outside" | head -20
    status=1
  fi
done
exit $status
