"""Python access to the TolvarSettings library: settings by name with their
rules, result codes as exceptions, and changes as an iterator.

    import tolvarsettings as ts

    with ts.Settings() as s:
        s.set("Interval", 45000)
        print(s.get(ts.Setting.SETTING_INTERVAL), s.describe("Interval").range)

Pure Python over ctypes: the library is loaded from $TOLVAR_SETTINGS_LIBRARY
when set, else from beside this package, else as the installed
libTolvarSettings.so.1 (LibraryNotFoundError says where it looked). The
identifiers, kinds, stores and limits are generated from the library's
headers when the package is built."""
from ._constants import (HEADER_VERSION, MAX_BINARY_LENGTH, MAX_TEXT_LENGTH, MISSING_NUMBER, SETTINGS_RESET_NOTIFY,
                         DefaultKind, Kind, Location, OriginKind, Outcome, Setting, Source, Store,
                         WatchStatus)
from ._library import LIBRARY_VARIABLE, LibraryNotFoundError, library_path
from .errors import (NoInstallationError, NotWritableError, OutOfRangeError, StoreTextError, TolvarError,
                     UnknownSettingError, WatchError, WrongKindError, result_name, result_text)
from .settings import (ENCODING, ERRORS, Description, Origin, Settings, SettingName, StoreName, Value, catalogue,
                       describe_setting, find)
from .watch import Change, Watch

__version__ = HEADER_VERSION


def library_version() -> str:
    """The version of the library that is loaded ("1.1.0")."""
    from ._library import library
    return library().TolvarGetVersionString().decode("ascii")


__all__ = [
    "Change", "DefaultKind", "Description", "ENCODING", "ERRORS", "HEADER_VERSION", "Kind", "LIBRARY_VARIABLE",
    "LibraryNotFoundError", "Location", "MAX_BINARY_LENGTH", "MAX_TEXT_LENGTH", "MISSING_NUMBER", "NoInstallationError",
    "NotWritableError", "Origin", "OriginKind", "OutOfRangeError", "Outcome", "SETTINGS_RESET_NOTIFY", "Setting",
    "SettingName", "Settings", "Source", "Store", "WatchStatus", "StoreName", "StoreTextError", "TolvarError", "UnknownSettingError",
    "Value", "Watch", "WatchError", "WrongKindError", "catalogue", "describe_setting", "find", "library_path",
    "library_version", "result_name", "result_text",
]
