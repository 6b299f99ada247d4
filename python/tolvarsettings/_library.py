"""Finding and loading the settings library, and the prototypes of its C functions."""
from __future__ import annotations

import ctypes
import os
import sys
import threading
from typing import List, Optional

from ._constants import _HEADER_VERSION_MAJOR, _PATH_SIZE, _VALUE_TEXT_SIZE

#: The environment variable that names the library file to load.
LIBRARY_VARIABLE = "TOLVAR_SETTINGS_LIBRARY"

if sys.platform == "win32":
    LIBRARY_NAME = "TolvarSettings.dll"
else:
    LIBRARY_NAME = "libTolvarSettings.so.1"


class LibraryNotFoundError(OSError):
    """The settings library could not be loaded; the message says where it was looked for."""


class _SettingInfo(ctypes.Structure):
    _fields_ = [("cbSize", ctypes.c_uint32), ("nSetting", ctypes.c_int), ("nKind", ctypes.c_int),
                ("nStore", ctypes.c_int), ("dwFlags", ctypes.c_uint32), ("szName", ctypes.c_char_p),
                ("szSection", ctypes.c_char_p), ("szKey", ctypes.c_char_p), ("dwMinimum", ctypes.c_uint32),
                ("dwMaximum", ctypes.c_uint32), ("dwMaxLength", ctypes.c_uint32), ("szDefault", ctypes.c_char_p)]


class _SettingOrigin(ctypes.Structure):
    _fields_ = [("cbSize", ctypes.c_uint32), ("nOrigin", ctypes.c_int), ("nStore", ctypes.c_int),
                ("szFile", ctypes.c_char * _PATH_SIZE), ("szStored", ctypes.c_char * _VALUE_TEXT_SIZE)]


class _StoreValue(ctypes.Structure):
    _fields_ = [("nSetting", ctypes.c_int), ("lResult", ctypes.c_int32), ("nOutcome", ctypes.c_int),
                ("nSource", ctypes.c_int), ("szValue", ctypes.c_char * _VALUE_TEXT_SIZE)]


_H = ctypes.c_void_p
_LONG = ctypes.c_int32
_DWORD = ctypes.c_uint32
_PDWORD = ctypes.POINTER(ctypes.c_uint32)
_PINT = ctypes.POINTER(ctypes.c_int)
_CHARS = ctypes.c_char_p
_BUFFER = ctypes.c_char_p  # a create_string_buffer passes as char*
_PVALUES = ctypes.POINTER(_StoreValue)

# The descriptor is a HANDLE on Windows, a file descriptor elsewhere.
_DESCRIPTOR = ctypes.c_void_p if sys.platform == "win32" else ctypes.c_int

# CFUNCTYPE is __cdecl, which TOLVAR_CALL is on 32-bit Windows too.
WATCH_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_int, ctypes.c_void_p)

# name: (result type, argument types)
_PROTOTYPES = {
    "TolvarSettingsOpen": (_LONG, [ctypes.c_int, ctypes.POINTER(_H)]),
    "TolvarSettingsClose": (None, [_H]),
    "TolvarGetVersion": (_DWORD, []),
    "TolvarGetVersionString": (_CHARS, []),
    "TolvarGetResultName": (_CHARS, [_LONG]),
    "TolvarGetResultText": (_CHARS, [_LONG]),
    "TolvarGetSettingCount": (_DWORD, []),
    "TolvarGetSettingAt": (_LONG, [_DWORD, ctypes.POINTER(_SettingInfo)]),
    "TolvarDescribeSetting": (_LONG, [ctypes.c_int, ctypes.POINTER(_SettingInfo)]),
    "TolvarFindSetting": (_LONG, [_CHARS, _PINT]),
    "TolvarGetStoreName": (_CHARS, [ctypes.c_int]),
    "TolvarGetKindName": (_CHARS, [ctypes.c_int]),
    "TolvarCheckValueText": (_LONG, [ctypes.c_int, _CHARS, _BUFFER, _DWORD]),
    "TolvarGetStorePath": (_LONG, [_H, ctypes.c_int, _BUFFER, _DWORD]),
    "TolvarGetDefault": (_LONG, [_H, ctypes.c_int, ctypes.c_int, _BUFFER, _DWORD, _PINT]),
    "TolvarGetSettingOrigin": (_LONG, [_H, ctypes.c_int, ctypes.POINTER(_SettingOrigin)]),
    "TolvarIsWritable": (_LONG, [_H, ctypes.c_int, _BUFFER, _DWORD]),
    "TolvarGetValueText": (_LONG, [_H, ctypes.c_int, _BUFFER, _DWORD]),
    "TolvarSetValueText": (_LONG, [_H, ctypes.c_int, _CHARS]),
    "TolvarResetSetting": (_LONG, [_H, ctypes.c_int, _PVALUES]),
    "TolvarResetStore": (_LONG, [_H, ctypes.c_int, _PVALUES, _DWORD, _PDWORD]),
    "TolvarDumpStoreText": (_LONG, [_H, ctypes.c_int, _BUFFER, _DWORD, _PDWORD]),
    "TolvarParseStoreText": (_LONG, [_CHARS, _DWORD, _PVALUES, _DWORD, _PDWORD, _BUFFER, _DWORD]),
    "TolvarLoadValues": (_LONG, [_H, _PVALUES, _DWORD, _BUFFER, _DWORD]),
    "TolvarLoadFile": (_LONG, [_H, _CHARS, _PVALUES, _DWORD, _PDWORD, _BUFFER, _DWORD]),
    "TolvarReadFile": (_LONG, [_CHARS, _BUFFER, _DWORD, _PDWORD, _BUFFER, _DWORD]),
    "TolvarWatchOpen": (_LONG, [ctypes.c_int, ctypes.POINTER(_H)]),
    "TolvarWatchSetFilter": (_LONG, [_H, _PINT, _DWORD]),
    "TolvarWatchStart": (_LONG, [_H, ctypes.c_int, WATCH_CALLBACK, ctypes.c_void_p]),
    "TolvarWatchGetDescriptor": (_DESCRIPTOR, [_H]),
    "TolvarWatchDispatch": (ctypes.c_int, [_H]),
    "TolvarWatchStop": (None, [_H]),
    "TolvarWatchGetErrorText": (_CHARS, [_H]),
    "TolvarWatchGetStatus": (ctypes.c_int, [_H]),
    "TolvarWatchClose": (None, [_H]),
}

_lock = threading.Lock()
_loaded: Optional[ctypes.CDLL] = None
_loaded_from: Optional[str] = None


def _candidates() -> List[str]:
    """Where the library is looked for, in order."""
    named = os.environ.get(LIBRARY_VARIABLE)
    if named:
        return [named]  # named explicitly: nothing else is tried
    beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), LIBRARY_NAME)
    return [beside, LIBRARY_NAME]


def _declare(lib: ctypes.CDLL) -> None:
    for name, (restype, argtypes) in _PROTOTYPES.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes


def library() -> ctypes.CDLL:
    """The loaded settings library, loaded on first use.

    Looked for in this order: the file named by $TOLVAR_SETTINGS_LIBRARY (and
    nothing else when it is set); libTolvarSettings.so.1 (TolvarSettings.dll on
    Windows) beside this package; the same name through the system's search
    (the installed library, LD_LIBRARY_PATH).

    Raises LibraryNotFoundError when none loads, when the library lacks a
    function of the describing interface, or when its major version is not
    the one this package was generated from."""
    global _loaded, _loaded_from
    with _lock:
        if _loaded is not None:
            return _loaded
        reasons = []
        for candidate in _candidates():
            if os.sep in candidate and not os.path.exists(candidate):
                reasons.append("%s: no such file" % candidate)
                continue
            try:
                lib = ctypes.CDLL(candidate)
            except OSError as e:
                reasons.append("%s: %s" % (candidate, e))
                continue
            try:
                _declare(lib)
            except AttributeError as e:
                reasons.append("%s: not the settings library this package needs (%s)" % (candidate, e))
                continue
            major = lib.TolvarGetVersion() >> 16
            if major != _HEADER_VERSION_MAJOR:
                reasons.append("%s: version %s, this package needs %d.x" %
                               (candidate, lib.TolvarGetVersionString().decode("ascii", "replace"),
                                _HEADER_VERSION_MAJOR))
                continue
            _loaded, _loaded_from = lib, candidate
            return lib
        how = ("set %s to the library file, install the library (the tolvar-settings package), or put %s "
               "beside the tolvarsettings package" % (LIBRARY_VARIABLE, LIBRARY_NAME))
        if os.environ.get(LIBRARY_VARIABLE):
            how = "%s names it; correct or unset the variable" % LIBRARY_VARIABLE
        raise LibraryNotFoundError("the settings library %s was not loaded: %s. %s" %
                                   (LIBRARY_NAME, "; ".join(reasons), how))


def library_path() -> str:
    """Where the loaded library came from (the file, or the name the system found)."""
    library()
    assert _loaded_from is not None
    return _loaded_from

