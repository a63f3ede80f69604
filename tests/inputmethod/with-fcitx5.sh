#!/usr/bin/env bash
# Runs a window test with the real fcitx5 input method and its pinyin engine,
# on the X server that display/with-server.sh started:
#
#   bash with-server.sh x11 bash with-fcitx5.sh TEST_PROGRAM [ARG...]
#
# fcitx5 gets a configuration of its own (the US keyboard layout, then
# pinyin, switched by Ctrl+Space), in a home folder of its own; the toolkit
# talks to it through its Qt 6 front end (QT_IM_MODULE=fcitx) on the run's
# session bus. 77 (skipped) when fcitx5, its pinyin engine or its Qt 6 front
# end is not installed (Debian packages fcitx5, fcitx5-chinese-addons,
# fcitx5-frontend-qt6; scripts/setup-debian.sh installs them).
set -uo pipefail

skip() {
  echo "with-fcitx5: $1 is not installed; skipped" >&2
  exit 77
}
command -v fcitx5 >/dev/null 2>&1 || skip fcitx5
command -v fcitx5-remote >/dev/null 2>&1 || skip fcitx5-remote
command -v xdotool >/dev/null 2>&1 || skip xdotool
found() { compgen -G "$1" >/dev/null; }
found "/usr/lib/*/fcitx5/libpinyin.so" || skip "the pinyin engine (fcitx5-chinese-addons)"
found "/usr/lib/*/qt6/plugins/platforminputcontexts/libfcitx5platforminputcontextplugin.so" ||
  skip "the Qt 6 front end (fcitx5-frontend-qt6)"
[ -n "${DISPLAY:-}" ] && [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || {
  echo "with-fcitx5: needs the X server and session bus of display/with-server.sh" >&2
  exit 2
}

home="$(mktemp -d "${TMPDIR:-/tmp}/fs-fcitx5.XXXXXX")"
fcitx=""
finish() {
  local status=$?
  trap - EXIT INT TERM HUP
  if [ -n "$fcitx" ]; then
    kill -TERM "$fcitx" 2>/dev/null
    for _ in $(seq 1 50); do kill -0 "$fcitx" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$fcitx" 2>/dev/null
    wait "$fcitx" 2>/dev/null
  fi
  rm -rf "$home"
  exit "$status"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache"
mkdir -p "$XDG_CONFIG_HOME/fcitx5/conf"
cat >"$XDG_CONFIG_HOME/fcitx5/profile" <<'PROFILE'
[Groups/0]
Name=Default
Default Layout=us
DefaultIM=pinyin

[Groups/0/Items/0]
Name=keyboard-us
Layout=

[Groups/0/Items/1]
Name=pinyin
Layout=

[GroupOrder]
0=Default
PROFILE
# Ctrl+Space switches between the two; the candidates come in a window of
# their own (no system tray needed); the first candidate is the most likely
# one, whatever was typed before (no learning from earlier runs).
cat >"$XDG_CONFIG_HOME/fcitx5/config" <<'CONFIG'
[Hotkey/TriggerKeys]
0=Control+space

[Behavior]
ShareInputState=All
ShowInputMethodInformation=False
CONFIG

# Now and then fcitx5 fails to take its name on a bus that has just come up
# ("Unable to request dbus name") and ends at once; it is started once more.
started() {
  fcitx5 --disable=all --enable=pinyin,punctuation,classicui,dbus,dbusfrontend,xcb,keyboard \
    >"$home/fcitx5.log" 2>&1 &
  fcitx=$!
  local state
  for _ in $(seq 1 400); do
    # 1: running, the keyboard layout active; 2: pinyin active.
    state="$(fcitx5-remote 2>/dev/null)"
    [ "$state" = 1 ] || [ "$state" = 2 ] && return 0
    kill -0 "$fcitx" 2>/dev/null || break
    sleep 0.05
  done
  kill -TERM "$fcitx" 2>/dev/null
  wait "$fcitx" 2>/dev/null
  fcitx=""
  return 1
}
start=$(date +%s%N)
if ! started && ! started; then
  echo "with-fcitx5: fcitx5 did not start:" >&2
  cat "$home/fcitx5.log" >&2
  exit 1
fi
echo "with-fcitx5: fcitx5 $(fcitx5 --version 2>/dev/null) ready after $(( ($(date +%s%N) - start) / 1000000 )) ms"

export QT_IM_MODULE=fcitx FS_REAL_INPUT_METHOD=fcitx5
"$@" &
child=$!
wait "$child"
status=$?
[ "$status" -eq 0 ] || { echo "with-fcitx5: fcitx5's log:" >&2; cat "$home/fcitx5.log" >&2; }
exit "$status"
