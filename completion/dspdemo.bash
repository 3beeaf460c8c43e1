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

_dspdemo()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        --com1 | --com2)
            local IFS=$'\n'
            COMPREPLY=($(compgen -W "$(printf '%s\n' virtual none; _dspdemo_devices)" -- "$cur"))
            # Any other path, such as a pseudo-terminal or a link to one.
            [[ $cur == */* && ${#COMPREPLY[@]} -eq 0 ]] && _filedir
            return
            ;;
        --junit | --trace | --replay)
            _filedir
            return
            ;;
        --look-timeout | --repeat | --for)
            return
            ;;
    esac
    $split && return
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "--com1 --com2 --trace --list --check --look --look-timeout --repeat --for --find --reset --junit --replay --compare --help --version" -- "$cur"))
    elif [[ " ${words[*]} " == *" --check "* || " ${words[*]} " == *" --find "* || " ${words[*]} " == *" --replay "* ]]; then
        # The devices to check or replay to.
        local IFS=$'\n'
        COMPREPLY=($(compgen -W "$(_dspdemo_devices)" -- "$cur"))
        [[ $cur == */* && ${#COMPREPLY[@]} -eq 0 ]] && _filedir
    fi
} &&
    complete -F _dspdemo dspdemo

_dspsim()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        --link | --trace)
            _filedir
            return
            ;;
        --fault)
            COMPREPLY=($(compgen -W "silent garble deaf-rate slow short flaky=" -- "$cur"))
            [[ ${COMPREPLY[0]-} == flaky= ]] && compopt -o nospace 2>/dev/null
            return
            ;;
    esac
    $split && return
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "--link --force --fault --seed --trace --help --version" -- "$cur"))
    fi
} &&
    complete -F _dspsim dspsim
