#!/usr/bin/env zsh
# SPDX-License-Identifier: MIT
# The zsh completion of vantix-update-cli loads: zsh reads it without a syntax error, compinit
# binds it to the program by its #compdef line, and its function is defined once loaded.
#   zsh_completion_test.zsh COMPLETION_FILE
emulate -L zsh
setopt err_return
file=$1
zsh -n "$file" || { print -u2 "FAIL: $file does not parse"; exit 1 }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$file" "$scratch/"
fpath=("$scratch" $fpath)
autoload -Uz compinit
compinit -u -d "$scratch/zcompdump"
[[ $_comps[vantix-update-cli] == _vantix-update-cli ]] ||
  { print -u2 "FAIL: compinit binds '$_comps[vantix-update-cli]' to vantix-update-cli"; exit 1 }
autoload +X _vantix-update-cli 2>/dev/null || true
(( $+functions[_vantix-update-cli] )) || { print -u2 "FAIL: the completion function is not defined"; exit 1 }
print "ok"
