#!/usr/bin/python3
"""Makes a delay-import library from a mingw-w64 import library: the same functions, but their DLL is loaded at
the first call into it (by the loader helper's LoadLibrary, after the program has limited the search to System32)
instead of before the program starts.

    cmake/delay_import_lib.py NM DLLTOOL IMPORT_LIBRARY DLL_NAME OUTPUT

Only functions are listed: a data export cannot be reached through a delay-load thunk.
"""

import os
import subprocess
import sys


def exported_functions(nm, library):
    """Names that have both a call thunk and an import address slot in the import library."""
    defined = set()
    for line in subprocess.run([nm, library], check=True, capture_output=True, text=True).stdout.splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[1] in ("T", "I"):
            defined.add(fields[2])
    return sorted(n for n in defined if not n.startswith("__imp_") and "__imp_" + n in defined)


def main():
    nm, dlltool, library, dll, output = sys.argv[1:6]
    names = exported_functions(nm, library)
    if not names:
        sys.exit(f"{library}: no functions found")
    definition = output + ".def"
    with open(definition, "w") as f:
        f.write(f"LIBRARY {dll}\nEXPORTS\n" + "".join(f"    {n}\n" for n in names))
    if os.path.exists(output):
        os.remove(output)
    subprocess.run([dlltool, "--input-def", definition, "--dllname", dll, "--output-delaylib", output], check=True)


if __name__ == "__main__":
    main()
