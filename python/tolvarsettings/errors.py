"""The settings library's result codes as exceptions.

Every call of this package that the library answers with a code other than
ERROR_SUCCESS raises a TolvarError (or one of its subclasses below) carrying
that code and the library's own name for it; nothing answers a silent 0."""
from __future__ import annotations

from typing import Optional

from ._library import library

ERROR_SUCCESS = 0
ERROR_ACCESS_DENIED = 5
ERROR_INVALID_DATA = 13
ERROR_READ_FAULT = 30
ERROR_INVALID_PARAMETER = 87
ERROR_INSUFFICIENT_BUFFER = 122
ERROR_NOT_FOUND = 1168
E_FAIL = 0x80004005


def _signed(code: int) -> int:
    code &= 0xFFFFFFFF
    return code - 0x100000000 if code & 0x80000000 else code


def result_name(code: int) -> str:
    """The library's name of a result code ("ERROR_INVALID_PARAMETER" for 87),
    or "0x%08X" of the code when the library does not know it."""
    name = library().TolvarGetResultName(_signed(code))
    return name.decode("ascii") if name else "0x%08X" % (code & 0xFFFFFFFF)


def result_text(code: int) -> str:
    """The library's sentence on what the code means."""
    return library().TolvarGetResultText(_signed(code)).decode("utf-8", "replace")


class TolvarError(Exception):
    """A result code of the settings library.

    code: the code as an unsigned 32-bit number (E_FAIL is 0x80004005);
    name: the library's name of it (TolvarGetResultName);
    setting: the setting concerned, when there is one;
    detail: the reason the library gave, or its sentence on the code;
    problems: for loads, every problem the library found, one a line."""

    def __init__(self, code: int, detail: str = "", setting: Optional[int] = None, problems: str = ""):
        self.code = code & 0xFFFFFFFF
        self.name = result_name(self.code)
        self.detail = detail or result_text(self.code)
        self.setting = setting
        self.problems = problems
        super().__init__(self._message())

    def _message(self) -> str:
        what = ""
        if self.setting is not None:
            what = "%s: " % getattr(self.setting, "name", self.setting)
        code = "0x%08X" % self.code if self.code & 0x80000000 else "%d" % self.code
        return "%s%s (%s): %s" % (what, self.name, code, self.detail)

    def __reduce__(self):
        return (self.__class__, (self.code, self.detail, self.setting, self.problems))


class UnknownSettingError(TolvarError, LookupError):
    """No catalogued setting has this name or identifier (ERROR_NOT_FOUND, 1168)."""


class WrongKindError(TolvarError, TypeError):
    """The value is not of the setting's kind: a flag takes bool, a number int,
    a text str, a binary value bytes (ERROR_INVALID_PARAMETER, 87)."""


class OutOfRangeError(TolvarError, ValueError):
    """The value is of the right kind but the setting's rule refuses it: a number
    outside its range, a text too long or one that cannot be stored, binary data
    too long (ERROR_INVALID_PARAMETER, 87). detail is the library's reason."""


class NotWritableError(TolvarError):
    """The setting cannot be written: a read-only system setting
    (ERROR_INVALID_DATA, 13), or this user may not write its store, or the store
    could not be written (ERROR_ACCESS_DENIED, 5, or the write's own code).
    detail says why."""


class NoInstallationError(TolvarError):
    """No usable installation is recorded (the library's registry values), so
    the stores have no files; code is what the library answered the call.
    Record one with the installer or `tolvar-settings install`."""


class StoreTextError(TolvarError, ValueError):
    """A store text given to load was refused before anything was written
    (ERROR_INVALID_DATA, 13); problems lists every problem, one a line."""


class WatchError(TolvarError):
    """Receiving changes could not start (E_FAIL); detail is the library's reason
    (no session bus, no libsystemd)."""
