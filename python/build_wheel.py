#!/usr/bin/env python3
"""Writes the wheel of the tolvarsettings package (pure Python, py3-none-any).

The package folder given is the one the build assembled (the sources and the
generated _constants.py). The wheel is a zip with the package, METADATA,
WHEEL and RECORD as the wheel format (PEP 427) asks; no setuptools, no
network, and the same bytes from the same inputs (fixed times and order)."""
import argparse
import base64
import hashlib
import os
import re
import sys
import zipfile

NAME = "tolvarsettings"
FIXED_TIME = (1980, 1, 1, 0, 0, 0)


def record_hash(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode("ascii")


def header_version(package):
    with open(os.path.join(package, "_constants.py"), encoding="utf-8") as f:
        match = re.search(r"^HEADER_VERSION = '([0-9.]+)'$", f.read(), re.M)
    if not match:
        sys.exit("build_wheel: %s/_constants.py has no HEADER_VERSION" % package)
    return match.group(1)


def metadata(version, readme):
    with open(readme, encoding="utf-8") as f:
        description = f.read()
    return ("Metadata-Version: 2.1\n"
            "Name: %s\n"
            "Version: %s\n"
            "Summary: The TolvarSettings library from Python: settings by name with their rules, "
            "exceptions, and changes as an iterator\n"
            "Requires-Python: >=3.9\n"
            "Classifier: Programming Language :: Python :: 3\n"
            "Classifier: Typing :: Typed\n"
            "Description-Content-Type: text/markdown\n"
            "\n%s" % (NAME, version, description))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--package", required=True, help="the assembled tolvarsettings folder")
    parser.add_argument("--readme", required=True, help="the package's description (Markdown)")
    parser.add_argument("--version", required=True, help="the project's version; must be the headers' version")
    parser.add_argument("--out", required=True, help="the folder to write the wheel into")
    args = parser.parse_args()

    version = header_version(args.package)
    if version != args.version:
        sys.exit("build_wheel: the headers say version %s, the project %s" % (version, args.version))
    files = sorted(f for f in os.listdir(args.package)
                   if (f.endswith(".py") or f == "py.typed") and os.path.isfile(os.path.join(args.package, f)))
    if "__init__.py" not in files or "_constants.py" not in files:
        sys.exit("build_wheel: %s is not an assembled package" % args.package)

    info = "%s-%s.dist-info" % (NAME, version)
    entries = []
    for f in files:
        with open(os.path.join(args.package, f), "rb") as source:
            entries.append(("%s/%s" % (NAME, f), source.read()))
    entries.append((info + "/METADATA", metadata(version, args.readme).encode("utf-8")))
    entries.append((info + "/WHEEL", b"Wheel-Version: 1.0\nGenerator: tolvarsettings build_wheel.py\n"
                    b"Root-Is-Purelib: true\nTag: py3-none-any\n"))
    record = "".join("%s,%s,%d\n" % (name, record_hash(data), len(data)) for name, data in entries)
    entries.append((info + "/RECORD", (record + info + "/RECORD,,\n").encode("utf-8")))

    os.makedirs(args.out, exist_ok=True)
    wheel = os.path.join(args.out, "%s-%s-py3-none-any.whl" % (NAME, version))
    tmp = wheel + ".tmp"
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            entry = zipfile.ZipInfo(name, FIXED_TIME)
            entry.external_attr = 0o644 << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(entry, data)
    os.replace(tmp, wheel)
    print(wheel)
    return 0


if __name__ == "__main__":
    sys.exit(main())
