#!/usr/bin/env bash
# Installs the build into a fresh prefix with `cmake --install`, checks what landed there (the
# versioned library and its links, its soname, the symbols it exports, no internal header),
# moves the prefix elsewhere, and then, in a mount namespace where the build tree, the source
# tree and the checkout holding them are hidden under empty folders, starts the installed
# program with no environment at all and configures, builds and runs the consumer project
# (a copy of it) against that prefix alone. A run path or a package file that still points
# into any of them fails there.
# Usage: run.sh BUILD_DIR PROJECT_SOURCE_DIR CONSUMER_SOURCE_DIR CXX_COMPILER VERSION [EXTRA_CXX_FLAGS]
# (as root, or wherever `unshare --mount` may mount)
set -euo pipefail

if [ "${1:-}" = --trees-hidden ]; then
  # Second half, inside the private mount namespace, run from a copy in WORK: each folder
  # after WORK is hidden, the outermost first (one inside a hidden folder is gone with it).
  shift
  prefix="$1" source="$2" cxx="$3" flags="$4" work="$5"
  shift 5
  cd "$work"
  hidden=()
  while IFS= read -r dir; do
    inside=""
    for outer in "${hidden[@]}"; do
      case "$dir/" in "$outer"/*) inside=1 ;; esac
    done
    [ -n "$inside" ] && continue
    mount -t tmpfs -o ro,size=4k vpnapi-hidden-tree "$dir"
    hidden+=("$dir")
  done < <(printf '%s\n' "$@" | awk '{ print length($0), $0 }' | sort -n | cut -d' ' -f2-)
  for dir in "$@"; do
    if [ -e "$dir" ] && [ -n "$(ls -A "$dir")" ]; then
      echo "$dir is still reachable" >&2; exit 1
    fi
  done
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
  exit 0
fi

build="$(cd "$1" && pwd)" project="$2" source="$3" cxx="$4" version="$5" flags="${6:-}"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
staged="$work/staged"
prefix="$work/prefix"

cmake --install "$build" --prefix "$staged" >/dev/null
libdir="$(cd "$staged" && ls -d lib*/ | head -1)"
major="${version%%.*}"
for f in bin/example include/vpnapi/ClientIfc.h include/vpnapi/ClientIfcBase.h \
         "${libdir}libvpnapi.so.$version" "${libdir}cmake/vpnapi/vpnapiConfig.cmake" \
         "${libdir}cmake/vpnapi/vpnapiConfigVersion.cmake"; do
  [ -e "$staged/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
# The usual links: the soname's for the loader, the bare name for the linker.
for link in "libvpnapi.so.$major:libvpnapi.so.$version" "libvpnapi.so:libvpnapi.so.$major"; do
  name="${link%%:*}" target="${link#*:}"
  if [ ! -L "$staged/$libdir$name" ] || [ "$(readlink "$staged/$libdir$name")" != "$target" ]; then
    echo "not installed: the link $name -> $target" >&2; exit 1
  fi
done
soname="$(readelf -d "$staged/${libdir}libvpnapi.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
if [ "$soname" != "libvpnapi.so.$major" ]; then
  echo "the library's soname is '$soname', not libvpnapi.so.$major" >&2; exit 1
fi
# The library exports the public API and none of the internal classes.
nm -D --defined-only -C "$staged/${libdir}libvpnapi.so.$version" |
  python3 "$here/check-exports.py" "$staged/include/vpnapi" "$project/src"
# Internal headers stay out of the installation.
if find "$staged/include" -name '*.h' | grep -v '/include/vpnapi/' | grep -q .; then
  echo "internal headers installed" >&2; exit 1
fi

# The installation moves as a whole: nothing in it may name the folder it was installed to.
mv "$staged" "$prefix"
# What is hidden: the build tree, the source tree and the checkout that holds them (the main
# one too, for a linked worktree). This script and the consumer run from copies.
trees=("$build" "$(cd "$project" && pwd)")
if checkout="$(git -C "$project" rev-parse --show-toplevel 2>/dev/null)"; then
  trees+=("$checkout")
  common="$(cd "$project" && cd "$(git rev-parse --git-common-dir)" && pwd)"
  trees+=("$(dirname "$common")")
fi
for tree in "${trees[@]}"; do
  for needed in "$work" "$cxx"; do
    case "$needed/" in
      "$tree"/*) echo "$needed lies in $tree, which the test hides" >&2; exit 1 ;;
    esac
  done
done
cp "$here/run.sh" "$work/run.sh"
cp -r "$source" "$work/consumer"
unshare --mount --propagation private \
  bash "$work/run.sh" --trees-hidden "$prefix" "$work/consumer" "$cxx" "$flags" "$work" "${trees[@]}"
