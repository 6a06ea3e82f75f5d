#!/usr/bin/env python3
"""Zips one description file into an archive of one deflated entry with a
fixed time stamp, so that the same input always gives the same bytes."""
import sys
import zipfile

def main():
    if len(sys.argv) != 4:
        sys.stderr.write("usage: ZipResource.py <input> <entry name> <output>\n")
        return 2
    with open(sys.argv[1], "rb") as source:
        data = source.read()
    entry = zipfile.ZipInfo(sys.argv[2], date_time=(2025, 1, 1, 0, 0, 0))
    entry.compress_type = zipfile.ZIP_DEFLATED
    entry.external_attr = 0o644 << 16
    with zipfile.ZipFile(sys.argv[3] + ".tmp", "w") as archive:
        archive.writestr(entry, data, compresslevel=9)
    import os
    os.replace(sys.argv[3] + ".tmp", sys.argv[3])
    return 0

if __name__ == "__main__":
    sys.exit(main())
