# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The KRTuner developers
# bash completion for krtuner-cli: commands, their options (read from the
# program's own help), option values and files.

_krtuner_cli()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local program=${COMP_WORDS[0]} command="" action="" i word
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
            --names|--api|--device|--midi-api|--reference|--duration|--input|--library|\
            --notes|--velocity|--midi|--tail|--out|--sound|--size|--at|--frames|--interval|\
            --reverb-size|--reverb-amount|--delay-time|--delay-amount|--reflections)
                ((i++)) ;;
            -*) ;;
            *)
                if [[ -z $command ]]; then command=$word
                elif [[ -z $action ]]; then action=$word
                fi ;;
        esac
    done

    case $prev in
        --names) COMPREPLY=($(compgen -W "display scientific" -- "$cur")); return ;;
        --api) COMPREPLY=($(compgen -W "jack pulse alsa" -- "$cur")); return ;;
        --midi-api) COMPREPLY=($(compgen -W "jack alsa" -- "$cur")); return ;;
        --sound)
            local sounds
            sounds=$("$program" sounds --json 2>/dev/null | grep -o '"name":"[^"]*"' | cut -d'"' -f4)
            COMPREPLY=($(compgen -W "$sounds" -- "$cur")); return ;;
        --library|--input|--midi|--out)
            COMPREPLY=($(compgen -f -- "$cur")); return ;;
        --reference|--duration|--device|--velocity|--tail|--size|--at|--frames|--interval|--notes)
            return ;;
    esac

    if [[ -z $command ]]; then
        local commands
        commands=$("$program" --help 2>/dev/null | sed -n '/^commands:/,/^$/p' |
            sed -n 's/^  \([a-z][a-z-]*\) .*/\1/p')
        COMPREPLY=($(compgen -W "$commands help --help --version --verbose --names" -- "$cur"))
        return
    fi
    if [[ $cur == -* ]]; then
        local options
        options=$("$program" help "$command" 2>/dev/null | grep -oE '^  (-[a-z],)?--[a-z-]+' |
            sed 's/.*,//; s/^ *//')
        COMPREPLY=($(compgen -W "$options --verbose --names" -- "$cur"))
        return
    fi
    case $command in
        help) COMPREPLY=($(compgen -W "$("$program" --help 2>/dev/null |
                  sed -n '/^commands:/,/^$/p' | sed -n 's/^  \([a-z][a-z-]*\) .*/\1/p')" -- "$cur"))
              return ;;
        presets)
            if [[ -z $action ]]; then
                COMPREPLY=($(compgen -W "list show select new save delete set" -- "$cur"))
                return
            fi ;;
        settings)
            if [[ -z $action ]]; then
                COMPREPLY=($(compgen -W "list get set" -- "$cur")); return
            fi
            if [[ $prev == get || $prev == set ]]; then
                COMPREPLY=($(compgen -W "referencepitch noteoption noteintervalshift inputboost audioapi midiapi notenaming sound" -- "$cur"))
            fi
            return ;;
        devices|instrument|sounds) return ;;
    esac
    COMPREPLY=($(compgen -f -- "$cur"))
}
complete -o filenames -F _krtuner_cli krtuner-cli
