#!/usr/bin/env bash
# Installs the built project into a scratch prefix, then builds the example host against the installed
# CMake package and, separately, through pkg-config, and runs both on a sample page.
set -euo pipefail
build=$1
source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
cmake -S "$source/examples" -B "$scratch/cmake-build" -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null
cmake --build "$scratch/cmake-build" >/dev/null
mkdir "$scratch/out"
LD_LIBRARY_PATH="$scratch/prefix/lib:$scratch/prefix/lib64" \
  "$scratch/cmake-build/convert_pages" "$scratch/out" "$source/examples/page.pgm"
test -s "$scratch/out/page.pbm"

libdir=$(ls -d "$scratch"/prefix/lib*/pkgconfig | head -n 1)
flags=$(PKG_CONFIG_PATH="$libdir" pkg-config --define-prefix --cflags --libs orvelin)
cc -std=c11 -o "$scratch/pc-host" "$source/examples/convert_pages.c" $flags
LD_LIBRARY_PATH="$libdir/.." "$scratch/pc-host" "$scratch/out" "$source/examples/text.pgm"
test -s "$scratch/out/text.pbm"
echo "installed package works"
