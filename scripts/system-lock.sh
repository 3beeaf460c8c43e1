# shellcheck shell=bash
# Sourced by the scripts that change the machine's packages: scripts/deps (apt-get) and .ci/run
# (the package step's dpkg -i and -r). CI runs side by side on one machine, each on its own
# clone: without one lock between them, an apt-get fails on dpkg's lock while another run
# installs, and one run removes the package that another has just installed and is trying.
# system_lock waits for the lock (DSPDEMO_SYSTEM_LOCK, or a file in /tmp) and holds it until
# system_unlock or until the shell exits. A command that may leave a process behind (a package's
# service) runs with `{system_lock_fd}<&-`, so that what it leaves does not hold the lock.
system_lock() {
  local lock=${DSPDEMO_SYSTEM_LOCK:-/tmp/dspdemo-system-packages.lock}
  # A lock file that is there already is only read: it may be another user's.
  if [ -e "$lock" ]; then
    exec {system_lock_fd}<"$lock"
  else
    exec {system_lock_fd}>>"$lock"
  fi
  if ! flock -n "$system_lock_fd"; then
    echo "${0##*/}: waiting for $lock (another run changes the packages)" >&2
    flock "$system_lock_fd"
  fi
}

system_unlock() {
  exec {system_lock_fd}<&-
}
