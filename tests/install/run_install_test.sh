#!/bin/sh
# Installs the build into a temporary prefix and uses the client library
# from there as a program outside the tree does: the installed files, the
# public header's records from C and C++, pkg-config and find_package, and
# one session of the C example against the stand-in server (login, one
# record read by key, logout, end).
#
#   run_install_test.sh CMAKE BUILD-DIR ZELKOSERVER CC CXX SANITIZE-FLAGS GENERATOR
set -u
cmake=$1 build=$2 server=$3 cc=$4 cxx=$5 sanitize=$6 generator=$7
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/ksvlink-install.XXXXXX") || exit 1
server_pid=

# The server is stopped both ways: its standard input ends and it gets
# SIGTERM; it has five seconds to end before it is killed.
stop_server() {
  [ -n "$server_pid" ] || return 0
  exec 3>&-
  kill -TERM "$server_pid" 2>/dev/null
  n=0
  while kill -0 "$server_pid" 2>/dev/null && [ $n -lt 50 ]; do
    sleep 0.1
    n=$((n + 1))
  done
  kill -KILL "$server_pid" 2>/dev/null
  wait "$server_pid" 2>/dev/null
  server_pid=
}
finish() {
  status=$?
  stop_server
  rm -rf "$work"
  exit $status
}
trap finish EXIT
trap 'exit 1' INT TERM
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
show_and_fail() {
  cat "$1" >&2
  fail "$2"
}

# --- The installed tree ---
prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  show_and_fail "$work/install.log" "cmake --install"
pc=$(find "$prefix" -name ksvlink.pc)
[ -n "$pc" ] || fail "no ksvlink.pc installed"
pcdir=$(dirname "$pc")
libdir=$(dirname "$pcdir")
[ -f "$prefix/include/ksvlink.h" ] || fail "no include/ksvlink.h installed"
[ -f "$libdir/libksvlink.so" ] || fail "no libksvlink.so in $libdir"
[ -f "$libdir/libZelkoExt.so" ] || fail "no libZelkoExt.so in $libdir"
[ -f "$libdir/cmake/ksvlink/ksvlinkConfig.cmake" ] || fail "no CMake package in $libdir/cmake/ksvlink"
# The plug-in loads the library from its own folder.
readelf -d "$libdir/libZelkoExt.so" >"$work/plugin.dyn" || fail "readelf"
grep -q 'NEEDED.*\[libksvlink\.so\]' "$work/plugin.dyn" || show_and_fail "$work/plugin.dyn" "the plug-in does not need libksvlink.so"
grep -q 'R.*PATH.*\[\$ORIGIN\]' "$work/plugin.dyn" || show_and_fail "$work/plugin.dyn" "the plug-in does not look beside itself"

# --- Building against it ---
PKG_CONFIG_PATH=$pcdir
export PKG_CONFIG_PATH
flags=$(pkg-config --cflags --libs ksvlink) || fail "pkg-config --cflags --libs ksvlink"
[ "$(pkg-config --modversion ksvlink)" = 1.7.6 ] || fail "pkg-config version $(pkg-config --modversion ksvlink)"
# shellcheck disable=SC2086 # the flags are words
"$cc" -std=c99 -Wall -Wextra -Werror -pedantic $sanitize "$here/ksvlink_example.c" $flags -o "$work/example" \
  >"$work/cc.log" 2>&1 || show_and_fail "$work/cc.log" "the example does not build with pkg-config"
# shellcheck disable=SC2086
"$cc" -std=c99 -Wall -Wextra -Werror -pedantic $sanitize "$here/header_check.c" $flags -o "$work/header_c" \
  >"$work/cc.log" 2>&1 || show_and_fail "$work/cc.log" "the header check does not build as C"
# shellcheck disable=SC2086
"$cxx" -x c++ -std=c++11 -Wall -Wextra -Werror -pedantic $sanitize "$here/header_check.c" -x none $flags \
  -o "$work/header_cxx" >"$work/cxx.log" 2>&1 || show_and_fail "$work/cxx.log" "the header check does not build as C++"
env LD_LIBRARY_PATH="$libdir" "$work/header_c" || fail "the header's records, seen from C"
env LD_LIBRARY_PATH="$libdir" "$work/header_cxx" || fail "the header's records, seen from C++"
"$cmake" -S "$here/consumer" -B "$work/consumer" -G "$generator" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_EXE_LINKER_FLAGS="$sanitize" \
  -DKSVLINK_EXAMPLE="$here/ksvlink_example.c" >"$work/consumer.log" 2>&1 &&
  "$cmake" --build "$work/consumer" >>"$work/consumer.log" 2>&1 ||
  show_and_fail "$work/consumer.log" "the example does not build with find_package(ksvlink)"

# --- One session against the stand-in server ---
# Base ports P (discovery), P+1 (sessions), P+2 (status). The server says
# it is ready with a line on its output; a port in use makes it complain
# and end at once, and the next one is tried.
mkfifo "$work/server.in" || fail "mkfifo"
seed=$(od -An -N2 -tu2 /dev/urandom | tr -d ' ')
try=0
port=
while [ $try -lt 20 ] && [ -z "$port" ]; do
  base=$((20000 + (seed + try * 997) % 40000))
  try=$((try + 1))
  "$server" --port "$base" <"$work/server.in" >"$work/server.out" 2>"$work/server.err" &
  server_pid=$!
  exec 3>"$work/server.in"
  n=0
  while [ $n -lt 100 ]; do
    if [ -s "$work/server.out" ]; then
      port=$((base + 1))
      break
    fi
    [ -s "$work/server.err" ] && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
    n=$((n + 1))
  done
  [ -n "$port" ] || stop_server
done
[ -n "$port" ] || show_and_fail "$work/server.err" "the server did not start"

expected_bytes="bytes: 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\
 41 44 30 32 20 20 20 20 fa 00 00 00"
check_session() { # program, how it was built
  "$@" 127.0.0.1 "$port" >"$work/session.out" 2>&1
  code=$?
  [ $code -eq 0 ] || show_and_fail "$work/session.out" "the session ended with $code"
  grep -q '^logged in: session [0-9][0-9]*$' "$work/session.out" || show_and_fail "$work/session.out" "no login"
  grep -qx 'DBAD AD02    : record 2, value 250' "$work/session.out" || show_and_fail "$work/session.out" "no record"
  grep -qx "$expected_bytes" "$work/session.out" || show_and_fail "$work/session.out" "not the record's bytes"
  grep -qx 'logged out' "$work/session.out" || show_and_fail "$work/session.out" "no logout"
}
check_session env LD_LIBRARY_PATH="$libdir" "$work/example"
check_session "$work/consumer/ksvlink_example"
echo "installed, built with pkg-config and find_package, one session run: ok"
