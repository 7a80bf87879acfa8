#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Compares two JSON documents field by field: exits 0 when they are equal, else 1 naming the
first field that differs (missing, extra, of another type or value)."""
import json
import sys


def first_difference(a, b, path=""):
    if type(a) is not type(b):
        return f"{path or '/'}: {type(a).__name__} against {type(b).__name__}"
    if isinstance(a, dict):
        for key in a:
            if key not in b:
                return f"{path}/{key}: missing from the second"
            found = first_difference(a[key], b[key], f"{path}/{key}")
            if found:
                return found
        for key in b:
            if key not in a:
                return f"{path}/{key}: only in the second"
        return None
    if isinstance(a, list):
        if len(a) != len(b):
            return f"{path}: {len(a)} items against {len(b)}"
        for i, (x, y) in enumerate(zip(a, b)):
            found = first_difference(x, y, f"{path}[{i}]")
            if found:
                return found
        return None
    return None if a == b else f"{path}: {json.dumps(a)} against {json.dumps(b)}"


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: same_document.py FIRST.json SECOND.json")
    documents = []
    for name in sys.argv[1:]:
        with open(name, encoding="utf-8") as f:
            documents.append(json.load(f))
    found = first_difference(*documents)
    if found:
        print(f"{sys.argv[1]} and {sys.argv[2]} differ at {found}")
        sys.exit(1)


if __name__ == "__main__":
    main()
