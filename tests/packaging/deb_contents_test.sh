#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The package built by scripts/package, unpacked into a scratch root with dpkg -x: every file
# where Debian expects it, a manual page for every program in the users' PATH, the declared
# dependencies, the udev hook, and metadata that validates.
#   deb_contents_test.sh DEB VERSION
set -euo pipefail
deb="$1"
version="$2"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"
fail=0
no() { echo "FAIL: $*" >&2; fail=1; }

for f in usr/bin/vantix-update usr/bin/vantix-update-cli \
  usr/libexec/vantix-update/vantix-update-demo; do
  [ -x "$root/$f" ] || no "$f is not there as a program"
done
for f in lib/udev/rules.d/70-vantix-update.rules usr/share/applications/org.vantix.Update.desktop \
  usr/share/metainfo/org.vantix.Update.metainfo.xml \
  usr/share/icons/hicolor/scalable/apps/org.vantix.Update.svg \
  usr/share/doc/vantix-update/copyright usr/share/doc/vantix-update/changelog.gz \
  usr/share/bash-completion/completions/vantix-update-cli \
  usr/share/zsh/vendor-completions/_vantix-update-cli \
  usr/share/mime/packages/org.vantix.Update.xml; do
  [ -f "$root/$f" ] || no "$f is not there"
done
for program in "$root"/usr/bin/*; do
  [ -f "$root/usr/share/man/man1/$(basename "$program").1.gz" ] ||
    no "no manual page for $(basename "$program")"
done
[ ! -e "$root/usr/bin/vantix-update-demo" ] || no "the demo is in the users' PATH"
[ ! -e "$root/usr/lib/udev/rules.d/70-vantix-update.rules" ] || no "the rules are there twice"

grep -q 'KERNEL=="hidraw\*".*TAG+="uaccess"' "$root/lib/udev/rules.d/70-vantix-update.rules" ||
  no "the rules give no hidraw access"
grep -q "^StartupWMClass=vantix-update$" "$root/usr/share/applications/org.vantix.Update.desktop" ||
  no "the desktop entry has no StartupWMClass"
grep -q "^Exec=vantix-update %f$" "$root/usr/share/applications/org.vantix.Update.desktop" ||
  no "the desktop entry does not hand the window the file it opens"
grep -q "^MimeType=application/x-vantix-firmware;$" \
  "$root/usr/share/applications/org.vantix.Update.desktop" || no "the desktop entry has no MimeType"
grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/org.vantix.Update.metainfo.xml" ||
  no "the metainfo has no release $version"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$root/usr/share/applications/org.vantix.Update.desktop" || no "desktop entry"
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$root/usr/share/metainfo/org.vantix.Update.metainfo.xml" ||
    no "metainfo"
fi

[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || no "package version $(dpkg-deb -f "$deb" Version)"
depends="$(dpkg-deb -f "$deb" Depends)"
for d in libqt6widgets6 "fonts-noto-cjk | fonts-wqy-microhei" qt6-qpa-plugins; do
  [[ "$depends" == *"$d"* ]] || no "Depends has no $d: $depends"
done
[[ "$(dpkg-deb -f "$deb" Recommends)" == *qt6-translations-l10n* ]] || no "Recommends"

control="$root/control"
dpkg-deb -e "$deb" "$control"
grep -q "udevadm trigger" "$control/postinst" || no "postinst does not trigger udev"

# The programs answer on the terminal without a display.
out="$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/vantix-update" --version)" || no "--version"
[ "$out" = "vantix-update $version" ] || no "vantix-update --version says '$out'"
exit "$fail"
