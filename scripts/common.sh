# Shared by the scripts: configure and build one build tree.
# usage: qv_build <dir> <cmake args...>
QV_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
QV_JOBS="${QV_JOBS:-$(nproc)}"
# The compiler cache lives outside the tree so a fresh clone (CI) reuses it;
# paths are hashed relative to the tree, so any clone hits the same entries.
export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvella/ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$QV_ROOT}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"

qv_build() {
  local dir="$1"; shift
  mkdir -p "$QV_ROOT/$dir"
  # Configure's chatter goes to a log; its errors (stderr) reach the terminal,
  # and a failure names the log.
  local log="$QV_ROOT/$dir/configure.log"
  # Configured before with the same options: ninja re-runs CMake by itself
  # when a CMakeLists.txt changed, so a warm build skips the configure.
  local args_file="$QV_ROOT/$dir/.qv-configure-args"
  if [ -f "$QV_ROOT/$dir/build.ninja" ] && [ -f "$args_file" ] && [ "$(cat "$args_file")" = "$*" ]; then
    cmake --build "$QV_ROOT/$dir" -j "$QV_JOBS"
    return
  fi
  rm -f "$args_file"
  if ! cmake -S "$QV_ROOT" -B "$QV_ROOT/$dir" -G Ninja "$@" >"$log"; then
    tail -n 20 "$log" >&2
    echo "configuring $dir failed (log: $log)" >&2
    return 1
  fi
  echo "$*" >"$args_file"
  cmake --build "$QV_ROOT/$dir" -j "$QV_JOBS"
}
