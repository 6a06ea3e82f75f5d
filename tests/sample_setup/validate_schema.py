#!/usr/bin/env python3
"""Validates every shipped register description against the GenApi schema of
the version it declares (SchemaMajorVersion/SchemaMinorVersion), with xmllint.

usage: validate_schema.py SCHEMA_FOLDER PATH...
Each PATH is a description or a folder searched for descriptions. Exits 77
(skipped) when the schema folder or xmllint is missing."""
import os
import re
import shutil
import subprocess
import sys

SKIP = 77


def descriptions(paths):
    for path in paths:
        if os.path.isfile(path):
            yield path
            continue
        for root, _, files in os.walk(path):
            for name in sorted(files):
                if name.endswith(".xml"):
                    yield os.path.join(root, name)


def declared_version(text):
    head = text[:4096]
    if "<RegisterDescription" not in head:
        return None
    major = re.search(r'SchemaMajorVersion="(\d+)"', head)
    minor = re.search(r'SchemaMinorVersion="(\d+)"', head)
    if not major or not minor:
        return ("?", "?")
    return (major.group(1), minor.group(1))


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    schema_folder = sys.argv[1]
    if not os.path.isdir(schema_folder):
        print(f"SKIPPED: no GenApi schema folder at {schema_folder}")
        return SKIP
    xmllint = shutil.which("xmllint")
    if xmllint is None:
        print("SKIPPED: xmllint is not installed")
        return SKIP
    failed = 0
    checked = 0
    for path in descriptions(sys.argv[2:]):
        with open(path, encoding="utf-8", errors="replace") as f:
            version = declared_version(f.read())
        if version is None:
            continue
        schema = os.path.join(schema_folder, f"GenApiSchema_Version_{version[0]}_{version[1]}.xsd")
        checked += 1
        if not os.path.isfile(schema):
            print(f"FAIL {path}: no schema for the declared version {version[0]}.{version[1]}")
            failed += 1
            continue
        result = subprocess.run([xmllint, "--noout", "--schema", schema, path], capture_output=True, text=True)
        if result.returncode != 0:
            print(f"FAIL {path}:\n{result.stderr}")
            failed += 1
        else:
            print(f"ok   {path} (schema {version[0]}.{version[1]})")
    print(f"{checked} descriptions, {failed} failed")
    if checked == 0:
        print("FAIL: no description found")
        return 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
