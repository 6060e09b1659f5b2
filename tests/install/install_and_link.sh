#!/usr/bin/env bash
# Installs the build into a fresh prefix and builds a program against it the way the
# README tells users to: pkg-config for flags, nothing from the source tree.
set -euo pipefail
build_dir=$1
src=$2
cxx=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
pcdir=$(dirname "$(find "$prefix" -name Cli.pc | head -n1)")
export PKG_CONFIG_PATH="$pcdir"
"$cxx" -std=c++20 "$src" $(pkg-config --cflags --libs Cli) -o "$prefix/example"
out=$(LD_LIBRARY_PATH="$(pkg-config --variable=libdir Cli)" "$prefix/example")
[ "$out" = "heard 1" ] || { echo "unexpected output: $out"; exit 1; }
echo "installed tree builds and runs the example"
