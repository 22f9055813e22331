#!/usr/bin/env bash
# Installs the build into a fresh prefix, then configures, builds and runs
# the consumer project against it: once through Quorvel's CMake package,
# once through pkg-config.
#   installed_package.sh BUILD_DIR CONSUMER_SOURCE WORK_DIR
set -euo pipefail
build=$1 consumer=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
for f in bin/quorvel-convert include/quorvel/quorvel.h include/quorvel/version.h \
  lib/libquorvel.so share/man/man1/quorvel-convert.1 lib/cmake/Quorvel/QuorvelConfig.cmake \
  lib/cmake/Quorvel/QuorvelConfigVersion.cmake lib/pkgconfig/quorvel.pc; do
  found=$(ls "$prefix"/$f "$prefix"/lib/*/"${f#lib/}" 2>/dev/null | head -1 || true)
  [ -n "$found" ] || { echo "not installed: $f"; exit 1; }
done
expected="$(sed -n 's/^project(Quorvel VERSION \([0-9.]*\).*/\1/p' "$consumer/../../../CMakeLists.txt") 128 6 8 32"
for way in package pkg-config; do
  dir=$work/$way
  if [ $way = package ]; then
    cmake -S "$consumer" -B "$dir" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >"$dir.log"
  else
    libdir=$(dirname "$(ls "$prefix"/lib/pkgconfig/quorvel.pc "$prefix"/lib/*/pkgconfig/quorvel.pc 2>/dev/null | head -1)")
    PKG_CONFIG_PATH=$libdir cmake -S "$consumer" -B "$dir" -G Ninja -DUSE_PKG_CONFIG=ON >"$dir.log"
  fi
  cmake --build "$dir" >>"$dir.log"
  lib=$(dirname "$(ls "$prefix"/lib/libquorvel.so "$prefix"/lib/*/libquorvel.so 2>/dev/null | head -1)")
  got=$(LD_LIBRARY_PATH=$lib "$dir/consumer")
  if [ "$got" != "$expected" ]; then
    echo "$way: the consumer printed '$got', not '$expected'"
    exit 1
  fi
  echo "$way: $got"
done
