#!/usr/bin/env bash
# Installs the build into a fresh prefix, moves the installed tree elsewhere, and uses it
# the ways the README tells users to, nothing from the source or build tree and no
# LD_LIBRARY_PATH: the C++ example with g++ and clang++ through pkg-config, the same with
# a CMake project through find_package, the C example through pkg-config, and the
# installed programs.
set -euo pipefail
build_dir=$1
here=$(cd "$(dirname "$0")" && pwd)
unset LD_LIBRARY_PATH
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*"; exit 1; }
expect() {  # expect WHAT WANTED COMMAND...
  local what=$1 want=$2 got
  shift 2
  got=$("$@" 2>&1) || fail "$what exited $?: $got"
  [ "$got" = "$want" ] || fail "$what printed '$got', expected '$want'"
  echo "ok: $what"
}

cmake --install "$build_dir" --prefix "$work/staged" >/dev/null
# Relative pkg-config prefix and RPATH: the tree works where it is unpacked.
mv "$work/staged" "$work/tree"
prefix=$work/tree

export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name Cli.pc | head -n1)")
libdir=$(pkg-config --variable=libdir Cli)

for cxx in g++ clang++; do
  command -v "$cxx" >/dev/null || fail "$cxx not installed (bash .ci/install-deps)"
  # shellcheck disable=SC2046
  "$cxx" -std=c++20 -Wall -Wextra -Werror "$here/example.cpp" $(pkg-config --cflags --libs Cli) \
    -Wl,-rpath,"$libdir" -o "$work/example-$cxx"
  expect "$cxx + pkg-config example" "heard 1" "$work/example-$cxx"
done

cmake -S "$here/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  -DEXAMPLE_SOURCE="$here/example.cpp" >"$work/consumer.log" 2>&1 ||
  { cat "$work/consumer.log"; fail "find_package(Cli CONFIG) project did not configure"; }
cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 ||
  { cat "$work/consumer.log"; fail "find_package(Cli CONFIG) project did not build"; }
expect "CMake find_package example" "heard 1" "$work/consumer/example"

# shellcheck disable=SC2046
gcc -std=c11 -Wall -Wextra -Werror "$here/example.c" $(pkg-config --cflags --libs Cli) \
  -Wl,-rpath,"$libdir" -o "$work/example-c"
expect "C example, CLIPRINT_FORMAT unset" "peer 192.0.2.1 is up" "$work/example-c"
expect "C example, CLIPRINT_FORMAT=json" '{"peers":{}}' env CLIPRINT_FORMAT=json "$work/example-c"

for program in "$prefix/bin/orbpoke" "$prefix/bin/cli-demo"; do
  readelf -d "$program" | grep -q 'R.*PATH.*\$ORIGIN/' || fail "$program has no relative RPATH"
done
for lib in "$libdir"/libCli.so.0 "$libdir"/liborb.so.0; do
  readelf -d "$lib" | grep -q 'R.*PATH.*\[\$ORIGIN\]' || fail "$lib has no RPATH \$ORIGIN"
done
expect "installed orbpoke" "'router> '" "$prefix/bin/orbpoke" Config "prompt=router> " prompt
"$prefix/bin/cli-demo" >/dev/null || fail "installed cli-demo exited $?"
echo "ok: installed cli-demo"
echo "installed tree works without LD_LIBRARY_PATH"
