#!/bin/bash
# The manual pages as man and lexgrog read them: no warning of groff (a line
# that cannot be adjusted, a macro misused), a NAME section lexgrog can parse,
# and no word run into the next (a text that shares a line with a .BR macro
# loses its blanks, as "openBox(1).Thecard...").
# usage: man_pages_test.sh FOLDER-OF-PAGES
set -u
dir=${1:?usage: man_pages_test.sh FOLDER-OF-PAGES}
fail=0
for page in "$dir"/*.1; do
  name=$(basename "$page")
  for width in 65 80 100; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=$width man --warnings -l "$page" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
      echo "$name: man warns at $width columns: $warnings"
      fail=1
    fi
  done
  if ! lexgrog "$page" >/dev/null 2>&1; then
    echo "$name: lexgrog cannot read its NAME section"
    fail=1
  fi
  # Words of 30 letters or more do not occur in these pages: one is a sentence
  # that lost its blanks.
  long=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$page" 2>/dev/null | col -b | grep -oE '[A-Za-z.,()]{30,}' | head -3)
  if [ -n "$long" ]; then
    echo "$name: words run together: $long"
    fail=1
  fi
done
exit $fail
