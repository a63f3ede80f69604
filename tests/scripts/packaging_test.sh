#!/usr/bin/env bash
# Desktop integration: the desktop entry and the metainfo file pass their
# validators, `cmake --install` and the Debian package built by cpack put every
# file where the desktop expects it, and the package depends on the shared
# libraries it links as well as on the font and the icon theme.
#
#   bash packaging_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail

build="$(cd "${1:?usage: packaging_test.sh BUILD_DIR SOURCE_DIR}" && pwd)"
source_dir="$(cd "${2:?usage: packaging_test.sh BUILD_DIR SOURCE_DIR}" && pwd)"
desktop_id="files-search"
desktop_src="$source_dir/packaging/$desktop_id.desktop"
metainfo_src="$source_dir/packaging/$desktop_id.metainfo.xml"

failures=0
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
skip() { echo "SKIP: $*"; }
check() { # description command...
  local what="$1"
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The value of KEY in the [Desktop Entry] group of a desktop file.
desktop_value() { # file key
  awk -v key="$2" '
    /^\[/ { in_entry = ($0 == "[Desktop Entry]"); next }
    in_entry && index($0, key "=") == 1 { print substr($0, length(key) + 2); exit }
  ' "$1"
}

# Width and height of a PNG file, from its header.
png_size() { # file
  local bytes
  bytes="$(od -An -v -tu1 -j16 -N8 "$1" 2>/dev/null | tr -s ' \n' ' ')"
  # shellcheck disable=SC2086
  set -- $bytes
  [ "$#" -eq 8 ] || return 1
  echo "$((($1 << 24) | ($2 << 16) | ($3 << 8) | $4))x$((($5 << 24) | ($6 << 16) | ($7 << 8) | $8))"
}

is_png() { # file
  [ "$(od -An -v -tx1 -N8 "$1" 2>/dev/null | tr -d ' \n')" = "89504e470d0a1a0a" ]
}

metainfo_id="$(sed -n 's:.*<id>\([^<]*\)</id>.*:\1:p' "$metainfo_src" | head -n1)"
metainfo_release="$(sed -n 's:.*<release [^>]*version="\([^"]*\)".*:\1:p' "$metainfo_src" | head -n1)"
project_version="$(sed -n 's/^project([^)]*VERSION \([0-9][0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt" | head -n1)"

# --- the two files in the source tree ---------------------------------------

if command -v desktop-file-validate >/dev/null 2>&1; then
  check "desktop-file-validate accepts $desktop_id.desktop" desktop-file-validate "$desktop_src"
else
  skip "desktop-file-validate is not installed (Debian package desktop-file-utils)"
fi
if command -v appstreamcli >/dev/null 2>&1; then
  check "appstreamcli validate accepts $desktop_id.metainfo.xml" \
    appstreamcli validate --no-net "$metainfo_src"
else
  skip "appstreamcli is not installed (Debian package appstream)"
fi

exec_line="$(desktop_value "$desktop_src" Exec)"
check "the desktop entry starts the program without arguments (Exec=$exec_line)" \
  test "$exec_line" = "$desktop_id"
check "the desktop entry names the installed icon" \
  test "$(desktop_value "$desktop_src" Icon)" = "$desktop_id"
check "the desktop entry's window class is the application id" \
  test "$(desktop_value "$desktop_src" StartupWMClass)" = "$desktop_id"
check "the desktop entry has a Chinese name and comment" \
  test -n "$(desktop_value "$desktop_src" 'Name[zh_CN]')" -a -n "$(desktop_value "$desktop_src" 'Comment[zh_CN]')"
check "the desktop entry lists Utility;FileTools;" \
  test "$(desktop_value "$desktop_src" Categories)" = "Utility;FileTools;"
check "the metainfo file launches $desktop_id.desktop" \
  grep -q "<launchable type=\"desktop-id\">$desktop_id.desktop</launchable>" "$metainfo_src"
check "the newest release in the metainfo file ($metainfo_release) is the project version ($project_version)" \
  test -n "$project_version" -a "$metainfo_release" = "$project_version"

# --- what an installed tree must hold ---------------------------------------

# Checks the files below PREFIX (the install prefix, e.g. ROOT/usr).
check_tree() { # label prefix
  local label="$1" prefix="$2" size file
  check "$label: executable bin/$desktop_id" test -f "$prefix/bin/$desktop_id" -a -x "$prefix/bin/$desktop_id"
  check "$label: desktop entry share/applications/$desktop_id.desktop" \
    cmp -s "$desktop_src" "$prefix/share/applications/$desktop_id.desktop"
  for size in 16 32 48 128; do
    file="$prefix/share/icons/hicolor/${size}x${size}/apps/$desktop_id.png"
    if [ -f "$file" ] && is_png "$file" && [ "$(png_size "$file")" = "${size}x${size}" ]; then
      pass "$label: ${size}x${size} icon is a ${size} x ${size} PNG"
    else
      fail "$label: ${size}x${size} icon missing or not a ${size} x ${size} PNG: $file"
    fi
  done
  file="$prefix/share/icons/hicolor/scalable/apps/$desktop_id.svg"
  check "$label: scalable icon share/icons/hicolor/scalable/apps/$desktop_id.svg" \
    grep -q "<svg" "$file"
  check "$label: metainfo file share/metainfo/$metainfo_id.metainfo.xml" \
    cmp -s "$metainfo_src" "$prefix/share/metainfo/$metainfo_id.metainfo.xml"
  if command -v desktop-file-validate >/dev/null 2>&1; then
    check "$label: desktop-file-validate accepts the installed entry" \
      desktop-file-validate "$prefix/share/applications/$desktop_id.desktop"
  fi
}

if [ ! -x "$build/$desktop_id" ]; then
  fail "the program is not built: $build/$desktop_id"
  echo "packaging test: $failures failure(s)"
  exit 1
fi

install_root="$work/install"
if cmake --install "$build" --prefix "$install_root/usr" >"$work/install.log" 2>&1; then
  pass "cmake --install"
  check_tree "cmake --install" "$install_root/usr"
  if command -v appstreamcli >/dev/null 2>&1; then
    check "cmake --install: appstreamcli validate-tree accepts the installed tree" \
      appstreamcli validate-tree --no-net "$install_root"
  fi
else
  fail "cmake --install"
  cat "$work/install.log"
fi

# --- the Debian package ------------------------------------------------------

if [ ! -f "$build/CPackConfig.cmake" ]; then
  skip "no CPackConfig.cmake in $build (the project is not the top-level project)"
else
  missing=()
  for tool in dpkg-deb dpkg-shlibdeps file; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
  done
  if [ "${#missing[@]}" -ne 0 ]; then
    fail "building the package needs ${missing[*]} (Debian packages dpkg-dev, file)"
  elif cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1; then
    deb=("$work/package"/*.deb)
    if [ "${#deb[@]}" -ne 1 ] || [ ! -f "${deb[0]}" ]; then
      fail "cpack -G DEB made exactly one package (found: ${deb[*]})"
    else
      pass "cpack -G DEB built $(basename "${deb[0]}")"
      deb="${deb[0]}"
      root="$work/root"
      if dpkg-deb -x "$deb" "$root"; then
        pass "dpkg-deb -x"
        check_tree "package" "$root/usr"
      else
        fail "dpkg-deb -x $deb"
      fi

      depends="$(dpkg-deb -f "$deb" Depends)"
      echo "package Depends: $depends"
      # One dependency per line, without version constraints.
      dep_names="$(echo "$depends" | tr ',|' '\n\n' | sed 's/(.*//; s/^ *//; s/ *$//')"
      # Qt Core is libqt6core6t64 from Debian 13 on (64-bit time); the SVG
      # icon engine's package is the one the set-up script installs here.
      for dep in libqt6widgets6 'libqt6core6\(t64\)\{0,1\}' fonts-wqy-microhei adwaita-icon-theme \
        "$(. "$source_dir/scripts/setup-debian.sh" && echo "$FS_QT_SVG_ICONS")"; do
        check "the package depends on $dep" grep -qx "$dep" <<<"$dep_names"
      done
      check "the package recommends an input method's Qt 6 front end" \
        test "$(dpkg-deb -f "$deb" Recommends)" = "fcitx5-frontend-qt6 | ibus"
      check "the package is named $desktop_id" test "$(dpkg-deb -f "$deb" Package)" = "$desktop_id"
      check "the package's section is utils" test "$(dpkg-deb -f "$deb" Section)" = "utils"
      check "the package's version is the project version" \
        test "$(dpkg-deb -f "$deb" Version)" = "$project_version"
      check "the package has a maintainer and a description" \
        test -n "$(dpkg-deb -f "$deb" Maintainer)" -a -n "$(dpkg-deb -f "$deb" Description)"
    fi
  else
    fail "cpack -G DEB"
    cat "$work/cpack.log"
  fi
fi

if [ "$failures" -ne 0 ]; then
  echo "packaging test: $failures failure(s)"
  exit 1
fi
echo "packaging test: all checks passed"
