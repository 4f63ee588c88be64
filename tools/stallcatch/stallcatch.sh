#!/usr/bin/env bash
# Repeats one start or exit of the client's window (WebKitGTK) on a private
# Xvfb until a run overruns its limit, then saves every thread's stack of the
# client and of its WebKit child processes (gdb), with the run's log.
#
# usage: tools/stallcatch/stallcatch.sh CASE [--runs N] [--limit S] [--load N] [--disk N] [--evict]
#                                         [--all] [--out DIR]
#   CASE missing-page   start on a missing local page: the offline page must
#                       load within the limit
#        sigterm-flood  play the local server through tools/stallcatch/floodproxy.py,
#                       which floods the client with ping requests; SIGTERM
#                       the client mid-flood: it must end within the limit
#   --runs N   how many runs (default 100); stops at the first overrun unless --all
#   --all      go on after an overrun
#   --limit S  seconds (default 15)
#   --load N   N busy loops beside the runs (default 0), ended with the script
#   --evict    before each start, drop the client's and WebKit's libraries,
#              the fonts and their cache from the page cache, so they are read
#              from disk again, as on a machine whose cache was taken by other
#              work (pages another process still maps stay)
#   --disk N   N loops beside the runs writing 400 MB and syncing it, ended
#              with the script
#   --out DIR  where stacks and logs go (default build/stallcatch)
# Each run's process tree is sampled from /proc (procsample.py: thread states,
# page faults, kernel stacks); the samples are kept with an overrun, and with
# a start whose first load waited past the client's first "Still waiting"
# line, and with an exit that took 5 s or more, even within the limit.
# QV_RUN_TREE names the build tree (default build/release). The client's
# stderr is kept with the stacks (WEBKIT_DEBUG=... passes WebKit's own log).
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
case "${1:-}" in
  # The comment at the top is the usage.
  -h|--help) sed -n '2,/^set -uo/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;;
esac
case_name="${1:-}"; shift || true
runs=100 limit=15 load=0 out=build/stallcatch all=0 evict=0 disk=0
while [ $# -gt 0 ]; do
  case "$1" in
    --runs|--limit|--load|--out|--disk)
      [ $# -ge 2 ] || { echo "$1 takes a value" >&2; exit 2; } ;;
  esac
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --limit) limit="$2"; shift 2 ;;
    --load) load="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --all) all=1; shift ;;
    --evict) evict=1; shift ;;
    --disk) disk="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
case "$case_name" in missing-page|sigterm-flood) ;; *) echo "usage: $0 missing-page|sigterm-flood [options]" >&2; exit 2 ;; esac
for pair in "--runs=$runs" "--limit=$limit" "--load=$load" "--disk=$disk"; do
  case "${pair#*=}" in
    ''|*[!0-9]*) echo "${pair%%=*} takes a whole number (got '${pair#*=}')" >&2; exit 2 ;;
  esac
done
if [ "$runs" -lt 1 ] || [ "$limit" -lt 1 ]; then echo "--runs and --limit take a number from 1" >&2; exit 2; fi
[ -n "$out" ] || { echo "--out takes a folder" >&2; exit 2; }
tree="${QV_RUN_TREE:-build/release}"
client="$tree/app/client/quorvella"
[ -x "$client" ] || { echo "no client in $tree" >&2; exit 1; }
mkdir -p "$out"
out="$(realpath "$out")"

pids=()
cleanup() {
  # An interrupted run's client and proxy too.
  [ -n "${pid:-}" ] && kill -KILL "$pid" 2>/dev/null
  [ -n "${proxy_pid:-}" ] && kill "$proxy_pid" 2>/dev/null
  for helper in "${pids[@]}"; do pkill -P "$helper" 2>/dev/null; kill "$helper" 2>/dev/null; done
  wait 2>/dev/null
  rm -f "$out"/disk*.fill
  [ -n "${home:-}" ] && rm -rf "$home"
}
trap cleanup EXIT
for _ in $(seq 1 "$load"); do (while :; do :; done) & pids+=($!); done
for n in $(seq 1 "$disk"); do
  (while :; do
     dd if=/dev/zero of="$out/disk$n.fill" bs=1M count=400 conv=fsync status=none
     rm -f "$out/disk$n.fill"
   done) & pids+=($!)
done

webkit_dir=""
for dir in /usr/lib/x86_64-linux-gnu/webkit2gtk-4.*; do [ -d "$dir" ] && { webkit_dir="$dir"; break; }; done
evict_files=()
if [ "$evict" = 1 ]; then
  mapfile -t evict_files < <({ ldd "$client"; [ -n "$webkit_dir" ] && ldd "$webkit_dir"/WebKitWebProcess "$webkit_dir"/WebKitNetworkProcess; } |
                               awk '/=> \//{print $3}' | sort -u)
  evict_files+=("$client")
  [ -n "$webkit_dir" ] && evict_files+=("$webkit_dir"/WebKit*Process)
  # What the web process reads at its start besides its code: fonts and
  # their cache.
  mapfile -t -O "${#evict_files[@]}" evict_files < <(find /usr/share/fonts /var/cache/fontconfig -type f 2>/dev/null)
fi
evict_cache() {
  [ "${#evict_files[@]}" -gt 0 ] || return 0
  printf '%s\n' "${evict_files[@]}" | python3 -c 'import os, sys
for f in sys.stdin.read().splitlines():
    try:
        fd = os.open(f, os.O_RDONLY)
    except OSError:
        continue
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    os.close(fd)'
}

display_file="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
pids+=($!)
for _ in $(seq 1 200); do [ -s "$display_file" ] && break; sleep 0.05; done
DISPLAY=":$(tr -dc 0-9 <"$display_file")"
export DISPLAY
rm -f "$display_file"

server_port=""
if [ "$case_name" = sigterm-flood ]; then
  server_out="$out/server.out"
  "$tree/tools/streamserver/qv_streamserver" --bind 127.0.0.2 --version 4.0.4 --players 2 --live \
    --print-port --quiet >"$server_out" &
  pids+=($!)
  for _ in $(seq 1 200); do grep -q '^PORT' "$server_out" 2>/dev/null && break; sleep 0.05; done
  server_port="$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$server_out")"
fi

# stacks <pid> <file>: every thread's stack of the process and of its
# descendants (WebKit's web and network processes).
stacks() {
  local pid="$1" file="$2" child
  {
    echo "=== pid $pid: $(tr '\0' ' ' </proc/"$pid"/cmdline 2>/dev/null)"
    gdb -p "$pid" -batch -ex 'thread apply all bt' 2>/dev/null
  } >>"$file"
  for child in $(pgrep -P "$pid"); do stacks "$child" "$file"; done
}

now_ms() { date +%s%3N; }
# The run's sampler (procsample.py) of the client's process tree, from its
# start: under a busy disk the sampler's own start can take longer than the
# exit it is to watch.
start_sampler() {
  python3 tools/stallcatch/procsample.py "$pid" "$home/samples" --until "$home/stop-sampling" &
  sampler=$!
}
stop_sampler() {
  touch "$home/stop-sampling"
  wait "$sampler" 2>/dev/null
}
# keep <kind>: the run's log and samples (after the SIGTERM's moment, in the
# flood case) beside the stacks, named <case>-run<N>.<kind>log and .samples.
keep() {
  cp "$log" "$out/$case_name-run$run.${1}log"
  cat "$home/sigterm" "$home/samples" >"$out/$case_name-run$run.${1}samples"
}
overruns=0
for run in $(seq 1 "$runs"); do
  home="$(mktemp -d /tmp/qv_stall_XXXXXX)"
  mkdir -m 700 "$home/run"
  log="$home/client.log"
  env_args=(HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME="$home/data"
            XDG_CONFIG_HOME="$home/config" SDL_AUDIODRIVER=dummy SDL_JOYSTICK_HIDAPI=0 SDL_JOYSTICK_DISABLE_UDEV=1)
  : >"$home/sigterm"
  : >"$home/samples"
  proxy_pid=""
  verdict=""
  evict_cache
  if [ "$case_name" = missing-page ]; then
    env "${env_args[@]}" "$client" --front-end=ms-appx-web:///testfront/missing.html --log-file="$log" \
      --log-level=1 >/dev/null 2>"$home/stderr" &
    pid=$!
    start_sampler
    start=$(now_ms)
    while :; do
      grep -qF "Navigation complete for webview ms-appx-web:///Assets/Resources/nointernet.html" "$log" 2>/dev/null && break
      kill -0 "$pid" 2>/dev/null || { verdict="ended early"; break; }
      [ $(( $(now_ms) - start )) -lt $(( limit * 1000 )) ] || { verdict="no offline page within $limit s"; break; }
      sleep 0.1
    done
    took=$(( $(now_ms) - start ))
    stop_sampler
    if [ -z "$verdict" ] && grep -q "Still waiting for WebKit to load" "$log"; then
      keep waited.
      echo "run $run: the first load waited; log and samples kept" >&2
    fi
  else
    proxy_out="$home/proxy.out"
    python3 tools/stallcatch/floodproxy.py 127.0.0.2 127.0.0.2 "$server_port" >"$proxy_out" &
    proxy_pid=$!
    for _ in $(seq 1 200); do grep -q '^PORT' "$proxy_out" 2>/dev/null && break; sleep 0.05; done
    proxy_port="$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$proxy_out")"
    env "${env_args[@]}" "$client" "--front-end=ms-appx-web:///testfront/index.html?play=local" \
      "-localServer=127.0.0.2:$proxy_port" --log-file="$log" --log-level=1 >/dev/null 2>"$home/stderr" &
    pid=$!
    start_sampler
    start=$(now_ms)
    while ! grep -q FLOODING "$proxy_out"; do
      kill -0 "$pid" 2>/dev/null || { verdict="ended before the flood"; break; }
      [ $(( $(now_ms) - start )) -lt 60000 ] || { verdict="no flood within 60 s"; break; }
      sleep 0.1
    done
    if [ -z "$verdict" ]; then
      sleep 0.$(( RANDOM % 10 ))
      echo "# SIGTERM at $(date +%s.%3N)" >"$home/sigterm"
      kill -TERM "$pid"
      start=$(now_ms)
      while kill -0 "$pid" 2>/dev/null; do
        [ $(( $(now_ms) - start )) -lt $(( limit * 1000 )) ] || { verdict="not ended $limit s after SIGTERM"; break; }
        sleep 0.05
      done
    fi
    stop_sampler
    took=$(( $(now_ms) - start ))
    if [ -z "$verdict" ] && [ "$took" -ge 5000 ]; then
      keep slow.
      echo "run $run: ended $took ms after SIGTERM; log and samples kept" >&2
    fi
  fi
  if [ -n "$verdict" ] && kill -0 "$pid" 2>/dev/null; then
    overruns=$(( overruns + 1 ))
    file="$out/$case_name-run$run.stacks"
    : >"$file"
    stacks "$pid" "$file"
    keep ""
    cp "$home/stderr" "$out/$case_name-run$run.stderr"
    echo "run $run: $verdict after $took ms; stacks in $file" >&2
  else
    echo "run $run: ${verdict:-ok} in $took ms"
  fi
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  [ -n "$proxy_pid" ] && { kill "$proxy_pid" 2>/dev/null; wait "$proxy_pid" 2>/dev/null; }
  pid="" proxy_pid=""
  rm -rf "$home"; home=""
  [ "$overruns" -gt 0 ] && [ "$all" = 0 ] && break
done
echo "$overruns overrun(s) in $run run(s)"
[ "$overruns" = 0 ]
