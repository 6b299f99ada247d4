"""describe() and the generated identifiers against the library's catalogue."""
import os
import subprocess
import sys

import pytest

import tolvarsettings as ts
from tolvarsettings import Kind, OriginKind, Setting, Store

from conftest import GENERATOR, INCLUDE

SYSTEM_IDS = {0, 1, 5, 6}


def expected_kind(sid: int) -> Kind:
    """The kind by identifier range, as TolvarSettingIds.h lays the identifiers out."""
    if sid in SYSTEM_IDS or 2 <= sid <= 4:
        return Kind.SZ
    if 200 <= sid <= 225:
        return Kind.DWORD
    if 400 <= sid <= 444:
        return Kind.BOOL
    assert sid == 600, sid
    return Kind.BINARY


def test_the_generated_enum_and_the_library_catalogue_hold_the_same_settings():
    described = ts.catalogue()
    assert [d.setting for d in described] == sorted(Setting)
    for d in described:
        # The enumerator's name in the header is the library's name of it.
        assert d.name == d.setting.name
        assert d.kind is expected_kind(d.setting)
        assert (d.store is Store.SYSTEM) == (d.setting in SYSTEM_IDS) == d.read_only


def test_the_generated_constants_are_what_the_headers_give_now(tmp_path):
    fresh = tmp_path / "_constants.py"
    subprocess.run([sys.executable, GENERATOR, "--include", INCLUDE, "--out", str(fresh)], check=True)
    with open(ts._constants.__file__, encoding="utf-8") as f:
        assert f.read() == fresh.read_text(encoding="utf-8")


def test_the_generator_refuses_an_enumerator_it_cannot_read(tmp_path):
    for name in ("TolvarSettingIds.h", "TolvarWatch.h", "TolvarDescribe.h"):
        with open(os.path.join(INCLUDE, name), encoding="ascii") as f:
            text = f.read()
        if name == "TolvarSettingIds.h":
            text = text.replace("SETTING_SELECTED_ADAPTER = 600", "SETTING_SELECTED_ADAPTER = 600,\n    SETTING_NEW")
        (tmp_path / name).write_text(text, encoding="ascii")
    result = subprocess.run([sys.executable, GENERATOR, "--include", str(tmp_path), "--out",
                             str(tmp_path / "out.py")], capture_output=True, text=True)
    assert result.returncode != 0
    assert "SETTING_NEW" in result.stderr
    assert not (tmp_path / "out.py").exists()


# (setting, kind, store, section, key, range, max_length, default)
ROWS = [
    ("Interval", Kind.DWORD, Store.USER, "ZcfgSvc", "Interval", (10000, 2147483647), 0, 30000),
    ("HideTrayIcon", Kind.BOOL, Store.USER, "KDA", "HideTrayIcon", (False, True), 0, False),
    ("SelectedAdapter", Kind.BINARY, Store.USER, "KDA", "SelectedAdapter", None, 127, b"\x00"),
    ("BalloonTipTimeout", Kind.DWORD, Store.USER, "KDA", "BalloonTipTimeout", None, 0, 10000),
    ("BinDir", Kind.SZ, Store.SYSTEM, None, "BinDir", None, None, None),
    ("SsoCiscoMode", Kind.BOOL, Store.IT, None, "SsoCiscoMode", (False, True), 0, None),
]


@pytest.mark.parametrize("name,kind,store,section,key,range_,max_length,default", ROWS)
def test_describe_gives_the_catalogue_row(settings, name, kind, store, section, key, range_, max_length, default):
    d = settings.describe(name)
    assert (d.kind, d.store, d.key) == (kind, store, key)
    if section is not None:
        assert d.section == section
    if range_ is not None:
        assert d.range == range_
    elif kind is Kind.DWORD:
        assert d.range == (d.minimum, d.maximum) and d.minimum <= default <= d.maximum
    if max_length is not None:
        assert d.max_length == max_length
    assert d.default == default
    # The catalogue part is the same without an object.
    assert ts.describe_setting(name).default == (None if d.default_depends_on_machine else d.default)


def test_describe_says_where_the_value_comes_from(settings):
    path = settings.store_path("user")
    # Before the first read: the per-user file does not exist yet and a read
    # would copy it from the master file.
    assert settings.describe("Interval").origin.kind is OriginKind.MASTER
    settings.set("Interval", 45000)
    origin = settings.describe("Interval").origin
    assert (origin.kind, origin.file, origin.stored) == (OriginKind.STORE, path, "45000")
    assert settings.describe("BinDir").origin.kind is OriginKind.REGISTRY
    assert settings.describe("Throughput").origin.kind is OriginKind.MISSING


def test_describe_says_who_may_write(settings):
    settings.get("Interval")  # makes the per-user folder
    d = settings.describe("Interval")
    assert d.writable is True and d.why_not == ""
    system = settings.describe("BinDir")
    assert system.writable is False and system.why_not
    assert settings.is_writable("Interval") and not settings.is_writable("BinDir")


def test_a_machine_dependent_default_is_answered_by_the_object(settings):
    d = settings.describe("CCXv4FeaturesEnabled")
    assert d.default_depends_on_machine
    assert isinstance(d.default, bool)
    assert ts.describe_setting("CCXv4FeaturesEnabled").default is None


def test_the_master_default_follows_the_master_file(settings):
    settings.set("Interval", 45000)
    assert settings.default("Interval", ts.DefaultKind.MASTER) == 30000
    assert settings.describe("Interval").reset_to == 30000
    assert settings.default("SecurityLevel", ts.DefaultKind.MASTER) is None  # not a per-user setting
