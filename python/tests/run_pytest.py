#!/usr/bin/env python3
"""Runs the tolvarsettings tests with pytest, as CTest does.

A missing pytest is a failure that says what to install, never a skip, and
so is a run that collects no test (pytest's exit status 5)."""
import os
import sys

try:
    import pytest
except ImportError:
    print("run_pytest: pytest is not installed for %s (Debian: apt-get install python3-pytest, or "
          "scripts/setup.sh); the tolvarsettings tests cannot run" % sys.executable, file=sys.stderr)
    sys.exit(1)

if __name__ == "__main__":
    tests = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(__file__))
    status = pytest.main([tests, "--rootdir", tests, "-p", "no:cacheprovider", "-ra", "-q"] + sys.argv[2:])
    if status == pytest.ExitCode.NO_TESTS_COLLECTED:
        print("run_pytest: no test was collected from %s" % tests, file=sys.stderr)
        sys.exit(1)
    sys.exit(int(status))
