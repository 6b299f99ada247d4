"""Changes by other processes and hand edits, through the iterator and through asyncio."""
import asyncio
import os
import threading

import pytest

import tolvarsettings as ts
from conftest import TOOL
from tolvarsettings import Change, Setting, Source

WAIT = 30  # seconds a change may take before the test calls it lost


@pytest.fixture
def provisioned(settings, bus):
    """A settings object whose per-user file exists, so that its provisioning
    is not announced while a test watches."""
    settings.get("HideTrayIcon")
    return settings


def test_a_change_by_another_process_arrives_through_the_iterator(provisioned, sandbox):
    with provisioned.watch(filter=["Interval"]) as watch:
        # The iteration must not outlive a lost change.
        guard = threading.Timer(WAIT, watch.stop)
        guard.start()
        try:
            sandbox.tool("set", "HideTrayIcon", "1")  # filtered out
            sandbox.tool("set", "Interval", "45000")
            for change in watch:
                break
            else:
                pytest.fail("the watch ended without a change")
        finally:
            guard.cancel()
    assert change == Change(Setting.SETTING_INTERVAL, 45000, Source.FROM_BROADCAST)
    assert not change.is_reset


def test_stop_from_another_thread_ends_the_iteration(provisioned):
    watch = provisioned.watch()
    try:
        threading.Timer(0.2, watch.stop).start()
        assert list(watch) == []
        assert watch.stopped
    finally:
        watch.close()
    watch.close()
    with pytest.raises(ValueError):
        watch.fileno()


def test_get_waits_no_longer_than_asked(provisioned):
    with provisioned.watch() as watch:
        assert watch.get(timeout=0.2) is None
        assert watch.dispatch() == []


def test_a_change_arrives_through_asyncio(provisioned, sandbox):
    async def main():
        loop = asyncio.get_running_loop()
        with provisioned.watch(filter=[Setting.SETTING_HIDE_TRAY_ICON]) as watch:
            arrived: "asyncio.Queue[Change]" = asyncio.Queue()
            loop.add_reader(watch.fileno(), lambda: [arrived.put_nowait(c) for c in watch.dispatch()])
            try:
                tool = await asyncio.create_subprocess_exec(TOOL, "set", "HideTrayIcon", "1",
                                                            stdout=asyncio.subprocess.DEVNULL,
                                                            stderr=asyncio.subprocess.DEVNULL)
                assert await tool.wait() == 0
                return await asyncio.wait_for(arrived.get(), WAIT)
            finally:
                loop.remove_reader(watch.fileno())

    change = asyncio.run(main())
    assert change == Change(Setting.SETTING_HIDE_TRAY_ICON, 1, Source.FROM_BROADCAST)


def test_a_change_made_by_the_module_reaches_another_watch(provisioned):
    with provisioned.watch(filter=["ImportPath", "SelectedAdapter"]) as watch:
        provisioned.set("ImportPath", "/srv/import")
        provisioned.set("SelectedAdapter", b"\x05")
        got = [watch.get(timeout=WAIT), watch.get(timeout=WAIT)]
    assert got == [Change(Setting.SETTING_IMPORT_PATH, 0xFFFFFFFF, Source.FROM_BROADCAST),
                   Change(Setting.SETTING_SELECTED_ADAPTER, 0xFFFFFFFF, Source.FROM_BROADCAST)]


def test_a_hand_edit_of_the_per_user_file_arrives_as_the_setting_it_changed(provisioned):
    path = provisioned.store_path("user")
    with provisioned.watch(filter=["Interval"]) as watch:
        with open(path, "rb") as f:
            text = f.read()
        # An editor's save: a new file put in place of the old one.
        with open(path + ".edit", "wb") as f:
            f.write(text.replace(b"Interval=30000", b"Interval=50000"))
        os.replace(path + ".edit", path)
        change = watch.get(timeout=WAIT)
    assert change == Change(Setting.SETTING_INTERVAL, 50000, Source.FROM_USER_FILE)
    assert not change.is_reset
    assert provisioned.get("Interval") == 50000


def test_without_a_session_bus_the_watch_hears_the_files_alone(settings):
    # The sandbox points DBUS_SESSION_BUS_ADDRESS at a socket that is not there.
    settings.get("HideTrayIcon")
    provisioned = settings
    with provisioned.watch(filter=["Interval"]) as watch:
        assert watch.status == ts.WatchStatus.FILES_ONLY
        assert "no session bus" in watch.error_text
        path = provisioned.store_path("user")
        with open(path, "rb") as f:
            text = f.read()
        with open(path + ".edit", "wb") as f:
            f.write(text.replace(b"Interval=30000", b"Interval=40000"))
        os.replace(path + ".edit", path)
        change = watch.get(timeout=WAIT)
    assert change == Change(Setting.SETTING_INTERVAL, 40000, Source.FROM_USER_FILE)


def test_an_unknown_filter_entry_is_refused(provisioned):
    with pytest.raises(ts.UnknownSettingError):
        provisioned.watch(filter=["Interval", "NoSuchSetting"])
