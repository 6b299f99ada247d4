#!/usr/bin/env python3
"""Reads and writes settings through the C interface from Python's ctypes,
on a sandbox installation made by the tool; nothing leaves the sandbox."""
import argparse
import ctypes
import os
import subprocess
import sys
import tempfile

ERROR_SUCCESS = 0
ERROR_INVALID_PARAMETER = 87
SETTING_IMPORT_PATH = 2
SETTING_INTERVAL = 200
SETTING_HIDE_TRAY_ICON = 407
TOLVAR_STORE_USER = 1
TOLVAR_VALUE_TEXT_SIZE = 264


class SettingInfo(ctypes.Structure):
    """TOLVAR_SETTING_INFO of TolvarDescribe.h."""
    _fields_ = [("cbSize", ctypes.c_uint32), ("nSetting", ctypes.c_int), ("nKind", ctypes.c_int),
                ("nStore", ctypes.c_int), ("dwFlags", ctypes.c_uint32), ("szName", ctypes.c_char_p),
                ("szSection", ctypes.c_char_p), ("szKey", ctypes.c_char_p), ("dwMinimum", ctypes.c_uint32),
                ("dwMaximum", ctypes.c_uint32), ("dwMaxLength", ctypes.c_uint32), ("szDefault", ctypes.c_char_p)]


class StoreValue(ctypes.Structure):
    """TOLVAR_STORE_VALUE of TolvarDescribe.h."""
    _fields_ = [("nSetting", ctypes.c_int), ("lResult", ctypes.c_int32), ("nOutcome", ctypes.c_int),
                ("nSource", ctypes.c_int), ("szValue", ctypes.c_char * TOLVAR_VALUE_TEXT_SIZE)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--library", required=True)
    parser.add_argument("--tool", required=True)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="tolvar-ctypes-") as sandbox:
        home = os.path.join(sandbox, "home")
        os.environ.update({
            "TOLVAR_ROOT": os.path.join(sandbox, "machine"),
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(sandbox, "no-bus"),
        })
        os.makedirs(os.environ["TOLVAR_ROOT"])
        os.makedirs(home)
        subprocess.run([args.tool, "install", "--bin-dir", os.path.join(sandbox, "prog", "bin"),
                        "--install-dir", os.path.join(sandbox, "prog") + "/"],
                       check=True, stdout=subprocess.DEVNULL)

        lib = ctypes.CDLL(args.library)
        handle_t = ctypes.c_void_p
        lib.TolvarSettingsOpen.argtypes = [ctypes.c_int, ctypes.POINTER(handle_t)]
        lib.TolvarSettingsClose.argtypes = [handle_t]
        lib.TolvarSettingsClose.restype = None
        for name, argtypes in {
            "TolvarGetFlagSetting": [handle_t, ctypes.c_int, ctypes.POINTER(ctypes.c_int)],
            "TolvarGetNumberSetting": [handle_t, ctypes.c_int, ctypes.POINTER(ctypes.c_uint32)],
            "TolvarSetNumberSetting": [handle_t, ctypes.c_int, ctypes.c_uint32],
            "TolvarGetTextSetting": [handle_t, ctypes.c_int, ctypes.c_char_p, ctypes.c_uint32],
            "TolvarSetTextSetting": [handle_t, ctypes.c_int, ctypes.c_char_p],
            "TolvarFindSetting": [ctypes.c_char_p, ctypes.POINTER(ctypes.c_int)],
            "TolvarDescribeSetting": [ctypes.c_int, ctypes.POINTER(SettingInfo)],
            "TolvarDumpStore": [handle_t, ctypes.c_int, ctypes.POINTER(StoreValue), ctypes.c_uint32,
                                ctypes.POINTER(ctypes.c_uint32)],
        }.items():
            function = getattr(lib, name)
            function.argtypes = argtypes
            function.restype = ctypes.c_int32

        lib.TolvarGetResultName.argtypes = [ctypes.c_int32]
        lib.TolvarGetResultName.restype = ctypes.c_char_p
        failures = []

        def expect(what, got, expected):
            if got != expected:
                failures.append("%s: got %r, expected %r" % (what, got, expected))

        handle = handle_t()
        expect("open", lib.TolvarSettingsOpen(0, ctypes.byref(handle)), ERROR_SUCCESS)
        try:
            flag = ctypes.c_int(7)
            expect("flag read", lib.TolvarGetFlagSetting(handle, SETTING_HIDE_TRAY_ICON, ctypes.byref(flag)),
                   ERROR_SUCCESS)
            expect("flag value", flag.value, 0)
            expect("number write", lib.TolvarSetNumberSetting(handle, SETTING_INTERVAL, 45000), ERROR_SUCCESS)
            expect("number below range", lib.TolvarSetNumberSetting(handle, SETTING_INTERVAL, 9999),
                   ERROR_INVALID_PARAMETER)
            number = ctypes.c_uint32(0)
            expect("number read", lib.TolvarGetNumberSetting(handle, SETTING_INTERVAL, ctypes.byref(number)),
                   ERROR_SUCCESS)
            expect("number value", number.value, 45000)
            expect("text write", lib.TolvarSetTextSetting(handle, SETTING_IMPORT_PATH, b"/srv/import"),
                   ERROR_SUCCESS)
            text = ctypes.create_string_buffer(64)
            expect("text read", lib.TolvarGetTextSetting(handle, SETTING_IMPORT_PATH, text, len(text)),
                   ERROR_SUCCESS)
            expect("text value", text.value, b"/srv/import")

            # What the library knows of a setting, asked by name: nothing
            # copied by hand but the two structures.
            found = ctypes.c_int(0)
            expect("find", lib.TolvarFindSetting(b"interval", ctypes.byref(found)), ERROR_SUCCESS)
            info = SettingInfo(cbSize=ctypes.sizeof(SettingInfo))
            expect("describe", lib.TolvarDescribeSetting(found, ctypes.byref(info)), ERROR_SUCCESS)
            expect("range", (info.szKey, info.dwMinimum, info.dwMaximum, info.szDefault),
                   (b"Interval", 10000, 2147483647, b"30000"))
            expect("result name", lib.TolvarGetResultName(ERROR_INVALID_PARAMETER), b"ERROR_INVALID_PARAMETER")
            values = (StoreValue * 32)()
            count = ctypes.c_uint32(0)
            expect("dump", lib.TolvarDumpStore(handle, TOLVAR_STORE_USER, values, 32, ctypes.byref(count)),
                   ERROR_SUCCESS)
            dumped = {v.nSetting: v.szValue for v in values[:count.value]}
            expect("dumped", (count.value, dumped.get(SETTING_INTERVAL), dumped.get(SETTING_IMPORT_PATH)),
                   (32, b"45000", b"/srv/import"))
        finally:
            lib.TolvarSettingsClose(handle)

        # What another process of the suite sees: the tool reads the store.
        shown = subprocess.run([args.tool, "get", "Interval"], check=True, capture_output=True, text=True).stdout
        expect("tool reads the number", "45000" in shown, True)

    if failures:
        print("\n".join(failures))
        return 1
    print("ctypes: flag, number and text read and written, a setting described and a store dumped")
    return 0


if __name__ == "__main__":
    sys.exit(main())
