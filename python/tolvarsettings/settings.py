"""The settings object: values by name or identifier, their rules, reset, dump and load."""
from __future__ import annotations

import ctypes
import os
import sys
from dataclasses import dataclass
from typing import TYPE_CHECKING, Dict, Iterable, List, Optional, Tuple, Union

from . import errors
from ._constants import (_MAX_STORE_SETTINGS, _PATH_SIZE, _VALUE_TEXT_SIZE, DefaultKind, Kind, Location,
                         OriginKind, Outcome, Setting, Store, _InfoFlag)
from ._library import _SettingInfo, _SettingOrigin, _StoreValue, library
from .errors import (ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_DATA, ERROR_INVALID_PARAMETER, ERROR_NOT_FOUND,
                     ERROR_READ_FAULT, NoInstallationError, NotWritableError, OutOfRangeError, StoreTextError,
                     TolvarError, UnknownSettingError, WrongKindError)

if TYPE_CHECKING:
    from .watch import Watch

#: A setting's value as this package passes it: bool for a flag, int for a
#: number, str for a text, bytes for a binary value.
Value = Union[bool, int, str, bytes]
#: A setting as the calls take it: a Setting, its identifier, or a name the
#: library knows ("Interval", "SETTING_INTERVAL", "interval", "200").
SettingName = Union[Setting, int, str]
StoreName = Union[Store, int, str]


def _code_page() -> str:
    if sys.platform == "win32":
        return "cp%d" % ctypes.windll.kernel32.GetACP()
    return "utf-8"


#: The code page the stores hold their text in: the system's ANSI code page on
#: Windows, UTF-8 on Linux. Texts are decoded and encoded with the error
#: handler ERRORS: a byte that does not decode becomes a lone surrogate
#: (U+DC80 to U+DCFF), and writing that str back gives the same byte again.
ENCODING = _code_page()
ERRORS = "surrogateescape"


def _decode(raw: bytes) -> str:
    return raw.decode(ENCODING, ERRORS)


def _encode(text: str) -> bytes:
    return text.encode(ENCODING, ERRORS)


def _setting(value: int) -> Union[Setting, int]:
    try:
        return Setting(value)
    except ValueError:
        return value


@dataclass(frozen=True)
class Origin:
    """Where a read of the setting would take its value from now.

    kind: OriginKind (STORE, REGISTRY, MASTER, BUILT_IN, MISSING);
    file: the store file, or the registry value, concerned ("" when none);
    stored: what the store holds under the key, as a read sees it."""
    kind: OriginKind
    file: str
    stored: str


@dataclass(frozen=True)
class Description:
    """What the library knows of one setting.

    The catalogue's part (setting to max_length, default, read_only,
    supported) is the same for every object; origin, writable, why_not and
    reset_to are this object's, and None from describe_setting()."""
    setting: Setting
    name: str  # the enumerator, "SETTING_INTERVAL"
    key: str  # the INI key or registry value name, "Interval"
    section: Optional[str]  # None for a system setting
    kind: Kind
    store: Store
    minimum: int
    maximum: int
    max_length: int  # texts and binary values; 0 otherwise
    default: Optional[Value]  # the built-in default; None when there is none
    default_depends_on_machine: bool
    read_only: bool
    supported: bool  # False for the adapter-defaults settings
    origin: Optional[Origin] = None
    writable: Optional[bool] = None
    why_not: str = ""  # why it is not writable
    reset_to: Optional[Value] = None  # what reset() would give it

    @property
    def range(self) -> Optional[Tuple[int, int]]:
        """(lowest, highest) of a number, (False, True) of a flag, None otherwise."""
        if self.kind == Kind.DWORD:
            return (self.minimum, self.maximum)
        if self.kind == Kind.BOOL:
            return (False, True)
        return None


def _from_text(kind: int, raw: bytes) -> Value:
    if kind == Kind.BOOL:
        return raw == b"1"
    if kind == Kind.DWORD:
        return int(raw)
    if kind == Kind.BINARY:
        return bytes.fromhex(raw.decode("ascii"))
    return _decode(raw)


def _info(setting: int) -> _SettingInfo:
    info = _SettingInfo(cbSize=ctypes.sizeof(_SettingInfo))
    code = library().TolvarDescribeSetting(setting, ctypes.byref(info))
    if code == ERROR_NOT_FOUND:
        raise UnknownSettingError(code, "no catalogued setting has the identifier %d" % setting)
    if code:
        raise TolvarError(code, setting=setting)
    return info


def find(name: SettingName) -> Setting:
    """The setting a name or identifier stands for.

    Takes a Setting, an identifier, or any name the library knows: the INI key
    or registry value name, the enumerator with or without "SETTING_", in any
    letter case, or the identifier's digits.
    Raises UnknownSettingError (1168) when no catalogued setting matches, and
    TypeError for anything but an int or a str."""
    if isinstance(name, bool) or not isinstance(name, (int, str)):
        raise TypeError("a setting is named by an int or a str, not %s" % type(name).__name__)
    if isinstance(name, int):
        if not -0x80000000 <= name <= 0x7FFFFFFF:
            raise UnknownSettingError(ERROR_NOT_FOUND, "no catalogued setting has the identifier %d" % name)
        return Setting(_info(name).nSetting)
    found = ctypes.c_int(0)
    raw = _encode(name)
    code = ERROR_NOT_FOUND if b"\0" in raw else library().TolvarFindSetting(raw, ctypes.byref(found))
    if code == ERROR_NOT_FOUND:
        raise UnknownSettingError(code, "no setting is named %r" % name)
    if code:
        raise TolvarError(code)
    return Setting(found.value)


def _describe(info: _SettingInfo, default: Optional[Value]) -> Description:
    flags = _InfoFlag(info.dwFlags)
    return Description(
        setting=Setting(info.nSetting), name=info.szName.decode("ascii"), key=info.szKey.decode("ascii"),
        section=info.szSection.decode("ascii") if info.szSection else None, kind=Kind(info.nKind),
        store=Store(info.nStore), minimum=info.dwMinimum, maximum=info.dwMaximum, max_length=info.dwMaxLength,
        default=default, default_depends_on_machine=bool(flags & _InfoFlag.DEFAULT_MACHINE),
        read_only=bool(flags & _InfoFlag.READ_ONLY), supported=not flags & _InfoFlag.UNSUPPORTED)


def describe_setting(setting: SettingName) -> Description:
    """The catalogue's description of a setting, without a settings object:
    origin, writable and reset_to are None, and a default that depends on the
    machine is None too (Settings.describe answers it).
    Raises UnknownSettingError (1168)."""
    info = _info(find(setting))
    default = _from_text(info.nKind, info.szDefault) if info.szDefault is not None else None
    return _describe(info, default)


def catalogue() -> List[Description]:
    """Every catalogued setting, in identifier order, as describe_setting gives it."""
    lib = library()
    result = []
    for index in range(lib.TolvarGetSettingCount()):
        info = _SettingInfo(cbSize=ctypes.sizeof(_SettingInfo))
        code = lib.TolvarGetSettingAt(index, ctypes.byref(info))
        if code:
            raise TolvarError(code)
        default = _from_text(info.nKind, info.szDefault) if info.szDefault is not None else None
        result.append(_describe(info, default))
    return result


def _store(store: StoreName) -> Store:
    if isinstance(store, str):
        lib = library()
        for candidate in Store:
            name = lib.TolvarGetStoreName(candidate)
            if name is not None and name.decode("ascii") == store.lower():
                return candidate
        raise ValueError("no store is named %r (the names: %s)" %
                         (store, ", ".join(lib.TolvarGetStoreName(s).decode("ascii") for s in Store)))
    return Store(store)


def _location(location: Union[str, int]) -> Location:
    if isinstance(location, str):
        try:
            return Location[location.upper().replace("-", "_")]
        except KeyError:
            raise ValueError("location is \"default\" or \"it-admin\", not %r" % location) from None
    return Location(location)


class Settings:
    """A settings object of the library, with its store paths settled when it is made.

    Settings(location="default") or Settings("it-admin") (Location members
    too). Use it as a context manager, or call close(); a closed object raises
    ValueError. Every call takes the suite-wide settings lock itself, so one
    object may be used by several threads.

    Raises LibraryNotFoundError when the library cannot be loaded, ValueError
    for another location, and TolvarError when the library cannot make the
    object (ERROR_NOT_ENOUGH_MEMORY).
    A missing installation is not an error here: the calls that need the
    store files raise NoInstallationError."""

    def __init__(self, location: Union[str, int] = "default"):
        self.location = _location(location)
        self._lib = library()
        self._handle = ctypes.c_void_p()
        code = self._lib.TolvarSettingsOpen(self.location, ctypes.byref(self._handle))
        if code:
            raise TolvarError(code)

    # ---- life ----

    def close(self) -> None:
        """Closes the object; closing again does nothing."""
        if self._handle:
            self._lib.TolvarSettingsClose(self._handle)
            self._handle = ctypes.c_void_p()

    def __enter__(self) -> "Settings":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_handle", None):
            self.close()

    def _h(self) -> ctypes.c_void_p:
        if not self._handle:
            raise ValueError("the settings object is closed")
        return self._handle

    @property
    def installed(self) -> bool:
        """Whether an installation is recorded, so that the stores have files."""
        return bool(self.store_path(Store.MASTER))

    def _fail(self, code: int, setting: Optional[int] = None, detail: str = "",
              cls: type = TolvarError, problems: str = "") -> TolvarError:
        if not self.installed:
            return NoInstallationError(code, "no installation is recorded, so the stores have no files (%s)" %
                                       (detail or errors.result_text(code)), setting, problems)
        return cls(code, detail, setting, problems)

    # ---- values ----

    def get(self, setting: SettingName) -> Value:
        """The setting's value: bool, int, str or bytes by its kind.

        Reads as the library reads, repairs included (a missing per-user file
        is copied from the master file, missing IT-policy keys get defaults).
        Raises UnknownSettingError (1168); NoInstallationError when no
        installation is recorded; TolvarError with the read's code otherwise:
        13 (ERROR_INVALID_DATA) for a store that cannot be read or a stored
        value that breaks its rule, 1168 for a value missing that nothing
        supplies (a system setting's registry value, the IT-tool file)."""
        sid = find(setting)
        info = _info(sid)
        buffer = ctypes.create_string_buffer(_VALUE_TEXT_SIZE)
        code = self._lib.TolvarGetValueText(self._h(), sid, buffer, len(buffer))
        if code:
            raise self._fail(code, sid)
        return _from_text(info.nKind, buffer.value)

    def _value_text(self, sid: Setting, kind: int, value: object) -> bytes:
        if kind == Kind.BOOL:
            if isinstance(value, bool) or (isinstance(value, int) and value in (0, 1)):
                return b"1" if value else b"0"
            if isinstance(value, int):
                raise OutOfRangeError(ERROR_INVALID_PARAMETER, "a flag is True or False (or 1 or 0), not %d" % value,
                                      sid)
            expected = "bool"
        elif kind == Kind.DWORD:
            if isinstance(value, int) and not isinstance(value, bool):
                return str(value).encode("ascii")
            expected = "int"
        elif kind == Kind.SZ:
            if isinstance(value, str):
                try:
                    raw = _encode(value)
                except UnicodeEncodeError as e:
                    raise OutOfRangeError(ERROR_INVALID_PARAMETER,
                                          "the text cannot be written in the stores' code page %s (%s)" % (ENCODING, e),
                                          sid) from None
                if b"\0" in raw:
                    raise OutOfRangeError(ERROR_INVALID_PARAMETER, "a text cannot hold the character NUL", sid)
                return raw
            expected = "str"
        else:
            if isinstance(value, (bytes, bytearray, memoryview)):
                return bytes(value).hex().encode("ascii")
            expected = "bytes"
        raise WrongKindError(ERROR_INVALID_PARAMETER, "a %s setting takes %s, not %s" %
                             (self._lib.TolvarGetKindName(kind).decode("ascii"), expected, type(value).__name__), sid)

    def check(self, setting: SettingName, value: Value) -> None:
        """Checks a value as set() would, without writing.
        Raises what set() raises for the value itself: UnknownSettingError,
        WrongKindError, OutOfRangeError (detail: the library's reason),
        NotWritableError (13) for a read-only system setting."""
        sid = find(setting)
        self._check(sid, _info(sid).nKind, value)

    def _check(self, sid: Setting, kind: int, value: object) -> bytes:
        text = self._value_text(sid, kind, value)
        why = ctypes.create_string_buffer(512)
        code = self._lib.TolvarCheckValueText(sid, text, why, len(why))
        if code == ERROR_INVALID_PARAMETER:
            raise OutOfRangeError(code, _decode(why.value), sid)
        if code == ERROR_INVALID_DATA:
            raise NotWritableError(code, _decode(why.value) or "a system setting is read only", sid)
        if code:
            raise TolvarError(code, _decode(why.value), sid)
        return text

    def set(self, setting: SettingName, value: Value) -> None:
        """Writes the setting and announces the change (not from an
        "it-admin" object, which announces nothing).

        Raises UnknownSettingError (1168); WrongKindError (87) for a value of
        another kind; OutOfRangeError (87) when the setting's rule refuses it;
        NotWritableError for a read-only system setting (13) or a store that
        could not be written (the write's code, with the library's reason why
        this user may not write it when it has one); NoInstallationError when no
        installation is recorded."""
        sid = find(setting)
        text = self._check(sid, _info(sid).nKind, value)
        code = self._lib.TolvarSetValueText(self._h(), sid, text)
        if code:
            why = ctypes.create_string_buffer(512)
            self._lib.TolvarIsWritable(self._h(), sid, why, len(why))
            raise self._fail(code, sid, _decode(why.value) or "the value was not stored: its store could not be written",
                             NotWritableError)

    def reset(self, setting: SettingName) -> Value:
        """Gives the setting what a reset gives (the master file's value when it
        is sound, else the built-in default), written and announced as set()
        does, and answers that value.
        Raises UnknownSettingError; TolvarError 1168 for a setting without a
        default (adapter-defaults and IT-tool settings, SsoCiscoMode);
        NotWritableError (13) for a system setting; the write's code otherwise."""
        sid = find(setting)
        info = _info(sid)
        if info.dwFlags & _InfoFlag.READ_ONLY:
            raise NotWritableError(ERROR_INVALID_DATA, "a system setting is read only and has no default", sid)
        result = _StoreValue()
        code = self._lib.TolvarResetSetting(self._h(), sid, ctypes.byref(result))
        if code == ERROR_NOT_FOUND:
            raise TolvarError(code, "the setting has no default to reset to", sid)
        if code:
            raise self._fail(code, sid)
        return _from_text(info.nKind, result.szValue)

    def reset_store(self, store: StoreName) -> Dict[Setting, Outcome]:
        """Gives every setting of the per-user ("user") or IT-policy ("it")
        store its reset value in one replace of the store file, and answers each
        setting's outcome (CHANGED, UNCHANGED, NO_DEFAULT).
        Raises ValueError for another store; TolvarError 87 when the store file
        could not be written (the store is then as it was)."""
        which = _store(store)
        if which not in (Store.USER, Store.IT):
            raise ValueError("only the user and it stores can be reset whole")
        values = (_StoreValue * _MAX_STORE_SETTINGS)()
        written = ctypes.c_uint32(0)
        code = self._lib.TolvarResetStore(self._h(), which, values, len(values), ctypes.byref(written))
        if code:
            raise self._fail(code, cls=NotWritableError)
        return {Setting(v.nSetting): Outcome(v.nOutcome) for v in values[:written.value]}

    # ---- what the library knows ----

    def describe(self, setting: SettingName) -> Description:
        """The setting's description (see Description) with this object's part:
        where its value comes from (origin), whether this user may write it and
        why not, what a reset would give it, and a default that depends on the
        machine.
        Raises UnknownSettingError (1168)."""
        sid = find(setting)
        info = _info(sid)
        h = self._h()
        default = self._default(sid, info.nKind, DefaultKind.BUILT_IN)
        origin = _SettingOrigin(cbSize=ctypes.sizeof(_SettingOrigin))
        code = self._lib.TolvarGetSettingOrigin(h, sid, ctypes.byref(origin))
        if code:
            raise TolvarError(code, setting=sid)
        why = ctypes.create_string_buffer(512)
        writable = self._lib.TolvarIsWritable(h, sid, why, len(why))
        base = _describe(info, default)
        fields = dict(base.__dict__)
        fields.update(origin=Origin(OriginKind(origin.nOrigin), _decode(origin.szFile), _decode(origin.szStored)),
                      writable=writable == 0, why_not=_decode(why.value) if writable else "",
                      reset_to=None if info.dwFlags & _InfoFlag.READ_ONLY else self._default(
                          sid, info.nKind, DefaultKind.RESET))
        return Description(**fields)

    def _default(self, sid: int, kind: int, which: int) -> Optional[Value]:
        buffer = ctypes.create_string_buffer(_VALUE_TEXT_SIZE)
        code = self._lib.TolvarGetDefault(self._h(), sid, which, buffer, len(buffer), None)
        if code == ERROR_NOT_FOUND:
            return None
        if code:
            raise TolvarError(code, setting=sid)
        return _from_text(kind, buffer.value)

    def default(self, setting: SettingName, which: Union[DefaultKind, int] = DefaultKind.BUILT_IN) -> Optional[Value]:
        """A default of the setting: the built-in one (BUILT_IN), the master
        file's value (MASTER, per-user settings), or what a reset gives (RESET);
        None when the setting has no such default.
        Raises UnknownSettingError; for MASTER, TolvarError 2 when the master
        file is missing, 23 when it fails its checksum, 13 when its value breaks
        the rule."""
        sid = find(setting)
        return self._default(sid, _info(sid).nKind, DefaultKind(which))

    def is_writable(self, setting: SettingName) -> bool:
        """Whether this user may write the setting now (describe() says why not).
        Raises UnknownSettingError."""
        sid = find(setting)
        return self._lib.TolvarIsWritable(self._h(), sid, None, 0) == 0

    def store_path(self, store: StoreName) -> str:
        """The file of a store ("user", "it", "adapter", "it-tool" or "master") as
        the object settled it; "" when its folder is not known.
        Raises ValueError for the system store or another name."""
        which = _store(store)
        if which == Store.SYSTEM:
            raise ValueError("the system store has no file")
        buffer = ctypes.create_string_buffer(_PATH_SIZE)
        code = self._lib.TolvarGetStorePath(self._h(), which, buffer, len(buffer))
        if code:
            raise TolvarError(code)
        return _decode(buffer.value)

    # ---- whole stores ----

    def dump(self, store: StoreName) -> bytes:
        """Every setting of a store ("user", "it", "adapter", "it-tool") as the
        INI text load() takes back: bytes in the stores' code page, CR LF line
        ends, a missing or broken value as a "; Key: ..." comment line. Loading
        it gives the store back byte for byte.
        Raises ValueError for another store; NoInstallationError; TolvarError
        with the library's code otherwise."""
        which = _store(store)
        if which in (Store.SYSTEM, Store.MASTER):
            raise ValueError("the %s store cannot be dumped" % which.name.lower())
        size = 16384
        while True:
            buffer = ctypes.create_string_buffer(size)
            needed = ctypes.c_uint32(0)
            code = self._lib.TolvarDumpStoreText(self._h(), which, buffer, size, ctypes.byref(needed))
            if code == ERROR_INSUFFICIENT_BUFFER and needed.value > size:
                size = needed.value
                continue
            if code:
                raise self._fail(code)
            return buffer.value

    def load(self, text: Union[bytes, str]) -> Dict[Setting, Outcome]:
        """Loads a store text (a dump, or any file in the stores' INI form): every
        value is checked first and nothing is written when one is refused; then
        each store with a changed value is written in one replace of its file.
        Answers each value's outcome (CHANGED, UNCHANGED, NOT_WRITTEN, SET_BACK).
        A str is encoded as the stores' code page.
        Raises StoreTextError (13) with every problem when a value is refused;
        NotWritableError (87) when a store could not be written (that store and
        those after it are as they were, the stores written before it are set
        back to what they held; problems says which)."""
        raw = _encode(text) if isinstance(text, str) else bytes(text)
        if b"\0" in raw:
            raise StoreTextError(ERROR_INVALID_DATA, "a store text cannot hold the byte NUL")
        count = self._lib.TolvarGetSettingCount()
        while True:
            values = (_StoreValue * count)()
            parsed = ctypes.c_uint32(0)
            problems = ctypes.create_string_buffer(16384)
            code = self._lib.TolvarParseStoreText(raw, len(raw), values, count, ctypes.byref(parsed), problems,
                                                  len(problems))
            if code == ERROR_INSUFFICIENT_BUFFER and parsed.value > count:
                count = parsed.value
                continue
            break
        if code == ERROR_INVALID_DATA:
            raise StoreTextError(code, "the store text was refused, nothing was written",
                                 problems=_decode(problems.value))
        if code:
            raise TolvarError(code, problems=_decode(problems.value))
        return self._load(values, parsed.value)

    def _load(self, values: ctypes.Array, count: int) -> Dict[Setting, Outcome]:
        problems = ctypes.create_string_buffer(16384)
        code = self._lib.TolvarLoadValues(self._h(), values, count, problems, len(problems))
        if code:
            raise self._fail(code, detail="a store could not be written", cls=NotWritableError,
                             problems=_decode(problems.value))
        return {Setting(v.nSetting): Outcome(v.nOutcome) for v in values[:count]}

    def load_file(self, path: Union[str, "os.PathLike[str]"]) -> Dict[Setting, Outcome]:
        """Loads a store file as load() loads its text; the library reads the
        file whole (a plain file, never waiting on a FIFO or a device) before
        it takes the settings lock.
        Raises TolvarError 30 (ERROR_READ_FAULT) when it cannot be read, with
        the system's reason; otherwise what load() raises."""
        count = self._lib.TolvarGetSettingCount()
        while True:
            values = (_StoreValue * count)()
            loaded = ctypes.c_uint32(0)
            problems = ctypes.create_string_buffer(16384)
            code = self._lib.TolvarLoadFile(self._h(), os.fsencode(path), values, count, ctypes.byref(loaded),
                                            problems, len(problems))
            if code == ERROR_INSUFFICIENT_BUFFER and loaded.value > count:
                count = loaded.value
                continue
            break
        why = _decode(problems.value)
        if code == ERROR_READ_FAULT:
            raise TolvarError(code, why)
        if code == ERROR_INVALID_DATA:
            raise StoreTextError(code, "the store text was refused, nothing was written", problems=why)
        if code == ERROR_INVALID_PARAMETER:
            raise self._fail(code, detail="a store could not be written", cls=NotWritableError, problems=why)
        if code:
            raise self._fail(code, problems=why)
        return {Setting(v.nSetting): Outcome(v.nOutcome) for v in values[:loaded.value]}

    def watch(self, filter: Optional[Iterable[SettingName]] = None) -> "Watch":
        """Changes of the settings, as a Watch (see there) for this object's location.
        filter: the settings to receive (999, a whole store made anew, always
        comes). Raises UnknownSettingError for a filter entry, WatchError when
        receiving cannot start."""
        from .watch import Watch
        return Watch(self.location, filter)
