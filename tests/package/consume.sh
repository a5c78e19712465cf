#!/usr/bin/env bash
# Installs the build tree into a fresh prefix, then builds and runs a small program against
# it twice: through find_package(Quorda) and through pkg-config.
# Usage: consume.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log"
test -f "$work/prefix/include/quorda/imaging/colour/QVHLS.h"
config=$(find "$work/prefix" -name QuordaConfig.cmake)
test -n "$config"
# The Designer plugin beside Qt's own, as lib/<arch>/qt6/plugins/designer.
if ! find "$work/prefix" -path '*/qt6/plugins/designer/libquorda_designer.so' | grep -q .; then
    echo "the Designer plugin was not installed" >&2
    exit 1
fi
if find "$work/prefix/include" -name '*_p.h' | grep -q .; then
    echo "private headers were installed" >&2
    exit 1
fi
if find "$work/prefix" -path '*app*' -o -name 'libplix_net*' -o -name 'libplix_gif*' | grep -q .; then
    echo "the order tool was installed" >&2
    exit 1
fi

cmake -S "$source/tests/package/consumer" -B "$work/consumer" -G Ninja \
    -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_BUILD_TYPE=Release >"$work/configure.log" ||
    { cat "$work/configure.log"; exit 1; }
cmake --build "$work/consumer" >"$work/build.log" || { cat "$work/build.log"; exit 1; }
"$work/consumer/consumer"

PKG_CONFIG_PATH=$(dirname "$(find "$work/prefix" -name quorda.pc)")
export PKG_CONFIG_PATH
# shellcheck disable=SC2046
c++ -o "$work/consumer-pc" "$source/tests/package/consumer/main.cpp" -fPIC \
    $(pkg-config --cflags --libs quorda)
"$work/consumer-pc"
echo "consumed through find_package and pkg-config"
