"""Whole stores: dump and load byte for byte, refused loads, resets."""
import os

import pytest

import tolvarsettings as ts
from tolvarsettings import Outcome, Setting


def read(path):
    with open(path, "rb") as f:
        return f.read()


def test_dump_then_load_gives_the_store_back_byte_for_byte(settings):
    settings.set("ImportPath", "C:\\caf\udce9")  # the byte 0xE9, not UTF-8
    settings.set("ExportPath", "  padded\t")
    settings.set("Interval", 45000)
    settings.set("SelectedAdapter", b"\x01\xff")
    path = settings.store_path("user")
    before = read(path)
    dumped = settings.dump("user")
    assert b"\r\nImportPath=C:\\caf\xe9\r\n" in dumped
    assert b"\r\nInterval=45000\r\n" in dumped

    settings.set("ImportPath", "elsewhere")
    settings.set("Interval", 60000)
    settings.reset("SelectedAdapter")
    outcomes = settings.load(dumped)
    assert outcomes[Setting.SETTING_IMPORT_PATH] is Outcome.CHANGED
    assert outcomes[Setting.SETTING_HIDE_TRAY_ICON] is Outcome.UNCHANGED
    assert read(path) == before
    assert settings.get("ImportPath") == "C:\\caf\udce9"
    # Loading the same text again changes nothing.
    assert set(settings.load(dumped).values()) == {Outcome.UNCHANGED}
    assert read(path) == before


def test_a_dump_loads_from_a_file_too(settings, sandbox, tmp_path):
    settings.set("SecurityLevel", 1)
    dump = tmp_path / "it.ini"
    dump.write_bytes(settings.dump("it"))
    settings.set("SecurityLevel", 2)
    assert settings.load_file(dump)[Setting.SETTING_SECURITY_LEVEL] is Outcome.CHANGED
    assert settings.get("SecurityLevel") == 1
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    for unreadable in (tmp_path / "missing.ini", fifo):  # a FIFO is refused, not waited on
        with pytest.raises(ts.TolvarError) as caught:
            settings.load_file(unreadable)
        assert caught.value.code == 30 and caught.value.detail


REFUSED = [
    # (text, what the problems name)
    (b"[ZcfgSvc]\r\nInterval=5\r\n", "Interval"),
    (b"[ZcfgSvc]\r\nNoSuchKey=1\r\n", "NoSuchKey"),
    (b"[KDA]\r\nInterval=45000\r\n", "Interval"),  # the wrong section
    (b"[ZcfgSvc]\r\nInterval=45000\r\nInterval=46000\r\n", "Interval"),
]


@pytest.mark.parametrize("text,named", REFUSED)
def test_a_refused_load_writes_nothing_and_names_each_problem(settings, text, named):
    settings.set("Interval", 45000)
    path = settings.store_path("user")
    before = read(path)
    with pytest.raises(ts.StoreTextError) as caught:
        settings.load(b"[KDA]\r\nHideTrayIcon=1\r\n" + text)
    assert caught.value.code == 13
    assert named in caught.value.problems
    assert read(path) == before


def test_reset_gives_the_default_back(settings):
    settings.set("Interval", 45000)
    assert settings.reset("Interval") == 30000
    assert settings.get("Interval") == 30000
    with pytest.raises(ts.TolvarError) as caught:
        settings.reset("SsoCiscoMode")
    assert caught.value.code == 1168
    with pytest.raises(ts.NotWritableError):
        settings.reset("BinDir")


def test_reset_store_resets_every_setting_of_the_store_in_one_write(settings):
    settings.set("Interval", 45000)
    settings.set("HideTrayIcon", True)
    outcomes = settings.reset_store("user")
    assert outcomes[Setting.SETTING_INTERVAL] is Outcome.CHANGED
    assert outcomes[Setting.SETTING_HIDE_TRAY_ICON] is Outcome.CHANGED
    assert outcomes[Setting.SETTING_HIDE_ALERTS] is Outcome.UNCHANGED
    assert (settings.get("Interval"), settings.get("HideTrayIcon")) == (30000, False)
    assert settings.reset_store("it")[Setting.SETTING_SSO_CISCO_MODE] is Outcome.NO_DEFAULT
    with pytest.raises(ValueError):
        settings.reset_store("adapter")


def test_store_names(settings):
    assert settings.store_path("user") == settings.store_path(ts.Store.USER)
    assert settings.store_path("master").endswith("Settings.ini")
    for bad in ("system", "nowhere"):
        with pytest.raises(ValueError):
            settings.store_path(bad)
