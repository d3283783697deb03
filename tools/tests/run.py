#!/usr/bin/env python3
"""Runs every test of the data tools.  A skipped test fails the run: a skip
here means the interpreter lacks a module the tools need (python3-pulp is
Debian's, seen only by /usr/bin/python3), so the tools go untested."""
import os
import sys
import unittest


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    suite = unittest.defaultTestLoader.discover(here, top_level_dir=here)
    result = unittest.TextTestRunner(verbosity=1).run(suite)
    for test, reason in result.skipped:
        sys.stderr.write("run.py: %s was skipped (%s) under %s\n" % (test.id(), reason, sys.executable))
    if result.skipped:
        return 1
    if result.testsRun == 0:
        sys.stderr.write("run.py: no tests found\n")
        return 1
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
