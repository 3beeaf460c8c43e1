#!/usr/bin/env bash
# The bash completion of both programs, as bash-completion calls it: the options, and the
# devices and port names for --com1 and --com2.
set -uo pipefail
. /usr/share/bash-completion/bash_completion || exit 1
. "$1" || exit 1
failed=0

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
expect "dspdemo -" _dspdemo "--com1 --com2 --trace --list --check --look --look-timeout --repeat --for --find --reset --junit --replay --compare --help --version"
expect "dspdemo --check /dev/nonexistent-x" _dspdemo ""
expect "dspdemo --com2 none x" _dspdemo ""
expect "dspdemo --com2 v" _dspdemo "virtual"
expect "dspdemo --com1=n" _dspdemo "none"
expect_has "dspdemo --com2 " _dspdemo "virtual"
expect_has "dspdemo --com2 " _dspdemo "none"
expect "dspdemo --com2 /dev/nonexistent-x" _dspdemo ""
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
ln -s /dev/null "$scratch/dsp-link"
expect "dspdemo --com2 $scratch/dsp-" _dspdemo "$scratch/dsp-link"
expect "dspsim --l" _dspsim "--link"
expect "dspsim --fault s" _dspsim "silent slow short"
expect "dspsim --fault=g" _dspsim "garble"
expect "dspsim --link $scratch/dsp-" _dspsim "$scratch/dsp-link"
expect "dspdemo --check $scratch/dsp-" _dspdemo "$scratch/dsp-link"
expect "dspdemo --junit $scratch/dsp-" _dspdemo "$scratch/dsp-link"
expect "dspdemo --trace $scratch/dsp-" _dspdemo "$scratch/dsp-link"
expect "dspsim --trace $scratch/dsp-" _dspsim "$scratch/dsp-link"
expect "dspsim -" _dspsim "--link --force --fault --seed --trace --help --version"
expect "dspsim --fault f" _dspsim "flaky="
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
