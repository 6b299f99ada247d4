"""The wheel installed into a fresh virtual environment, and how the installed
package finds the library."""
import os
import shutil
import subprocess
import sys
import zipfile

import pytest

from conftest import LIBRARY, WHEEL

PROBE = """
import json, os, tolvarsettings as ts
out = {"file": ts.__file__, "version": ts.__version__}
try:
    with ts.Settings() as s:
        out["library"] = ts.library_path()
        s.set("Interval", 45000)
        out["interval"] = s.get(ts.Setting.SETTING_INTERVAL)
except ts.LibraryNotFoundError as e:
    out["not_found"] = str(e)
print(json.dumps(out))
"""


@pytest.fixture(scope="module")
def venv(tmp_path_factory):
    """A virtual environment with nothing but the wheel installed into it."""
    root = tmp_path_factory.mktemp("venv")
    subprocess.run([sys.executable, "-m", "venv", str(root)], check=True, timeout=120)
    python = str(root / "bin" / "python")
    subprocess.run([python, "-m", "pip", "install", "--no-index", "--no-cache-dir", "--disable-pip-version-check",
                    "--quiet", WHEEL], check=True, timeout=120)
    yield python
    shutil.rmtree(root, ignore_errors=True)


def clean_env(**env):
    clean = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "TOLVAR_SETTINGS_LIBRARY")}
    clean.update(env)
    return clean


def run_probe(python, **env):
    # Started in the sandbox: CTest's folder holds the package as built.
    result = subprocess.run([python, "-c", PROBE], capture_output=True, text=True, env=clean_env(**env),
                            cwd=os.environ["TOLVAR_ROOT"], timeout=60)
    assert result.returncode == 0, result.stderr
    import json
    return json.loads(result.stdout)


def test_the_wheel_is_pure_python_with_its_typing_marker():
    with zipfile.ZipFile(WHEEL) as z:
        names = set(z.namelist())
        wheel = z.read([n for n in names if n.endswith(".dist-info/WHEEL")][0]).decode()
        record = z.read([n for n in names if n.endswith(".dist-info/RECORD")][0]).decode()
    assert {"tolvarsettings/__init__.py", "tolvarsettings/_constants.py", "tolvarsettings/py.typed"} <= names
    assert "Tag: py3-none-any" in wheel and "Root-Is-Purelib: true" in wheel
    assert not [n for n in names if n.endswith((".so", ".dll", ".pyd"))]
    assert {line.split(",")[0] for line in record.splitlines()} == names


def test_the_installed_wheel_imports_and_works_in_a_fresh_environment(venv, sandbox):
    out = run_probe(venv, TOLVAR_SETTINGS_LIBRARY=LIBRARY)
    assert out["file"].startswith(os.path.dirname(os.path.dirname(venv)))
    assert os.path.exists(os.path.join(os.path.dirname(out["file"]), "py.typed"))
    assert (out["library"], out["interval"]) == (LIBRARY, 45000)
    assert sandbox.tool("get", "Interval").stdout == b"45000\n"


def test_a_library_named_by_the_variable_but_missing_is_a_clear_error(venv, sandbox):
    out = run_probe(venv, TOLVAR_SETTINGS_LIBRARY=os.path.join(sandbox.root, "nowhere.so"))
    assert "nowhere.so: no such file" in out["not_found"]
    assert "TOLVAR_SETTINGS_LIBRARY" in out["not_found"]


def test_the_library_is_found_beside_the_package_then_on_the_system(venv, sandbox):
    out = run_probe(venv)
    # Whether the system's search finds a library here depends on what this
    # machine has installed at the moment; either way the answer is exact.
    if "not_found" in out:
        message = out["not_found"]
        assert "tolvarsettings/libTolvarSettings.so.1: no such file" in message
        assert "libTolvarSettings.so.1: " in message.split("no such file", 1)[1]
        assert "TOLVAR_SETTINGS_LIBRARY" in message
    else:
        assert out["library"] == "libTolvarSettings.so.1"
    # The system's search, as an installed library is found (the loader's
    # path comes before its cache).
    system = os.path.join(sandbox.root, "lib")
    os.makedirs(system)
    shutil.copy(LIBRARY, os.path.join(system, "libTolvarSettings.so.1"))
    out = run_probe(venv, LD_LIBRARY_PATH=system)
    assert (out["library"], out["interval"]) == ("libTolvarSettings.so.1", 45000)
    # Beside the package comes first.
    beside = os.path.join(os.path.dirname(out["file"]), "libTolvarSettings.so.1")
    shutil.copy(LIBRARY, beside)
    try:
        out = run_probe(venv, LD_LIBRARY_PATH=system)
        assert (out["library"], out["interval"]) == (beside, 45000)
    finally:
        os.remove(beside)
