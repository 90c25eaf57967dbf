# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The KRTuner developers
# bash completion for krtuner-cli: commands, their options (read from the
# program's own help), option values, settings keys and their values, preset
# names, sound names, note names, temperaments, keys and files.

# Words of one "name" field in the program's JSON output, one per line.
_krtuner_cli_names()
{
    "$@" 2>/dev/null | grep -o '"name":"[^"]*"' | cut -d'"' -f4 | sort -u
}

# Completes $cur from newline-separated words that may hold blanks.
_krtuner_cli_reply()
{
    local IFS=$'\n' word
    COMPREPLY=()
    for word in $(compgen -W "$1" -- "$cur"); do
        COMPREPLY+=("$(printf '%q' "$word")")
    done
}

_krtuner_cli_notes()
{
    local octave letter
    for octave in 0 1 2 3 4 5 6 7 8 9; do
        for letter in C C# D D# E F F# G G# A A# B; do
            printf '%s%s\n' "$letter" "$octave"
        done
    done
}

_krtuner_cli()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local program=${COMP_WORDS[0]} command="" action="" key="" i word operands=0
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
            --names|--api|--device|--midi-api|--reference|--duration|--input|--library|\
            --notes|--velocity|--midi|--tail|--out|--sound|--size|--at|--frames|--interval|\
            --reverb-size|--reverb-amount|--delay-time|--delay-amount|--reflections|\
            --temperament|--root|--kbm)
                ((i++)) ;;
            -*) ;;
            *)
                if [[ -z $command ]]; then command=$word
                elif [[ -z $action ]]; then action=$word
                else
                    [[ -z $key ]] && key=$word
                    ((operands++))
                fi ;;
        esac
    done

    case $prev in
        --names) COMPREPLY=($(compgen -W "display scientific" -- "$cur")); return ;;
        --api) COMPREPLY=($(compgen -W "jack pulse alsa" -- "$cur")); return ;;
        --midi-api) COMPREPLY=($(compgen -W "jack alsa" -- "$cur")); return ;;
        --sound)
            _krtuner_cli_reply "$(_krtuner_cli_names "$program" sounds --json)"; return ;;
        --temperament)
            # A built-in's name or a Scala scale file.
            _krtuner_cli_reply "$(_krtuner_cli_names "$program" temperaments --json)"
            COMPREPLY+=($(compgen -f -- "$cur")); return ;;
        --root)
            COMPREPLY=($(compgen -W "C C# Db D Eb E F F# G Ab A Bb B" -- "$cur")); return ;;
        --library|--input|--midi|--out|--kbm)
            COMPREPLY=($(compgen -f -- "$cur")); return ;;
        --notes)
            _krtuner_cli_reply "$(_krtuner_cli_notes)"; return ;;
        --reference|--duration|--device|--velocity|--tail|--size|--at|--frames|--interval|\
        --reverb-size|--reverb-amount|--delay-time|--delay-amount|--reflections)
            return ;;
    esac

    local commands
    if [[ -z $command || $command == help ]]; then
        commands=$("$program" --help 2>/dev/null | sed -n '/^commands:/,/^$/p' |
            sed -n 's/^  \([a-z][a-z-]*\) .*/\1/p')
    fi
    if [[ -z $command ]]; then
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
        help)
            [[ -z $action ]] && COMPREPLY=($(compgen -W "$commands" -- "$cur"))
            return ;;
        presets)
            case $action in
                "") COMPREPLY=($(compgen -W "list show select new save delete set" -- "$cur")) ;;
                show|select|delete)
                    ((operands == 0)) &&
                        _krtuner_cli_reply "$(_krtuner_cli_names "$program" presets list --json)" ;;
                set)
                    ((operands < 6)) && _krtuner_cli_reply "$(_krtuner_cli_notes; echo none)" ;;
            esac
            return ;;
        settings)
            local keys="referencepitch noteoption noteintervalshift inputboost audioapi midiapi"
            keys+=" audioinput audiooutput midiinput notenaming sound"
            keys+=" temperament temperamentroot stretch"
            case $action in
                "") COMPREPLY=($(compgen -W "list get set reset" -- "$cur")) ;;
                get) ((operands == 0)) && COMPREPLY=($(compgen -W "$keys" -- "$cur")) ;;
                set)
                    if ((operands == 0)); then
                        COMPREPLY=($(compgen -W "$keys" -- "$cur"))
                    elif ((operands == 1)); then
                        local values=""
                        case $key in
                            referencepitch) values=$'440.0\n442.0\ndefault' ;;
                            noteoption) values=$'detect\npalette\nchromatic\ndefault' ;;
                            noteintervalshift) values=$'12\n5\n7\ndefault' ;;
                            inputboost) values=$'true\nfalse\ndefault' ;;
                            audioapi) values=$'jack\npulse\nalsa\ndefault' ;;
                            midiapi) values=$'jack\nalsa\ndefault' ;;
                            notenaming) values=$'display\nscientific\ndefault' ;;
                            temperament)
                                values="$(_krtuner_cli_names "$program" temperaments --json)
default" ;;
                            temperamentroot) values=$'C\nC#\nD\nEb\nE\nF\nF#\nG\nG#\nA\nBb\nB\ndefault' ;;
                            stretch) values=$'true\nfalse\ndefault' ;;
                            sound) values="$(_krtuner_cli_names "$program" sounds --json)
default" ;;
                            audioinput|audiooutput)
                                values="$(_krtuner_cli_names "$program" devices --json)
default" ;;
                            midiinput) values="$(_krtuner_cli_names "$program" devices --json)
all
none
default" ;;
                        esac
                        _krtuner_cli_reply "$values"
                        # A Scala scale file is a temperament too.
                        [[ $key == temperament ]] && COMPREPLY+=($(compgen -f -- "$cur"))
                    fi ;;
            esac
            return ;;
        play)
            [[ -z $action ]] && _krtuner_cli_reply "$(_krtuner_cli_notes)"
            return ;;
        devices|instrument|sounds|listen) return ;;
    esac
    COMPREPLY=($(compgen -f -- "$cur"))
}
complete -o filenames -F _krtuner_cli krtuner-cli
