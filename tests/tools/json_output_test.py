#!/usr/bin/env python3
"""Every command's --json output, read by Python's own json module, on a
sandbox installation whose folders and texts hold a byte that is no UTF-8
(0xE9, "e acute" in the suite's Western code page): each output must still
be JSON, and a `dump --json` loaded back must give the store byte for byte.

usage: json_output_test.py TOOL
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

TOOL = os.fsencode(sys.argv[1])
E9 = b"\xe9"
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message, file=sys.stderr)


def run(env, *args, status=None):
    """Runs the tool with --json; answers the parsed object."""
    argv = [TOOL, b"--json"] + [a if isinstance(a, bytes) else a.encode() for a in args]
    p = subprocess.run(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    name = b" ".join(argv[2:]).decode("utf-8", "replace")
    if status is not None:
        check(p.returncode == status, "%s: status %d, not %d (%s)" % (name, p.returncode, status, p.stderr))
    try:
        # bytes in, so a byte that is no UTF-8 is refused here as jq would.
        value = json.loads(p.stdout)
    except ValueError as e:
        check(False, "%s: not JSON (%s): %r" % (name, e, p.stdout))
        return {}
    check(isinstance(value, dict) and "ok" in value, "%s: no object with \"ok\": %r" % (name, p.stdout))
    return value


def text_bytes(value):
    """A text of the tool's JSON: a string, or an array of its bytes."""
    if isinstance(value, list):
        return bytes(value)
    return value.encode("utf-8")


def start_bus(folder):
    """A session bus of the test's own, so watch and set have one."""
    try:
        p = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                              "--address=unix:path=" + folder + "/bus"], stdout=subprocess.PIPE)
    except OSError:
        return None, None
    address = p.stdout.readline().decode().strip()
    return p, address


def main():
    with tempfile.TemporaryDirectory(prefix="tolvar-json-") as top:
        root = os.path.join(os.fsencode(top), b"caf" + E9)
        home = os.path.join(root, b"home")
        os.makedirs(home)
        env = dict(os.environb)
        env[b"TOLVAR_ROOT"] = root
        env[b"HOME"] = home
        env[b"XDG_CONFIG_HOME"] = os.path.join(home, b".config")
        env.pop(b"XDG_RUNTIME_DIR", None)
        bus, address = start_bus(top)
        if address:
            env[b"DBUS_SESSION_BUS_ADDRESS"] = address.encode()
        else:
            print("note: no dbus-daemon, so watch is not run", file=sys.stderr)
        try:
            exercise(env, root, bool(address))
        finally:
            if bus:
                bus.send_signal(signal.SIGTERM)
                bus.wait()
    if failures:
        print("%d failure(s)" % len(failures), file=sys.stderr)
        return 1
    print("every --json output is JSON; the dump loaded back byte for byte")
    return 0


def exercise(env, root, have_bus):
    bin_dir = os.path.join(root, b"prog", b"bin")
    install_dir = os.path.join(root, b"prog") + b"/"
    v = run(env, "install", "--bin-dir", bin_dir, "--install-dir", install_dir, status=0)
    check(text_bytes(v.get("binDir", "")) == bin_dir, "install: binDir is not the folder's bytes: %r" % v)

    import_path = b"C:\\caf" + E9
    export_path = b"  " + E9 + b" \"q\" "
    # The first read provisions the per-user store (announced as 999), so
    # the watch below sees only the change.
    run(env, "get", "ImportPath", status=0)
    watcher = None
    if have_bus:
        watcher = subprocess.Popen([TOOL, b"--json", b"watch", b"--count", b"1"], env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        # It says on stderr when it receives.
        deadline = time.time() + 20
        line = b""
        while time.time() < deadline and b"watching" not in line:
            line += watcher.stderr.read1(100)
    v = run(env, "set", "ImportPath", import_path, status=0)
    check(text_bytes(v.get("value", "")) == import_path, "set: value is not the text's bytes: %r" % v)
    check(isinstance(v.get("value"), list), "set: a text that is no UTF-8 is not its array of bytes: %r" % v)
    if watcher:
        out, _ = watcher.communicate(timeout=30)
        check(watcher.returncode == 0, "watch: status %d" % watcher.returncode)
        try:
            event = json.loads(out.splitlines()[0])
            check(text_bytes(event.get("value", "")) == import_path, "watch: value is not the text: %r" % event)
        except (ValueError, IndexError) as e:
            check(False, "watch: not a JSON line (%s): %r" % (e, out))
    run(env, "set", "ExportPath", export_path, status=0)
    run(env, "set", "SelectedAdapter", "0a00ff", status=0)

    v = run(env, "get", "ImportPath", status=0)
    check(text_bytes(v.get("value", "")) == import_path, "get: %r" % v)
    v = run(env, "get", "ImportPath", "--show-origin", status=0)
    check("origin" in v, "get --show-origin: no origin: %r" % v)
    v = run(env, "list", status=0)
    values = {s["key"]: s.get("value") for s in v.get("settings", [])}
    check(text_bytes(values.get("ExportPath", "")) == export_path, "list: ExportPath %r" % values.get("ExportPath"))
    v = run(env, "paths", status=0)
    user_file = text_bytes(v.get("user", ""))
    check(user_file.startswith(root), "paths: the per-user file is not under the sandbox: %r" % v)
    master = text_bytes(v.get("master", ""))
    run(env, "describe", "ImportPath", status=0)
    v = run(env, "describe", "Interval", status=0)
    check(v.get("minimum") == 10000 and v.get("maximum") == 2147483647, "describe: range as numbers: %r" % v)
    run(env, "writable", "ImportPath", status=0)
    run(env, "names", status=0)
    run(env, "verify", master, status=0)
    run(env, "stamp", master, status=0)
    run(env, "--version", status=0)
    run(env, "--help", status=0)
    # Errors are JSON too, a message that names a code-page path included.
    run(env, "get", b"Import" + E9, status=2)
    run(env, "verify", os.path.join(root, b"missing" + E9), status=1)

    # dump --json, change the store, load the dump: the same bytes again.
    v = run(env, "dump", status=0)
    dumped = os.path.join(root, b"dump.json")
    p = subprocess.run([TOOL, b"--json", b"dump"], env=env, stdout=subprocess.PIPE, check=True)
    with open(dumped, "wb") as f:
        f.write(p.stdout)
    with open(user_file, "rb") as f:
        before = f.read()
    check(E9 in before, "the store does not hold the byte 0xE9: %r" % before)
    v = run(env, "reset", "--all", "--store", "user", status=0)
    with open(user_file, "rb") as f:
        check(f.read() != before, "reset --all changed nothing")
    v = run(env, "load", dumped, status=0)
    with open(user_file, "rb") as f:
        after = f.read()
    check(after == before, "load of dump --json: the store differs:\n%r\n%r" % (before, after))
    v = run(env, "reset", "ImportPath", status=0)


if __name__ == "__main__":
    sys.exit(main())
