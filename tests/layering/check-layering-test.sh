#!/usr/bin/env bash
# The layering check accepts a tree whose includes point down the stack and refuses one
# where a lower area includes a higher one, a public header includes an internal one, or
# the command-line program includes an internal header.
set -u
check="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0

make_tree() {
  rm -rf "$tmp/tree"
  mkdir -p "$tmp/tree/src/common" "$tmp/tree/src/net" "$tmp/tree/src/api" "$tmp/tree/include/vpnapi" "$tmp/tree/cli"
  printf '#include "common/CAppLog.h"\n#include <string>\n' > "$tmp/tree/src/net/CIPAddr.cpp"
  printf '#include "net/CIPAddr.h"\n#include "vpnapi/ClientIfc.h"\n' > "$tmp/tree/src/api/ClientIfc.cpp"
  printf '#include "vpnapi/ApiTypes.h"\n' > "$tmp/tree/include/vpnapi/ClientIfc.h"
  printf '#include "vpnapi/ClientIfc.h"\n' > "$tmp/tree/cli/main.cpp"
  printf '#include "common/StatusCodes.h"\n' > "$tmp/tree/src/common/CAppLog.cpp"
}

expect() {  # expect <0|1> <what>
  "$check" "$tmp/tree" > "$tmp/out" 2>&1
  local rc=$?
  if [ "$rc" -ne "$1" ]; then
    echo "FAIL: $2 (exit $rc)"; cat "$tmp/out"; fail=1
  else
    echo "ok: $2"
  fi
}

make_tree; expect 0 "includes pointing down the stack"
make_tree; printf '#include "net/CIPAddr.h"\n' >> "$tmp/tree/src/common/CAppLog.cpp"
expect 1 "common including net"
make_tree; printf '  #  include "api/ApiThread.h"\n' > "$tmp/tree/src/net/CSocket.h"
expect 1 "net header including api, with odd spacing"
make_tree; printf '#include "vpnapi/ClientIfc.h"\n' > "$tmp/tree/src/common/Thing.cpp"
expect 1 "common including a public header"
make_tree; printf '#include "common/CAppLog.h"\n' >> "$tmp/tree/include/vpnapi/ClientIfc.h"
expect 1 "public header including an internal one"
make_tree; printf '#include "api/ClientIfcData.h"\n' >> "$tmp/tree/cli/main.cpp"
expect 1 "command-line program including an internal header"
make_tree; mkdir -p "$tmp/tree/src/misc"; expect 1 "a folder that is not an area"
exit $fail
