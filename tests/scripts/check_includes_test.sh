#!/usr/bin/env bash
# The include-order check against small trees: each case adds one file to a tree whose includes all point
# down, and says whether the check must refuse it and what it must name.
# Usage: check_includes_test.sh path/to/check-includes
set -euo pipefail
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

base_tree() {
    local t=$1
    mkdir -p "$t"/src/{low,mid,top}
    echo 'foreach(dir low mid top)' >"$t/CMakeLists.txt"
    printf '// The lowest library.\n#pragma once\n' >"$t/src/low/a.h"
    printf '// Public part of mid.\n#pragma once\n#include "low/a.h"\n' >"$t/src/mid/pub.h"
    # The marker wraps across two comment lines, with a blank line before the code.
    printf '// What mid keeps to itself. Not for use outside\n// src/mid.\n\n#pragma once\n' >"$t/src/mid/inner.h"
    printf '#include "mid/inner.h"\n#include "mid/pub.h"\n#include <vector>\n' >"$t/src/mid/pub.cpp"
    printf '#include "embedded/assets.h"\n#include "low/a.h"\n#include "mid/pub.h"\n#include "top/b.h"\n' \
        >"$t/src/top/b.cpp"
    printf '#pragma once\n' >"$t/src/top/b.h"
}

# name | file to add | its text | expected exit code | text the report must hold
cases=(
    'downward and sideways includes pass|src/top/c.cpp|#include "low/a.h"\n#include "mid/pub.h"\n|0|'
    'a folder includes its own internal header|src/mid/more.cpp|#include "mid/inner.h"\n|0|'
    'upward from a source file|src/mid/up.cpp|#include <string>\n\n#include "top/b.h"\n|1|src/mid/up.cpp:3: mid includes top/b.h'
    'upward from a header|src/low/up.h|#pragma once\n#include "mid/pub.h"\n|1|src/low/up.h:2: low includes mid/pub.h'
    'upward with spaces in the directive|src/low/sp.cpp|  #  include  "top/b.h"\n|1|src/low/sp.cpp:1: low includes top/b.h'
    'an internal header from a higher folder|src/top/in.cpp|#include "mid/inner.h"\n|1|src/top/in.cpp:1: top includes mid/inner.h, which is internal to src/mid'
    'a folder outside the library order|src/extra/x.cpp|#include "low/a.h"\n|1|src/extra: not in the library order'
)

failures=0
for c in "${cases[@]}"; do
    IFS='|' read -r name file text want_code want_text <<<"$c"
    tree="$work/tree"
    rm -rf "$tree"
    base_tree "$tree"
    mkdir -p "$(dirname "$tree/$file")"
    printf "$text" >"$tree/$file"
    code=0
    report=$("$check" "$tree" 2>&1) || code=$?
    if [ "$code" != "$want_code" ] || { [ -n "$want_text" ] && [[ "$report" != *"$want_text"* ]]; } ||
        { [ "$want_code" = 1 ] && [ "$(wc -l <<<"$report")" -ne 1 ]; }; then
        echo "FAIL: $name: exit $code (want $want_code), report:" >&2
        echo "$report" >&2
        failures=$((failures + 1))
    fi
done

# Several faults are all reported, not only the first.
rm -rf "$work/tree"
base_tree "$work/tree"
printf '#include "top/b.h"\n' >"$work/tree/src/low/one.cpp"
printf '#include "mid/inner.h"\n' >"$work/tree/src/top/two.cpp"
code=0
report=$("$check" "$work/tree" 2>&1) || code=$?
if [ "$code" != 1 ] || [ "$(grep -c includes <<<"$report")" != 2 ]; then
    echo "FAIL: two faults: exit $code, report:" >&2
    echo "$report" >&2
    failures=$((failures + 1))
fi

# A tree without the library order is refused, not passed.
rm -f "$work/tree/CMakeLists.txt"
touch "$work/tree/CMakeLists.txt"
code=0
"$check" "$work/tree" >/dev/null 2>&1 || code=$?
if [ "$code" != 2 ]; then
    echo "FAIL: no library order: exit $code (want 2)" >&2
    failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] && echo "all include-order cases pass"
exit $((failures > 0))
