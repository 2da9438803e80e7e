#!/usr/bin/env python3
"""Checks the exported symbols of the installed library, read from standard input as
`nm -D --defined-only -C` prints them: every class of the public headers is exported, and
nothing else is, apart from the standard library's (and Boost's) template instantiations and
typeinfo that the compiler emits as weak symbols; none of those may be made of an internal
type (a class named after a header under src/, or a class, struct or enumeration defined at
the top of one).

Usage: nm -D --defined-only -C LIB | check-exports.py PUBLIC_HEADER_DIR SOURCE_DIR
Exit status 0 when the list is right; 1 with every wrong or missing symbol on stderr."""

import pathlib
import re
import subprocess
import sys

# Prefixes that nm's demangler puts before the name of data the compiler made for a class.
SPECIAL = re.compile(r"^(vtable for |VTT for |construction vtable for |typeinfo for |typeinfo name for |"
                     r"guard variable for |non-virtual thunk to |virtual thunk to |covariant return thunk to )+")
# Operator names hold brackets that are not template brackets.
OPERATOR = re.compile(r"operator(<<=|>>=|<=>|<<|>>|<=|>=|->\*|->|<|>|\(\)|\[\])")
# Namespaces whose weak instantiations a library gets from the headers it uses.
LIBRARY_SCOPES = {"std", "__gnu_cxx", "boost"}
# A function type (its return type a built-in one), as std::function's typeinfo names it.
FUNCTION_TYPE = re.compile(r"^(bool|void|char|short|int|long|unsigned|signed|float|double)\b[^(]*\(")
IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")


def public_classes(header_dir):
    names = set()
    for header in pathlib.Path(header_dir).glob("*.h"):
        # Every class defined there (not a forward declaration), marked for export or not.
        names.update(re.findall(r"^class (?:VPNAPI_EXPORT )?(\w+)\b(?!;)", header.read_text(), re.M))
    return names


# A type defined (not only declared) at the top level of a header: its name.
DEFINED_TYPE = re.compile(r"^(?:enum(?: class| struct)?|class|struct|union) (?:VPNAPI_EXPORT )?(\w+)\b\s*(?::[^;]*)?(?:\{|$)",
                          re.M)


def defined_types(headers):
    names = set()
    for header in headers:
        names.update(DEFINED_TYPE.findall(header.read_text()))
    return names


# An enumeration declared at the top level of a header, opaque or defined: its name.
DECLARED_ENUM = re.compile(r"^enum (?:class |struct )?(\w+)", re.M)


def internal_types(source_dir, header_dir):
    """The headers under src/ and the types they define, less the types the public headers
    define or declare (an enumeration a public header declares opaque is public)."""
    headers = list(pathlib.Path(source_dir).rglob("*.h"))
    public_headers = list(pathlib.Path(header_dir).glob("*.h"))
    names = {header.stem for header in headers} | defined_types(headers)
    public = defined_types(public_headers)
    for header in public_headers:
        public.update(DECLARED_ENUM.findall(header.read_text()))
    return names - public


def demangle_asan_indicator(symbol):
    # AddressSanitizer's one-definition-rule indicators carry the mangled name of a global.
    mangled = symbol[len("__odr_asan."):]
    return subprocess.run(["c++filt", mangled], capture_output=True, text=True, check=True).stdout.strip()


def qualified_name(symbol):
    """The symbol's name with its scopes, without return type and parameters."""
    text = OPERATOR.sub("operator_", SPECIAL.sub("", symbol))
    depth = 0
    start = 0
    for i, c in enumerate(text):
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
        elif c == "(" and depth == 0:
            return text[start:i]
        elif c == " " and depth == 0 and not text[i + 1:].startswith(("const", "&", "*")):
            start = i + 1  # what came before was the return type
    return text[start:]


def outer_scope(name):
    return re.split(r"::|<", name, maxsplit=1)[0]


def main():
    public = public_classes(sys.argv[1])
    internal = internal_types(sys.argv[2], sys.argv[1]) - public
    if not public:
        print("no exported class found in the public headers", file=sys.stderr)
        return 1
    wrong = []
    exported_classes = set()
    for line in sys.stdin:
        parts = line.rstrip("\n").split(" ", 2)
        if len(parts) < 3:
            continue
        symbol = parts[2]
        if symbol.startswith("__odr_asan."):
            symbol = demangle_asan_indicator(symbol)
        scope = outer_scope(qualified_name(symbol))
        words = set(IDENTIFIER.findall(symbol))
        if scope in public:
            exported_classes.add(scope)
            continue
        made_of = words & internal
        if scope == "operator_" and words & public and not made_of:
            continue  # a free operator of a public class, such as its stream output
        if symbol.startswith("typeinfo") and FUNCTION_TYPE.match(SPECIAL.sub("", symbol)) and not made_of:
            continue  # the type of a function that a std::function holds
        if scope not in LIBRARY_SCOPES or made_of:
            wrong.append(symbol)
    for symbol in wrong:
        print("exported but not public: " + symbol, file=sys.stderr)
    missing = sorted(public - exported_classes)
    for name in missing:
        print("public class not exported: " + name, file=sys.stderr)
    return 1 if wrong or missing else 0


if __name__ == "__main__":
    sys.exit(main())
