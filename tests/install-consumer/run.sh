#!/usr/bin/env bash
# Installs the build into a fresh prefix with `cmake --install`, checks what landed there,
# starts the installed program with no environment at all, then configures, builds and runs
# the consumer project against that prefix alone.
# Usage: run.sh BUILD_DIR CONSUMER_SOURCE_DIR CXX_COMPILER [EXTRA_CXX_FLAGS]
set -euo pipefail
build="$1" source="$2" cxx="$3" flags="${4:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir="$(cd "$prefix" && ls -d lib*/ | head -1)"
for f in bin/example include/vpnapi/ClientIfc.h include/vpnapi/ClientIfcBase.h \
         "${libdir}libvpnapi.so" "${libdir}cmake/vpnapi/vpnapiConfig.cmake" \
         "${libdir}cmake/vpnapi/vpnapiConfigVersion.cmake"; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
# Internal headers stay out of the installation.
if find "$prefix/include" -name '*.h' | grep -v '/include/vpnapi/' | grep -q .; then
  echo "internal headers installed" >&2; exit 1
fi
# The installed program starts from the prefix alone: no LD_LIBRARY_PATH, no ldconfig (the
# loader's failure would be status 127). Without arguments it shows its usage.
status=0
out="$(env -i "$prefix/bin/example" 2>&1)" || status=$?
if [ "$status" -ne 0 ] || [ "${out#usage: example }" = "$out" ]; then
  echo "the installed example did not start (status $status): $out" >&2; exit 1
fi

cmake -S "$source" -B "$work/build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/build" >/dev/null
"$work/build/consumer"
