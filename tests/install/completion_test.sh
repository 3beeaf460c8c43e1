#!/usr/bin/env bash
# The bash completion of both programs, as bash-completion calls it: the options, and the
# devices and port names for --com1 and --com2; the options and values offered are those the
# built programs take.
#   completion_test.sh COMPLETION DSPDEMO DSPSIM
set -uo pipefail
. /usr/share/bash-completion/bash_completion || exit 1
. "$1" || exit 1
failed=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The completion asks the command as typed, here the built programs found on PATH.
mkdir "$scratch/bin"
ln -s "$(readlink -f "$2")" "$scratch/bin/dspdemo"
ln -s "$(readlink -f "$3")" "$scratch/bin/dspsim"
PATH=$scratch/bin:$PATH

# complete LINE FUNCTION: COMPREPLY for LINE as typed, the cursor at its end.
complete_line() {
    COMP_LINE=$1
    COMP_POINT=${#COMP_LINE}
    read -ra COMP_WORDS <<<"$1"
    [[ $1 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "$2" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    local IFS=' '
    got="${COMPREPLY[*]}"
}

expect() { # LINE FUNCTION WANTED: WANTED is the whole reply
    complete_line "$1" "$2"
    if [[ $got != "$3" ]]; then
        printf 'completing "%s": got "%s", wanted "%s"\n' "$1" "$got" "$3"
        failed=1
    fi
}

expect_has() { # LINE FUNCTION WORD: WORD is among the replies
    complete_line "$1" "$2"
    if [[ " $got " != *" $3 "* ]]; then
        printf 'completing "%s": got "%s", wanted "%s" among them\n' "$1" "$got" "$3"
        failed=1
    fi
}

expect "dspdemo --co" _dspdemo "--com1 --com2 --compare"
expect_has "dspdemo -" _dspdemo "--look-timeout"
expect_has "dspdemo -" _dspdemo "--version"
expect "dspdemo --check /dev/nonexistent-x" _dspdemo ""
expect "dspdemo --com2 none x" _dspdemo ""
expect "dspdemo --com2 v" _dspdemo "virtual"
expect "dspdemo --com1=n" _dspdemo "none"
expect_has "dspdemo --com2 " _dspdemo "virtual"
expect_has "dspdemo --com2 " _dspdemo "none"
expect "dspdemo --com2 /dev/nonexistent-x" _dspdemo ""
ln -s /dev/null "$scratch/dsp-link"
expect "dspdemo --com2 $scratch/dsp-" _dspdemo "$scratch/dsp-link"
expect "dspdemo --com2 rf" _dspdemo "rfc2217://"
expect "dspdemo --com1 so" _dspdemo "socket://"
expect "dspdemo --check rfc" _dspdemo "rfc2217://"
expect_has "dspdemo --find " _dspdemo "socket://"
expect "dspsim --l" _dspsim "--link"
expect "dspsim --fault s" _dspsim "silent slow short"
expect "dspsim --fault=g" _dspsim "garble"
expect "dspsim --link $scratch/dsp-" _dspsim "$scratch/dsp-link"
expect "dspdemo --check $scratch/dsp-" _dspdemo "$scratch/dsp-link"
expect "dspdemo --junit $scratch/dsp-" _dspdemo "$scratch/dsp-link"
expect "dspdemo --trace $scratch/dsp-" _dspdemo "$scratch/dsp-link"
expect "dspdemo --displays $scratch/dsp-" _dspdemo "$scratch/dsp-link"
expect "dspdemo --unit " _dspdemo ""
expect "dspsim --trace $scratch/dsp-" _dspsim "$scratch/dsp-link"
expect "dspsim --glass $scratch/dsp-" _dspsim "$scratch/dsp-link"
expect_has "dspsim -" _dspsim "--baud"
expect "dspsim --b" _dspsim "--baud"
expect "dspsim --fault f" _dspsim "flaky="
expect "dspsim --fault t" _dspsim "twice"
expect "dspsim --fault l" _dspsim "late-once"
expect "dspsim --fault v" _dspsim "vanish"
expect "dspsim --fault=de" _dspsim "deaf-rate"
expect "dspsim --baud 1" _dspsim "1200 150"
expect "dspsim --baud " _dspsim "9600 4800 2400 1200 600 300 150"
expect "dspsim --seed " _dspsim ""

# What is offered is what the programs take: no option offered is unknown to its program, and
# dspsim starts with every fault and rate offered. Each is given before --help, which then ends
# the program (twice: an option's argument may take the first).
for program in dspdemo dspsim; do
    complete_line "$program -" "_$program"
    for option in $got; do
        if timeout 10 "$program" "$option" --help --help 2>&1 | grep -q 'unknown option'; then
            printf '%s: the option %s is offered but unknown\n' "$program" "$option"
            failed=1
        fi
    done
done
complete_line "dspsim --fault " _dspsim
[[ " $got " == *" twice "* && " $got " == *" late-once "* && " $got " == *" vanish "* ]] || {
    printf 'dspsim --fault: got "%s", wanted twice, late-once and vanish among them\n' "$got"
    failed=1
}
for fault in $got; do
    [[ $fault == *= ]] && fault+=3
    if ! timeout 10 dspsim --fault "$fault" --help >/dev/null 2>&1; then
        printf 'dspsim --fault %s is offered but refused\n' "$fault"
        failed=1
    fi
done
complete_line "dspsim --baud " _dspsim
for rate in $got; do
    if ! timeout 10 dspsim --baud "$rate" --help >/dev/null 2>&1; then
        printf 'dspsim --baud %s is offered but refused\n' "$rate"
        failed=1
    fi
done
# A kernel console is not offered: the first tty offered, once named as one, is left out.
printf '' >"$scratch/no-consoles"
first=$(DSPDEMO_CONSOLES=$scratch/no-consoles _dspdemo_devices | grep -m1 '^/dev/tty')
if [[ -n $first ]]; then
    printf '%s  -W- (EC p a)  4:64\n' "${first#/dev/}" >"$scratch/consoles"
    if DSPDEMO_CONSOLES=$scratch/consoles _dspdemo_devices | grep -qx "$first"; then
        printf 'the kernel console %s is offered\n' "$first"
        failed=1
    fi
fi
for d in /dev/serial/by-id/*; do
    [[ -e $d ]] && expect_has "dspdemo --com2 /dev/serial/" _dspdemo "$d"
    [[ -e $d ]] && expect_has "dspdemo --check /dev/serial/" _dspdemo "$d"
done
exit $failed
