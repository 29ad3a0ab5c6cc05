#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# An install under a user's own prefix, as a user who is not root: it succeeds, puts every
# file under the prefix (the udev rules too), says in one line where to copy the rules, and the
# uninstall leaves nothing behind.
#   user_install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$1"
source="$2"
scratch="$(mktemp -d)"
run=()
owned=()
cleanup() {
  # Files made for the test user in the build tree go back to their owner.
  for f in "${owned[@]}"; do chown "$(stat -c %u:%g "$build")" "$f" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
if [ "$(id -u)" -eq 0 ]; then
  # As root (CI): the test user may write the scratch prefix and the two record files the
  # install keeps in the build tree, and nothing else.
  chmod 755 "$scratch"
  chown nobody "$scratch"
  for f in install_manifest.txt install_prefix.txt; do
    touch "$build/$f"
    chown nobody "$build/$f"
    owned+=("$build/$f")
  done
  run=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
  if ! "${run[@]}" test -r "$build/cmake_install.cmake" -a -r "$source/CMakeLists.txt"; then
    echo "SKIP: the user nobody cannot read $build and $source here" >&2
    exit 77
  fi
fi
prefix="$scratch/prefix"

"${run[@]}" cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 || {
  cat "$scratch/install.log" >&2
  echo "FAIL: the install under $prefix failed" >&2
  exit 1
}

fail=0
for f in bin/vantix-update bin/vantix-update-cli libexec/vantix-update/vantix-update-demo \
  lib/udev/rules.d/70-vantix-update.rules share/applications/org.vantix.Update.desktop \
  share/metainfo/org.vantix.Update.metainfo.xml \
  share/icons/hicolor/scalable/apps/org.vantix.Update.svg share/man/man1/vantix-update.1 \
  share/man/man1/vantix-update-cli.1 share/bash-completion/completions/vantix-update-cli \
  share/zsh/site-functions/_vantix-update-cli \
  share/mime/packages/org.vantix.Update.xml; do
  [ -e "$prefix/$f" ] || { echo "FAIL: $f is not installed" >&2; fail=1; }
done
[ ! -e "$prefix/bin/vantix-update-demo" ] || { echo "FAIL: the demo is in bin" >&2; fail=1; }
outside="$(grep -c "^-- Installing: " "$scratch/install.log" || true)"
inside="$(grep -c "^-- Installing: $prefix/" "$scratch/install.log" || true)"
[ "$outside" = "$inside" ] || { echo "FAIL: files installed outside the prefix" >&2; fail=1; }
hints="$(grep -c "copy 70-vantix-update.rules .* to /etc/udev/rules.d" "$scratch/install.log" || true)"
[ "$hints" = 1 ] || { echo "FAIL: $hints lines say where to copy the rules, not one" >&2; fail=1; }

"${run[@]}" cmake -DMANIFEST="$build/install_manifest.txt" \
  -DPREFIX_RECORD="$build/install_prefix.txt" -P "$source/cmake/uninstall.cmake" \
  >"$scratch/uninstall.log" 2>&1 || {
  cat "$scratch/uninstall.log" >&2
  echo "FAIL: the uninstall failed" >&2
  exit 1
}
left="$(find "$prefix" -mindepth 1 2>/dev/null || true)"
[ -z "$left" ] || { printf 'FAIL: left behind:\n%s\n' "$left" >&2; fail=1; }
exit "$fail"
