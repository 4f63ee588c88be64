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
  cmake -S "$QV_ROOT" -B "$QV_ROOT/$dir" -G Ninja "$@" >/dev/null
  cmake --build "$QV_ROOT/$dir" -j "$QV_JOBS"
}
