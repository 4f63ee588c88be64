# shellcheck shell=bash
# Shared by the scripts: their usage text, the line an unexpected failure
# prints, and configuring and building one build tree.
QV_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# The script's name, which begins its lines.
QV_SCRIPT="${0##*/}"

# qv_refuse <message>: a bad option or value, refused before any work (nothing
# set up, built or written): one line saying what is wrong, and status 2.
qv_refuse() {
  echo "$QV_SCRIPT: $*" >&2
  exit 2
}

# qv_check_number <what> <value> <min> [max]: refuses the value unless it is
# a whole number within the bounds. At most 9 digits, so that the shell's
# arithmetic (and a program's int) never overflows on it.
qv_check_number() {
  local what="$1" value="$2" min="$3" max="${4:-}" range
  if [[ "$value" =~ ^[0-9]{1,9}$ ]] && [ "$((10#$value))" -ge "$min" ] &&
     { [ -z "$max" ] || [ "$((10#$value))" -le "$max" ]; }; then
    return 0
  fi
  range="a whole number"
  if [ -n "$max" ]; then range+=" from $min to $max"; elif [ "$min" -gt 0 ]; then range+=", at least $min"; fi
  qv_refuse "$what takes $range (got '$value')"
}

# What each environment value the scripts read takes: "flag" (1 does it; 0 or
# empty does not) or "number MIN [MAX]". A script checks the ones it reads
# with qv_check_env before any work, so a typo never reaches a build or runs
# the step it meant to skip.
declare -A QV_ENV_TAKES=(
  [QV_JOBS]="number 1"
  [QV_SKIP_SETUP]=flag
  [QV_SKIP_TSAN]=flag
  [QV_FUZZ_SECONDS]="number 0"
  [QV_FUZZ_SEED]="number 0"
)

# qv_check_env <name...>: refuses a value set in the environment that its
# name does not take; unset or empty means the default.
qv_check_env() {
  local name value rule
  for name in "$@"; do
    value="${!name:-}"
    [ -n "$value" ] || continue
    read -r -a rule <<<"${QV_ENV_TAKES[$name]}"
    case "${rule[0]}" in
      flag) [[ "$value" == [01] ]] || qv_refuse "$name takes 1 or 0 (got '$value')" ;;
      number) qv_check_number "$name" "$value" "${rule[@]:1}" ;;
    esac
  done
}

# What scripts/test reads (it passes QV_FUZZ_SEED on to scripts/fuzz);
# scripts/ci-time checks them too before the run it starts in a fresh clone.
qv_check_test_env() {
  qv_check_env QV_SKIP_SETUP QV_SKIP_TSAN QV_FUZZ_SECONDS QV_FUZZ_SEED
}

# Every build step takes its parallel jobs from here.
qv_check_env QV_JOBS
QV_JOBS="${QV_JOBS:-$(nproc)}"
QV_JOBS=$((10#$QV_JOBS))
# The compiler cache lives outside the tree so a fresh clone (CI) reuses it;
# paths are hashed relative to the tree, so any clone hits the same entries.
export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvella/ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$QV_ROOT}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"

# qv_cpus_exist <list>: true when the CPU list, as taskset reads it (0,1 or
# 0-3,6), names only CPUs this machine has.
qv_cpus_exist() {
  local part low high
  [[ "$1" =~ ^[0-9]+(-[0-9]+)?(,[0-9]+(-[0-9]+)?)*$ ]] || return 1
  for part in ${1//,/ }; do
    low="${part%-*}"; high="${part#*-}"
    [ "$((10#$low))" -le "$((10#$high))" ] || return 1
    [ -d "/sys/devices/system/cpu/cpu$((10#$low))" ] && [ -d "/sys/devices/system/cpu/cpu$((10#$high))" ] || return 1
  done
}

# qv_usage <script>: prints the script's leading comment block (from line 2
# up to its first line that is not a comment), which is its usage, so --help
# never shows code however the block grows.
qv_usage() {
  awk 'NR == 1 { next } /^#/ { sub(/^# ?/, ""); print; next } { exit }' "$1"
}

# The log that explains the failure at hand, named by the failure line; a
# script sets it while a step whose output goes to a log runs.
QV_ERROR_LOG=""

# qv_trap_errors: from here on, a command whose failure ends the script
# (set -e) first prints one line naming the script, the command and its line,
# and QV_ERROR_LOG when set. Without it such an end is silent. Failures the
# script handles (if, ||, &&) and its own exits print nothing more. errtrace
# (-E) carries the trap into functions, where set -e also ends the script.
qv_trap_errors() {
  set -E
  trap 'qv_report_error "$?" "$BASH_COMMAND" "$*"' ERR
}

# qv_report_error <status> <command text> <words of the function's arguments>
qv_report_error() {
  local status="$1" command="$2" args="$3"
  # A command substitution runs without set -e, so a failure in it does not
  # end anything: its caller's assignment fails and reports instead.
  [[ "$-" == *e* ]] || return 0
  # The stack: frame 1 is the failing command's function (or main).
  local n=${#FUNCNAME[@]} where
  local file="${BASH_SOURCE[1]}" line="${BASH_LINENO[0]}" script="${BASH_SOURCE[$((n - 1))]}"
  # A function that returned a failure leaves its "return" as the command:
  # the call on the failing line says more.
  if [[ "$command" == return* ]]; then
    command="$(sed -n "${line}p" "$file" 2>/dev/null)" || true
    command="${command#"${command%%[![:space:]]*}"}"
  fi
  # A stage runner's "$@" says nothing; its words do.
  [ "$command" != '"$@"' ] || command="$args"
  command="${command//$'\n'/ }"
  [ "${#command}" -le 200 ] || command="${command:0:200}..."
  if [ "$n" -le 2 ]; then
    where="line $line"
  else
    where="line $line (in ${FUNCNAME[1]}, called from line ${BASH_LINENO[$((n - 2))]})"
    [ "$file" = "$script" ] || where="${file##*/} $where"
  fi
  local message="${script##*/}: '$command' failed with exit status $status at $where"
  [ -z "$QV_ERROR_LOG" ] || message+="; its log: $QV_ERROR_LOG"
  echo "$message" >&2
}

# The ASan tree, which CI builds from scratch, builds with clang 14: the same
# sources took it 0.56 of gcc 12's CPU time (and a third of its system time),
# and it links with lld where that is installed. The TSan tree stays with the
# system's gcc, so CI still compiles everything with the compiler the release
# build uses; and under clang 14's TSan runtime the signal JavaScriptCore's
# collector stops a thread with, handled inside that runtime, deadlocked
# with another thread's fork.
QV_ASAN_ARGS=(-DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON -DQV_WERROR=ON
              -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14)
QV_TSAN_ARGS=(-DCMAKE_BUILD_TYPE=Debug -DQV_TSAN=ON -DQV_WERROR=ON)

# qv_build <dir> <cmake args...>: configures (when needed) and builds one tree.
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
  # Other options may name another compiler, which a kept cache would not
  # take: the tree is configured afresh (its objects rebuild as needed).
  rm -f "$QV_ROOT/$dir/CMakeCache.txt"
  if ! cmake -S "$QV_ROOT" -B "$QV_ROOT/$dir" -G Ninja "$@" >"$log"; then
    tail -n 20 "$log" >&2
    echo "configuring $dir failed (log: $log)" >&2
    QV_ERROR_LOG="$log"
    return 1
  fi
  echo "$*" >"$args_file"
  cmake --build "$QV_ROOT/$dir" -j "$QV_JOBS"
}
