#!/usr/bin/env python3
"""Checks that the built library keeps no thread-local data of its own that
a thread's first use allocates.

  check_tls.py elf READELF libkestnet.so
  check_tls.py pe OBJDUMP kestnet.dll

A library loaded with dlopen gets dynamic TLS, which glibc allocates on a
thread's first touch and aborts the host when it cannot; mingw's emulated
TLS (__emutls) allocates likewise and calls abort(). The .so may carry only
initial-exec TLS (TPOFF relocations, no __tls_get_addr, no TLSDESC, no
module-id relocations). The DLL may carry no __emutls variable of the
library's own; the C++ run-time's exception globals and std::call_once
state are its own, linked in, and stay.
"""
import re
import subprocess
import sys

DYNAMIC_TLS = re.compile(r"R_X86_64_(DTPMOD64|DTPOFF64|TLSDESC)|__tls_get_addr")
RUNTIME_EMUTLS = {
    "_ZZN12_GLOBAL__N_110get_globalEvE6global",
    "_ZSt11__once_call",
    "_ZSt15__once_callable",
}


def run(*arguments):
    return subprocess.run(arguments, check=True, text=True,
                          stdout=subprocess.PIPE).stdout


def check_elf(readelf, library):
    text = run(readelf, "-rW", "--dyn-syms", library)
    found = sorted({m.group(0) for m in DYNAMIC_TLS.finditer(text)})
    if found:
        print("dynamic TLS in %s: %s" % (library, ", ".join(found)))
        return 1
    print("no dynamic TLS in %s" % library)
    return 0


def check_pe(objdump, library):
    text = run(objdump, "-t", library)
    names = set(re.findall(r"__emutls_v\.(\S+)", text))
    own = sorted(names - RUNTIME_EMUTLS)
    if own:
        print("emulated TLS of the library's own in %s: %s"
              % (library, ", ".join(own)))
        return 1
    print("no emulated TLS of the library's own in %s (run-time's: %s)"
          % (library, ", ".join(sorted(names)) or "none"))
    return 0


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("elf", "pe"):
        print(__doc__)
        return 2
    check = check_elf if sys.argv[1] == "elf" else check_pe
    return check(sys.argv[2], sys.argv[3])


if __name__ == "__main__":
    sys.exit(main())
