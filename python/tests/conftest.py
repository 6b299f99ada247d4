"""Sandboxes for the tolvarsettings tests: each test gets its own machine root,
home and (where it watches) private session bus, and an installation recorded
there by the tool, so nothing reaches the real machine or the user's files."""
import os
import shutil
import subprocess
import tempfile
from typing import Dict, Iterator

import pytest


def _required(name: str) -> str:
    value = os.environ.get(name)
    if not value:
        pytest.exit("%s is not set: run these tests through CTest (ctest -R python_module)" % name, returncode=1)
    return value


LIBRARY = _required("TOLVAR_SETTINGS_LIBRARY")
TOOL = _required("TOLVAR_SETTINGS_TOOL")
WHEEL = _required("TOLVAR_SETTINGS_WHEEL")
INCLUDE = _required("TOLVAR_SETTINGS_INCLUDE")
GENERATOR = _required("TOLVAR_SETTINGS_GENERATOR")


class Sandbox:
    def __init__(self, root: str):
        self.root = root
        self.machine = os.path.join(root, "machine")
        self.home = os.path.join(root, "home")
        self.program = os.path.join(root, "prog")

    def tool(self, *args: str, check: bool = True) -> subprocess.CompletedProcess:
        """Runs tolvar-settings in the sandbox: another process of the suite."""
        result = subprocess.run([TOOL, *args], capture_output=True, env=dict(os.environ), timeout=60)
        if check and result.returncode != 0:
            raise AssertionError("tolvar-settings %s: %d\n%s" % (" ".join(args), result.returncode,
                                                                result.stderr.decode(errors="replace")))
        return result

    def install(self) -> None:
        self.tool("install", "--bin-dir", os.path.join(self.program, "bin"), "--install-dir", self.program + "/")


@pytest.fixture
def bare_sandbox(monkeypatch: pytest.MonkeyPatch) -> Iterator[Sandbox]:
    """A sandbox with no installation recorded and no session bus."""
    root = tempfile.mkdtemp(prefix="tolvar-py-")
    box = Sandbox(root)
    os.makedirs(box.machine)
    os.makedirs(box.home)
    env: Dict[str, str] = {
        "TOLVAR_ROOT": box.machine,
        "HOME": box.home,
        "XDG_CONFIG_HOME": os.path.join(box.home, ".config"),
        "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(root, "no-bus"),
    }
    for name, value in env.items():
        monkeypatch.setenv(name, value)
    monkeypatch.delenv("XDG_RUNTIME_DIR", raising=False)
    try:
        yield box
    finally:
        shutil.rmtree(root, ignore_errors=True)


@pytest.fixture
def sandbox(bare_sandbox: Sandbox) -> Sandbox:
    """A sandbox with an installation recorded by the tool's install."""
    bare_sandbox.install()
    return bare_sandbox


@pytest.fixture
def settings(sandbox: Sandbox):
    import tolvarsettings
    with tolvarsettings.Settings() as s:
        yield s


@pytest.fixture
def bus(sandbox: Sandbox, monkeypatch: pytest.MonkeyPatch) -> Iterator[str]:
    """A private session bus in the sandbox, with DBUS_SESSION_BUS_ADDRESS at it."""
    daemon = shutil.which("dbus-daemon")
    if not daemon:
        pytest.fail("dbus-daemon is missing (Debian: dbus); the watch tests need a session bus")
    address = "unix:path=" + os.path.join(sandbox.root, "bus")
    process = subprocess.Popen([daemon, "--session", "--nofork", "--nopidfile", "--print-address=1",
                                "--address=" + address], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        assert process.stdout is not None
        line = process.stdout.readline().decode().strip()
        if not line:
            pytest.fail("dbus-daemon did not start: %s" % process.stderr.read().decode(errors="replace"))
        monkeypatch.setenv("DBUS_SESSION_BUS_ADDRESS", line)
        yield line
    finally:
        process.kill()
        process.wait(timeout=30)
        for stream in (process.stdout, process.stderr):
            if stream:
                stream.close()

