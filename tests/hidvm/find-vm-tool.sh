# SPDX-License-Identifier: MIT
# Sourced by tests/hidvm/run and run-windows: sets `hidvm` to the VM tool,
# shared/tools/hidvm/run beside the repository (the first shared/ found in the repository's
# parent folders), or $VANTIX_HIDVM_RUN; empty when there is none.
hidvm="${VANTIX_HIDVM_RUN:-}"
if [ -z "$hidvm" ]; then
  dir="$(dirname "$repo")"
  while [ -n "$dir" ]; do
    if [ -x "$dir/shared/tools/hidvm/run" ]; then
      hidvm="$dir/shared/tools/hidvm/run"
      break
    fi
    [ "$dir" = / ] && break
    dir="$(dirname "$dir")"
  done
fi
