# Shared by the scripts: configure and build one build tree.
# usage: qv_build <dir> <cmake args...>
QV_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
QV_JOBS="${QV_JOBS:-$(nproc)}"
export CCACHE_DIR="${CCACHE_DIR:-$QV_ROOT/.ccache}"

qv_build() {
  local dir="$1"; shift
  cmake -S "$QV_ROOT" -B "$QV_ROOT/$dir" -G Ninja "$@" >/dev/null
  cmake --build "$QV_ROOT/$dir" -j "$QV_JOBS"
}
