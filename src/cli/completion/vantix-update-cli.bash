# SPDX-License-Identifier: MIT
# Bash completion for vantix-update-cli: its commands, their options, the emulated models,
# the languages, and *.dat images (or folders) where a file is asked for.
_vantix_update_cli() {
  local cur prev command word
  cur="${COMP_WORDS[COMP_CWORD]}"
  prev="${COMP_WORDS[COMP_CWORD - 1]}"
  command=""
  for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
    case "$word" in
      list | info | update | history | sample-image) command="$word" ;;
    esac
  done
  case "$prev" in
    --lang)
      mapfile -t COMPREPLY < <(compgen -W "en zh" -- "$cur")
      return
      ;;
    --emulate)
      mapfile -t COMPREPLY < <(compgen -W "rom rom-0183 packet jl jl-boot jl-normal receiver handover" -- "$cur")
      return
      ;;
    --images)
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return
      ;;
    --report | --record | sample-image)
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
    --timeout | --device | --since | --limit)
      return
      ;;
  esac
  local global="--lang --verbose --emulate --record --help --version"
  case "$command" in
    "") mapfile -t COMPREPLY < <(compgen -W "list info update history sample-image $global" -- "$cur") ;;
    list) mapfile -t COMPREPLY < <(compgen -W "--json $global" -- "$cur") ;;
    history) mapfile -t COMPREPLY < <(compgen -W "--json --csv --device --since --limit $global" -- "$cur") ;;
    sample-image) mapfile -t COMPREPLY < <(compgen -W "$global" -- "$cur") ;;
    info | update)
      if [[ "$cur" == -* ]]; then
        local options="--json --device"
        [ "$command" = update ] && options="--images --yes --allow-older --allow-reinstall --timeout --device --all --wait --report --no-history"
        mapfile -t COMPREPLY < <(compgen -W "$options $global" -- "$cur")
      else
        mapfile -t COMPREPLY < <(compgen -f -X '!*.dat' -- "$cur"; compgen -d -- "$cur")
      fi
      ;;
  esac
}
complete -o filenames -F _vantix_update_cli vantix-update-cli
