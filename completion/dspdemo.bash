# bash completion for dspdemo and dspsim                                  -*- shell-script -*-

# The serial devices of this machine: by-id names, then the ttys with hardware behind them
# (legacy ttyS ports without a UART report type 0 and are left out). The kernel's consoles
# (/proc/consoles; DSPDEMO_CONSOLES names another file in its form) are no one's free port.
_dspdemo_devices()
{
    local d t name consoles=" "
    while read -r name _; do
        consoles+="$name "
    done <"${DSPDEMO_CONSOLES:-/proc/consoles}" 2>/dev/null
    for d in /dev/serial/by-id/*; do
        [[ -e $d ]] || continue
        t=$(readlink -f "$d")
        [[ $consoles == *" ${t##*/} "* ]] || printf '%s\n' "$d"
    done
    for d in /sys/class/tty/*; do
        [[ -e $d/device ]] || continue
        t=$(cat "$d/type" 2>/dev/null)
        [[ $t == 0 || $consoles == *" ${d##*/} "* ]] && continue
        [[ -c /dev/${d##*/} ]] && printf '%s\n' "/dev/${d##*/}"
    done
}

# The programs say what they take, so that this file cannot fall behind them: the long options
# are the option lines of PROG --help, and the values of an option are those its refusal of a
# bad value lists ("the faults are silent, garble, ..., flaky=N, twice"; "the rates are 9600,
# ... and 150").
_dspdemo_options()
{
    LC_ALL=C "$1" --help 2>/dev/null | sed -nE 's/^(      |  -[[:alnum:]], )(--[[:alnum:]-]+).*/\2/p'
}

# _dspdemo_values PROG OPTION NOUN: the values PROG lists when OPTION is given one it does not
# take; a value that takes a number (flaky=N) is offered as its stem (flaky=).
_dspdemo_values()
{
    LC_ALL=C "$1" "$2" '?' 2>&1 >/dev/null |
        sed -nE "s/.*the $3 are (.*) \(try .*/\1/p" |
        sed -E 's/,? and /, /; s/, /\n/g; s/=[A-Z]+/=/g'
}

# The devices offered for a port: these, and the two schemes of a serial server's ports.
_dspdemo_reply()
{
    local IFS=$'\n'
    COMPREPLY=($(compgen -W "$(printf '%s\n' "$@" rfc2217:// socket://; _dspdemo_devices)" -- "$cur"))
    # A scheme alone is the start of a name: no space after it, and shown past its colon.
    [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *:// ]] && compopt -o nospace 2>/dev/null
    __ltrim_colon_completions "$cur"
}

_dspdemo()
{
    local cur prev words cword split
    _init_completion -s -n : || return

    case $prev in
        --com1 | --com2)
            _dspdemo_reply virtual none
            # Any other path, such as a pseudo-terminal or a link to one.
            [[ $cur == */* && ${#COMPREPLY[@]} -eq 0 ]] && _filedir
            return
            ;;
        --junit | --trace | --replay | --displays | --json | --judge)
            _filedir
            return
            ;;
        --look-timeout | --judge-timeout | --repeat | --for | --unit)
            return
            ;;
    esac
    $split && return
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_dspdemo_options "$1")" -- "$cur"))
    elif [[ " ${words[*]} " == *" --check "* || " ${words[*]} " == *" --find "* || " ${words[*]} " == *" --replay "* ]]; then
        # The devices to check or replay to.
        _dspdemo_reply
        [[ $cur == */* && ${#COMPREPLY[@]} -eq 0 ]] && _filedir
    fi
} &&
    complete -F _dspdemo dspdemo

_dspsim()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        --link | --trace | --glass)
            _filedir
            return
            ;;
        --fault)
            COMPREPLY=($(compgen -W "$(_dspdemo_values "$1" --fault faults)" -- "$cur"))
            [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
            return
            ;;
        --baud)
            COMPREPLY=($(compgen -W "$(_dspdemo_values "$1" --baud rates)" -- "$cur"))
            return
            ;;
        --seed)
            return
            ;;
    esac
    $split && return
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_dspdemo_options "$1")" -- "$cur"))
    fi
} &&
    complete -F _dspsim dspsim
