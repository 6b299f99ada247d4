"""Values of every kind read and written, bad values and their exceptions."""
import os

import pytest

import tolvarsettings as ts
from tolvarsettings import Setting

# (setting, a value to write, its Python type when read)
KINDS = [
    ("HideTrayIcon", True, bool),
    ("HideTrayIcon", False, bool),
    ("Interval", 45000, int),
    ("Interval", 2147483647, int),
    ("ImportPath", "/srv/import", str),
    ("ImportPath", "  blanks and\ttabs\t", str),
    ("ImportPath", '"quoted"', str),
    ("ImportPath", "C:\\caf\u00e9 \u65e5\u672c", str),
    ("SelectedAdapter", b"\x01\x02\xfe\x00", bytes),
    ("SelectedAdapter", bytes(range(127)), bytes),
    ("SecurityLevel", 2, int),  # an IT-policy number
    ("CCXv4FeaturesEnabled", True, bool),  # an IT-policy flag
]


@pytest.mark.parametrize("name,value,kind", KINDS)
def test_every_kind_reads_back_as_written(settings, sandbox, name, value, kind):
    settings.set(name, value)
    got = settings.get(name)
    assert type(got) is kind
    assert got == value
    if kind is bytes:
        # In the store as two lower-case hexadecimal digits a byte.
        with open(settings.store_path("user"), "rb") as f:
            assert b"\r\n%s=%s\r\n" % (name.encode(), value.hex().encode()) in f.read()
        return
    # Another process of the suite reads the same value.
    shown = sandbox.tool("get", name).stdout
    if kind is bool:
        expected = b"1" if value else b"0"
    elif kind is int:
        expected = str(value).encode()
    else:
        expected = value.encode("utf-8")
    assert shown == expected + b"\n"


def test_reads_of_a_fresh_installation_give_the_defaults(settings):
    assert settings.get("HideTrayIcon") is False
    assert settings.get(Setting.SETTING_INTERVAL) == 30000
    assert settings.get(200) == 30000
    assert settings.get("SETTING_BALLOON_TIP_TIMEOUT") == 10000
    # A binary value comes back at its stored length, not a buffer's.
    assert settings.get("SelectedAdapter") == b"\x00"


def test_system_settings_are_read_from_the_installation(settings, sandbox):
    assert settings.get("BinDir") == os.path.join(sandbox.program, "bin")
    assert settings.get(Setting.SETTING_INSTALL_DIR) == sandbox.program + "/"


def test_a_write_by_the_tool_is_read_by_the_module(settings, sandbox):
    sandbox.tool("set", "Interval", "61000")
    assert settings.get("Interval") == 61000


def test_undecodable_store_bytes_read_as_surrogates_and_write_back_the_same(settings):
    path = settings.store_path("user")
    settings.get("HideTrayIcon")  # provisions the per-user file
    with open(path, "rb") as f:
        before = f.read()
    assert b"ImportPath=C:\r\n" in before
    # A value in another code page (0xE9 is Latin-1's e acute), as an old
    # installer might have left it.
    with open(path, "wb") as f:
        f.write(before.replace(b"ImportPath=C:\r\n", b"ImportPath=C:\\caf\xe9\r\n"))
    text = settings.get("ImportPath")
    assert text == "C:\\caf\udce9"
    settings.set("ImportPath", "other")
    settings.set("ImportPath", text)
    with open(path, "rb") as f:
        assert b"ImportPath=C:\\caf\xe9\r\n" in f.read()


BAD = [
    # (setting, value, exception, code, text in the message)
    ("Interval", 9999, ts.OutOfRangeError, 87, "10000 to 2147483647"),
    ("Interval", 2147483648, ts.OutOfRangeError, 87, "10000 to 2147483647"),
    ("Interval", -1, ts.OutOfRangeError, 87, ""),
    ("Interval", 2 ** 40, ts.OutOfRangeError, 87, ""),
    ("Interval", "30000", ts.WrongKindError, 87, "takes int"),
    ("Interval", True, ts.WrongKindError, 87, "takes int"),
    ("Interval", 30000.0, ts.WrongKindError, 87, "takes int"),
    ("HideTrayIcon", 2, ts.OutOfRangeError, 87, "True or False"),
    ("HideTrayIcon", "yes", ts.WrongKindError, 87, "takes bool"),
    ("HideTrayIcon", None, ts.WrongKindError, 87, "takes bool"),
    ("ImportPath", b"/srv", ts.WrongKindError, 87, "takes str"),
    ("ImportPath", "x" * 261, ts.OutOfRangeError, 87, ""),
    ("ImportPath", "a\0b", ts.OutOfRangeError, 87, "NUL"),
    ("ImportPath", "\ud800", ts.OutOfRangeError, 87, "code page"),
    ("SelectedAdapter", b"x" * 128, ts.OutOfRangeError, 87, "127"),
    ("SelectedAdapter", "0102", ts.WrongKindError, 87, "takes bytes"),
    ("BinDir", "/elsewhere", ts.NotWritableError, 13, ""),
    ("NoSuchSetting", 1, ts.UnknownSettingError, 1168, "NoSuchSetting"),
    (216, 1, ts.UnknownSettingError, 1168, "216"),
    (2 ** 40, 1, ts.UnknownSettingError, 1168, ""),
]


@pytest.mark.parametrize("name,value,error,code,text", BAD)
def test_bad_values_raise_and_write_nothing(settings, name, value, error, code, text):
    path = settings.store_path("user")
    settings.get("HideTrayIcon")
    with open(path, "rb") as f:
        before = f.read()
    with pytest.raises(error) as caught:
        settings.set(name, value)
    assert caught.value.code == code
    assert caught.value.name == ts.result_name(code)
    assert text in str(caught.value)
    with open(path, "rb") as f:
        assert f.read() == before
    if error is not ts.UnknownSettingError:
        # check() refuses it the same way without writing.
        with pytest.raises(error):
            settings.check(name, value)


def test_exceptions_are_also_the_builtin_kinds():
    assert issubclass(ts.UnknownSettingError, LookupError)
    assert issubclass(ts.WrongKindError, TypeError)
    assert issubclass(ts.OutOfRangeError, ValueError)
    for cls in (ts.UnknownSettingError, ts.WrongKindError, ts.OutOfRangeError, ts.NotWritableError,
                ts.NoInstallationError, ts.StoreTextError, ts.WatchError):
        assert issubclass(cls, ts.TolvarError)


def test_result_names_come_from_the_library():
    assert ts.result_name(87) == "ERROR_INVALID_PARAMETER"
    assert ts.result_name(1168) == "ERROR_NOT_FOUND"
    assert ts.result_name(0x80004005) == "E_FAIL"
    assert ts.result_name(4242) == "0x00001092"


def test_names_find_the_same_setting():
    for name in ("Interval", "interval", "SETTING_INTERVAL", "INTERVAL", "200", 200, Setting.SETTING_INTERVAL):
        assert ts.find(name) is Setting.SETTING_INTERVAL
    with pytest.raises(TypeError):
        ts.find(2.0)  # type: ignore[arg-type]
    with pytest.raises(ts.UnknownSettingError):
        ts.find("Interval\0Extra")


def test_without_an_installation_reads_and_writes_raise_no_installation(bare_sandbox):
    with ts.Settings() as s:
        assert not s.installed
        with pytest.raises(ts.NoInstallationError) as caught:
            s.get("Interval")
        assert caught.value.code != 0
        with pytest.raises(ts.NoInstallationError):
            s.set("Interval", 45000)
        # What needs no store still answers.
        assert s.describe("Interval").range == (10000, 2147483647)


def test_a_value_that_nothing_supplies_raises_with_the_library_code(settings):
    # The adapter-defaults file is the installer's; the sandbox has none.
    assert settings.describe("Throughput").origin.kind is ts.OriginKind.MISSING
    with pytest.raises(ts.TolvarError) as caught:
        settings.get("Throughput")
    assert type(caught.value) is ts.TolvarError
    assert (caught.value.code, caught.value.name) == (13, "ERROR_INVALID_DATA")
    assert caught.value.setting is Setting.SETTING_THROUGHPUT


def test_a_closed_object_refuses_calls(sandbox):
    s = ts.Settings()
    s.close()
    s.close()
    with pytest.raises(ValueError):
        s.get("Interval")


def test_it_admin_location_reads_and_writes(sandbox):
    with ts.Settings("it-admin") as s:
        assert s.location is ts.Location.IT_ADMIN
        s.set("SecurityLevel", 1)
        assert s.get("SecurityLevel") == 1
    with pytest.raises(ValueError):
        ts.Settings("elsewhere")
