#!/bin/sh
# Builds a libFuzzer target with AddressSanitizer and UBSan: one object per source, three
# compilers at a time; the library sources go into one archive (so only what the harness
# reaches is linked, as with the project's static libraries), the harness is linked directly.
# usage: rez_build_fuzz.sh CLANGXX OUTPUT OBJECT_DIR COMPILE_FLAG... -- HARNESS... -- SOURCE... -- LINK_FLAG...
set -e
clang=$1; out=$2; objects=$3; shift 3
cflags=""
while [ "$1" != "--" ]; do cflags="$cflags $1"; shift; done
shift
harness=""
while [ "$1" != "--" ]; do harness="$harness $1"; shift; done
shift
sources=""
while [ $# -gt 0 ] && [ "$1" != "--" ]; do sources="$sources $1"; shift; done
[ $# -gt 0 ] && shift
mkdir -p "$objects"
rm -f "$objects"/*.o "$objects/library.a"
flags="-std=c++20 -O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined $cflags"
compile() { # prefix source...
    prefix=$1; shift
    printf '%s\n' "$@" | xargs -P 3 -I{} sh -c \
        'o="$1/$2$(printf "%s" "$3" | tr "/" "_").o"; $0 '"$flags"' -c "$3" -o "$o"' \
        "$clang" "$objects" "$prefix" {}
}
compile h_ $harness
compile l_ $sources
ar rcs "$objects/library.a" "$objects"/l_*.o
"$clang" -fsanitize=fuzzer,address,undefined "$objects"/h_*.o "$objects/library.a" "$@" -lpthread -o "$out"
