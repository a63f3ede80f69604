#!/usr/bin/env bash
# Runs a command on a display server of its own and stops everything it
# started afterwards, also when the command fails or the run is interrupted:
#
#   bash with-server.sh x11|wayland [--atspi] COMMAND [ARG...]
#
# x11:     an X server in memory (Xvfb, on a display number it picks itself)
#          with the openbox window manager; QT_QPA_PLATFORM=xcb.
# wayland: the weston compositor with its headless back end, on a socket of
#          its own; QT_QPA_PLATFORM=wayland.
# Each run has its own XDG_RUNTIME_DIR and its own private D-Bus session bus.
# --atspi: the accessibility bus of that session (the AT-SPI bus launcher and
#          registry) is started as well, and the toolkit's bridge is switched
#          on (QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1).
# The command's exit code is the script's; 77 (skipped) when the server's
# programs are not installed (scripts/setup-debian.sh installs them). On
# wayland a command that the Wayland client library aborts (see below) is
# run once more, and the second run's exit code counts.
set -uo pipefail

kind="${1:-}"
shift || true
atspi=0
if [ "${1:-}" = --atspi ]; then
  atspi=1
  shift
fi
if [ "$kind" != x11 ] && [ "$kind" != wayland ] || [ $# -eq 0 ]; then
  echo "usage: with-server.sh x11|wayland [--atspi] COMMAND [ARG...]" >&2
  exit 2
fi

need() {
  local p
  for p in "$@"; do
    if ! command -v "$p" >/dev/null 2>&1; then
      echo "with-server: $p is not installed; skipped" >&2
      exit 77
    fi
  done
}
need dbus-daemon
case "$kind" in
  x11) need Xvfb openbox ;;
  wayland) need weston ;;
esac
launcher=""
if [ "$atspi" = 1 ]; then
  for l in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
    [ -x "$l" ] && launcher="$l" && break
  done
  [ -n "$launcher" ] || { echo "with-server: at-spi2-core is not installed; skipped" >&2; exit 77; }
fi

run_dir="$(mktemp -d "${TMPDIR:-/tmp}/fs-display.XXXXXX")"
chmod 700 "$run_dir"
export XDG_RUNTIME_DIR="$run_dir"
# Every process started here carries this mark in its environment, so that
# those that the session bus starts on demand are found and stopped too.
export FS_DISPLAY_RUN="$run_dir"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS SESSION_MANAGER
export XDG_SESSION_TYPE="$kind"
export HOME="${HOME:-$run_dir}"
pids=()

# The processes of this run: those started here and everything that carries
# the run's mark (the bus's activated services and their children).
marked() {
  local env pid
  for env in /proc/[0-9]*/environ; do
    pid="${env#/proc/}"
    pid="${pid%/environ}"
    [ "$pid" = "$$" ] && continue
    grep -qzxF "FS_DISPLAY_RUN=$run_dir" "$env" 2>/dev/null && echo "$pid"
  done
}

stop_all() {
  local status=$?
  trap - EXIT INT TERM HUP
  local p left
  for p in "${pids[@]}" $(marked); do kill -TERM "$p" 2>/dev/null; done
  for _ in $(seq 1 50); do
    left=""
    for p in "${pids[@]}" $(marked); do kill -0 "$p" 2>/dev/null && left="$left $p"; done
    [ -z "$left" ] && break
    sleep 0.1
  done
  for p in $left; do kill -KILL "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$run_dir"
  exit "$status"
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# Waits up to 20 s (the machine may be busy) for a file to be non-empty.
wait_for() {
  local what="$1" pid="$2"
  for _ in $(seq 1 400); do
    [ -s "$what" ] || [ -S "$what" ] && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

# The private session bus.
dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$run_dir/bus" >"$run_dir/bus.log" 2>&1 &
pids+=($!)
wait_for "$run_dir/bus" "$!" || { echo "with-server: the session bus did not start" >&2; exit 1; }
DBUS_SESSION_BUS_ADDRESS="$(head -n 1 "$run_dir/bus")"
export DBUS_SESSION_BUS_ADDRESS

case "$kind" in
  x11)
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$run_dir/display" \
      >"$run_dir/xvfb.log" 2>&1 &
    pids+=($!)
    if ! wait_for "$run_dir/display" "$!"; then
      echo "with-server: Xvfb did not start:" >&2
      cat "$run_dir/xvfb.log" >&2
      exit 1
    fi
    export DISPLAY=":$(head -n 1 "$run_dir/display")"
    # openbox runs its start-up command once it manages the screen.
    openbox --sm-disable --startup "touch $run_dir/wm-ready" >"$run_dir/openbox.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 1 400); do
      [ -e "$run_dir/wm-ready" ] && break
      sleep 0.05
    done
    [ -e "$run_dir/wm-ready" ] || { echo "with-server: openbox did not start" >&2; cat "$run_dir/openbox.log" >&2; exit 1; }
    export QT_QPA_PLATFORM=xcb
    ;;
  wayland)
    socket="wayland-fs"
    weston --backend=headless-backend.so --socket="$socket" --idle-time=0 --width=1280 --height=1024 \
      --no-config >"$run_dir/weston.log" 2>&1 &
    pids+=($!)
    if ! wait_for "$run_dir/$socket" "$!"; then
      echo "with-server: weston did not start:" >&2
      cat "$run_dir/weston.log" >&2
      exit 1
    fi
    export WAYLAND_DISPLAY="$socket"
    export QT_QPA_PLATFORM=wayland
    # The headless compositor has no seat. Qt 6.4's Wayland text input then
    # crashes on the first key event that a test sends to a focused field
    # (it asks the missing seat for its text-input object), so the plain
    # compose input context stands in for it.
    export QT_IM_MODULE=compose
    ;;
esac

if [ "$atspi" = 1 ]; then
  "$launcher" --launch-immediately >"$run_dir/atspi.log" 2>&1 &
  pids+=($!)
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
  export NO_AT_BRIDGE=0
fi

# In the background, so that a signal to this script is acted on at once
# (a foreground command would hold the traps back until it ends).
if [ "$kind" != wayland ]; then
  "$@" &
  pids+=($!)
  wait "$!"
  exit
fi

# Qt 6.4's Wayland client now and then aborts inside libwayland-client
# ("wl_proxy_unref: Assertion `proxy->refcount > 0' failed") when a popup or
# a modal box closes right after it opened: a fault of the library, not of
# the program. Such a run is said so and run once more; any other failure,
# and that abort twice, fails.
library_abort="wl_proxy_unref: Assertion \`proxy->refcount > 0' failed"
for attempt in 1 2; do
  "$@" 2>"$run_dir/stderr.log" &
  pids+=($!)
  status=0
  wait "$!" || status=$?
  cat "$run_dir/stderr.log" >&2
  if [ "$attempt" = 1 ] && [ "$status" -ne 0 ] && grep -qF "$library_abort" "$run_dir/stderr.log"; then
    echo "with-server: the Wayland client library aborted (see above); running the test once more" >&2
    continue
  fi
  exit "$status"
done
