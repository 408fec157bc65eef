#!/bin/sh
# The demo and the stand-in server as a person runs them from a script:
# zelkoserver in the background with its standard input closed, demo runs
# against it with --connect, each cipher pairing, and a clean stop on a
# signal. Usage: pairing_test.sh <zelkoserver> <zelkohost> <scratch folder>
set -u
server_bin=$1
demo_bin=$2
work=$3
mkdir -p "$work"
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Starts zelkoserver with the given options on free ports; sets $pid and
# $port from the one line it prints. Each server has a log of its own, so
# no line of an earlier one is read for it.
servers=0
start_server() {
  servers=$((servers + 1))
  log=$work/server$servers.log
  rm -f "$log"
  "$server_bin" "$@" <&- >"$log" 2>&1 &
  pid=$!
  port=
  tries=0
  while [ -z "$port" ] && [ $tries -lt 100 ]; do
    port=$(sed -n 's/^zelkoserver: listening on base port \([0-9]*\) .*/\1/p' "$log" 2>/dev/null)
    [ -n "$port" ] || sleep 0.1
    tries=$((tries + 1))
  done
  [ -n "$port" ] || { fail "zelkoserver $* printed no port: $(cat "$log")"; kill -TERM $pid; exit 1; }
}

# Sends the signal and waits (bounded) for a clean end with status 0.
stop_server() {
  kill -0 $pid 2>/dev/null || fail "zelkoserver ended before it was told to stop: $(cat "$log")"
  kill -"$1" $pid
  tries=0
  while kill -0 $pid 2>/dev/null && [ $tries -lt 100 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  if kill -0 $pid 2>/dev/null; then
    fail "zelkoserver did not stop on SIG$1"
    kill -KILL $pid
  fi
  wait $pid
  status=$?
  [ $status -eq 0 ] || fail "zelkoserver ended with $status on SIG$1"
  grep -q "^zelkoserver: stopped by SIG$1" "$log" || fail "zelkoserver did not say it stopped: $(cat "$log")"
}

# A demo run that must succeed and show the whole story.
demo_ok() {
  if ! "$demo_bin" --connect "$port" "$@" >"$work/demo.out" 2>&1; then
    fail "zelkohost --connect $port $* failed: $(cat "$work/demo.out")"
    return
  fi
  for text in 'ADVL = 275' 'status -1001: server: "not found"' 'SYPN.UREG = 128'; do
    grep -qF "$text" "$work/demo.out" || fail "zelkohost $* did not show: $text"
  done
}

# A demo run that must fail at the login and name the cause.
demo_fails() {
  cause=$1
  shift
  if "$demo_bin" --connect "$port" "$@" >"$work/demo.out" 2>"$work/demo.err"; then
    fail "zelkohost --connect $port $* logged in against a server it should not pair with"
    return
  fi
  grep -qF "zelkohost: likely cause: " "$work/demo.err" || fail "zelkohost $* named no cause: $(cat "$work/demo.err")"
  grep -qF "$cause" "$work/demo.err" || fail "zelkohost $* did not say \"$cause\": $(cat "$work/demo.err")"
}

# The server with the plug-in client's own key.
start_server
grep -q "reach it with zelkohost --connect $port; stop it with Ctrl-C or kill $pid\$" "$log" ||
  fail "zelkoserver's line does not say how to reach and stop it: $(cat "$log")"
demo_fails "start the demo without --clear" --clear
demo_fails "start the demo without --key" --key abc
# The server looks for refusals a few times a second: give it a moment.
tries=0
until grep -q "refused a session it could not read" "$log" || [ $tries -ge 30 ]; do
  sleep 0.1
  tries=$((tries + 1))
done
grep -q "refused a session it could not read" "$log" || fail "zelkoserver did not tell of the refused sessions"
demo_ok
stop_server TERM
demo_fails "nothing listens on 127.0.0.1 port $((port + 1))"

# Without the cipher; stopped with SIGINT although started in the background.
start_server --clear
demo_fails "start the demo with --clear as well"
demo_ok --clear
stop_server INT

# With a key of its own.
start_server --key abc
demo_fails "the same --key TEXT or --clear"
demo_fails "the same --key TEXT or --clear" --key abd
demo_ok --key abc
stop_server TERM

# Wrong cipher arguments end both programs at once with 2; an empty key
# would turn the cipher off while the program says it enciphers.
usage_error() {
  timeout 20 "$@" </dev/null >/dev/null 2>&1
  status=$?
  [ $status -eq 2 ] || fail "$(basename "$1") ${2-} ${3-} ${4-} ended with $status, not 2"
}
for program in "$server_bin" "$demo_bin"; do
  usage_error "$program" --key ""
  usage_error "$program" --clear --key abc
  usage_error "$program" --key abc --clear
done

# The demo's own server takes the same cipher settings.
for options in "--clear" "--key abc"; do
  # shellcheck disable=SC2086
  "$demo_bin" $options >"$work/demo.out" 2>&1 || fail "zelkohost $options failed: $(cat "$work/demo.out")"
done

[ $failures -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "all pairings as expected"
