#!/usr/bin/env python3
"""Baseline for the scan benchmark: walks a tree and hashes every file."""
import hashlib
import os
import sys


def main(root):
    count = 0
    for dirpath, _dirnames, filenames in os.walk(root):
        for name in filenames:
            with open(os.path.join(dirpath, name), "rb") as handle:
                hashlib.sha256(handle.read()).hexdigest()
            count += 1
    print(count)


if __name__ == "__main__":
    main(sys.argv[1])
