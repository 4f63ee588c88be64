# shellcheck shell=bash
# Shared by the scripts' self-tests (scripts/check-*), after common.sh: a
# scratch copy of the tree's scripts to run, and stand-ins for the programs
# they call.

# qv_scratch_root <dir>: copies what the scripts read of the tree (scripts/,
# .ci/, the fuzz target list and limits, the benchmarks' road table, the
# python tools) into <dir>. A script run from there takes <dir> for the tree,
# so whatever it writes lands there and the real tree stays as it is.
qv_scratch_root() {
  local dir="$1" f
  mkdir -p "$dir/fuzz" "$dir/bench"
  cp -a "$QV_ROOT/scripts" "$QV_ROOT/.ci" "$dir/"
  cp "$QV_ROOT/fuzz/CMakeLists.txt" "$QV_ROOT/fuzz/limits.txt" "$dir/fuzz/"
  cp "$QV_ROOT/bench/compare.py" "$dir/bench/"
  while read -r f; do
    mkdir -p "$dir/$(dirname "$f")"
    cp "$QV_ROOT/$f" "$dir/$f"
  done < <(qv_python_tools)
}

# The python tools a person may run, relative to the tree.
qv_python_tools() {
  find "$QV_ROOT/tools" -name '*.py' -printf 'tools/%P\n' | sort
}

# qv_stand_in <bin dir> <name> <bash lines>: a program <name> in <bin dir>
# running the lines; put the folder first on PATH.
qv_stand_in() {
  mkdir -p "$1"
  printf '#!/bin/bash\n%s\n' "$3" >"$1/$2"
  chmod +x "$1/$2"
}

# qv_system_bin <dir> <program...>: links the machine's own programs into
# <dir>. A PATH of stand-ins and this folder alone decides which programs
# exist, whatever the machine has (sudo, say).
qv_system_bin() {
  local dir="$1" program path; shift
  mkdir -p "$dir"
  for program in "$@"; do
    path="$(type -P "$program")" || continue
    ln -sf "$path" "$dir/$program"
  done
}
