#!/usr/bin/env bash
# The display servers of the window tests (tests/display/with-server.sh):
# for X11 and Wayland, the command runs with its own display, runtime folder
# and session bus; its exit code comes back; and once it has ended, also by
# failure or because the run was interrupted, nothing that the run started
# is left: no server, no bus, no process of the command, no runtime folder.
#
#   bash with_server_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail

source_dir="$(cd "${2:?usage: with_server_test.sh BUILD_DIR SOURCE_DIR}" && pwd)"
with_server="$source_dir/tests/display/with-server.sh"

failures=0
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# What the command under test notes down: its run's mark, its display, its
# session bus, and the pid of a process it leaves behind in the background.
cat >"$work/inner.sh" <<'EOF'
out="$1"
code="$2"
echo "$FS_DISPLAY_RUN" >"$out/run"
echo "${DISPLAY:-}${WAYLAND_DISPLAY:-}" >"$out/display"
echo "$XDG_RUNTIME_DIR" >"$out/runtime"
echo "$QT_QPA_PLATFORM" >"$out/platform"
dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId >/dev/null 2>&1 &&
  echo yes >"$out/bus"
sleep 300 &
echo $! >"$out/left"
if [ "$code" = wait ]; then
  touch "$out/ready"
  wait
fi
exit "$code"
EOF

# The processes that carry a run's mark.
marked() {
  local env
  for env in /proc/[0-9]*/environ; do
    grep -qzxF "FS_DISPLAY_RUN=$1" "$env" 2>/dev/null && { env="${env#/proc/}"; echo "${env%/environ}"; }
  done
}

# Whether a process runs (an ended one that nobody has reaped yet does not).
runs() {
  local state
  state="$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)"
  [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

nothing_left() { # what out
  local what="$1" out="$2" run left
  run="$(cat "$out/run" 2>/dev/null)"
  if [ -z "$run" ]; then
    fail "$what: the command ran"
    return
  fi
  left="$(marked "$run" | tr '\n' ' ')"
  if [ -z "$left" ] && ! runs "$(cat "$out/left")" && [ ! -e "$run" ]; then
    pass "$what: nothing is left running, the runtime folder is gone"
  else
    fail "$what: left running: ${left:-none}; runtime folder $( [ -e "$run" ] && echo kept || echo gone)"
  fi
}

status_of() { # server code
  local out="$work/$1-$2"
  mkdir -p "$out"
  bash "$with_server" "$1" bash "$work/inner.sh" "$out" "$2" >"$out/log" 2>&1
}

for server in x11 wayland; do
  out="$work/$server-3"
  status_of "$server" 3
  code=$?
  if [ "$code" = 77 ]; then
    echo "SKIP: $server: the server is not installed"
    continue
  fi
  [ "$code" = 3 ] && pass "$server: the command's exit code comes back" ||
    fail "$server: exit code $code, wanted 3: $(cat "$out/log")"
  [ -n "$(cat "$out/display")" ] && pass "$server: the command has a display" || fail "$server: no display"
  case "$server" in
    x11) want=xcb ;;
    wayland) want=wayland ;;
  esac
  [ "$(cat "$out/platform")" = "$want" ] && pass "$server: Qt's platform is $want" ||
    fail "$server: the platform is $(cat "$out/platform")"
  [ "$(cat "$out/runtime")" = "$(cat "$out/run")" ] && [ "$(cat "$out/runtime")" != "${XDG_RUNTIME_DIR:-}" ] &&
    pass "$server: a runtime folder of its own" || fail "$server: the runtime folder is shared"
  [ -e "$out/bus" ] && pass "$server: a session bus of its own answers" || fail "$server: no session bus"
  nothing_left "$server, after a failing command" "$out"

  # Interrupted while the command runs.
  out="$work/$server-wait"
  mkdir -p "$out"
  bash "$with_server" "$server" bash "$work/inner.sh" "$out" wait >"$out/log" 2>&1 &
  runner=$!
  for _ in $(seq 1 400); do
    [ -e "$out/ready" ] && break
    sleep 0.05
  done
  kill -TERM "$runner"
  wait "$runner"
  code=$?
  [ "$code" != 0 ] && pass "$server: an interrupted run fails ($code)" || fail "$server: an interrupted run passed"
  nothing_left "$server, after an interruption" "$out"
done

# Two runs at once get displays of their own.
a="$work/a" b="$work/b"
mkdir -p "$a" "$b"
bash "$with_server" x11 bash "$work/inner.sh" "$a" 0 >"$a/log" 2>&1 &
first=$!
bash "$with_server" x11 bash "$work/inner.sh" "$b" 0 >"$b/log" 2>&1
second=$?
wait "$first"
first=$?
if [ "$first" = 77 ] || [ "$second" = 77 ]; then
  echo "SKIP: two X servers at once: not installed"
elif [ "$first" = 0 ] && [ "$second" = 0 ] && [ "$(cat "$a/display")" != "$(cat "$b/display")" ]; then
  pass "two runs at once have displays of their own ($(cat "$a/display"), $(cat "$b/display"))"
else
  fail "two runs at once: exit codes $first, $second; displays $(cat "$a/display" 2>/dev/null), $(cat "$b/display" 2>/dev/null)"
fi

echo "with-server: $failures failed"
[ "$failures" -eq 0 ]
