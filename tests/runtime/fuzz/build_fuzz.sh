#!/bin/sh
# Builds a libFuzzer target with AddressSanitizer and UBSan: one object per source, three
# compilers at a time; the objects of the folders' libraries go into one archive (so only what
# the harness reaches is linked, as with the project's static libraries), the harness's own
# sources (under a "fuzz" folder) are linked directly.
# usage: build_fuzz.sh CLANGXX OUTPUT OBJECT_DIR INCLUDE_DIR... -- SOURCE...
set -e
clang=$1; out=$2; objects=$3; shift 3
includes=""
while [ "$1" != "--" ]; do includes="$includes -I$1"; shift; done
shift
mkdir -p "$objects"
rm -f "$objects"/*.o
flags="-std=c++20 -O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
printf '%s\n' "$@" | xargs -P 3 -I{} sh -c \
    'o="$1/$(printf "%s" "$2" | tr "/" "_").o"; $0 '"$flags $includes"' -c "$2" -o "$o"' \
    "$clang" "$objects" {}
harness=$(ls "$objects"/*tests_runtime_fuzz_*.o)
rm -f "$objects/library.a"
ar rcs "$objects/library.a" $(ls "$objects"/*.o | grep -v 'tests_runtime_fuzz_')
"$clang" -fsanitize=fuzzer,address,undefined $harness "$objects/library.a" -lpthread -o "$out"
