"""Changes of the settings: an iterator, and a descriptor with dispatch() for event loops."""
from __future__ import annotations

import collections
import ctypes
import select
import sys
import threading
import time
from typing import Deque, Iterable, Iterator, List, NamedTuple, Optional, Union

from ._constants import SETTINGS_RESET_NOTIFY, Location, Setting, Source, WatchStatus, _WatchMode
from ._library import WATCH_CALLBACK, library
from .errors import E_FAIL, TolvarError, WatchError


class Change(NamedTuple):
    """One announcement.

    setting: the Setting changed, or SETTINGS_RESET_NOTIFY (999) when a whole
    store was made anew or a store file was edited without the library (read
    everything of interest again); value: as announced (a flag as its writer
    passed it, a number its value, 0xFFFFFFFF for text and binary values, 0
    with 999); source: Source.FROM_BROADCAST for a change made through the
    library, FROM_USER_FILE, FROM_IT_FILE or FROM_TOOL_FILE for an edit of
    that file."""
    setting: Union[Setting, int]
    value: int
    source: Source

    @property
    def is_reset(self) -> bool:
        """Whether this is a whole store made anew (999)."""
        return self.setting == SETTINGS_RESET_NOTIFY


class Watch:
    """Receives the settings' change announcements, and edits of the per-user,
    IT-policy and IT-tool files made without the library.

    Every announcement posted after the Watch was made is delivered once, in
    one of two ways:
    - iterate: ``for change in watch:`` waits for each; get(timeout) waits at
      most that long. The iteration ends once stop() was called (from any
      thread).
    - an event loop: fileno() is readable while announcements wait; dispatch()
      then answers them without waiting, e.g.
      ``loop.add_reader(watch.fileno(), lambda: handle(watch.dispatch()))``.
      On Windows fileno() is an event HANDLE to wait on instead.
    close() (or leaving a with block) stops and frees the watch.

    Without a session bus (or, on Linux, without libsystemd) the watch still
    starts and hears the store files alone: status says FILES_ONLY and
    error_text why; a bus lost later is joined again (RECONNECTING meanwhile).

    Raises UnknownSettingError for a filter entry, WatchError (E_FAIL) with the
    library's reason when receiving cannot start at all, TolvarError for other
    codes of the library."""

    def __init__(self, location: Union[str, int, Location] = "default",
                 filter: Optional[Iterable[Union[Setting, int, str]]] = None):
        from .settings import _location, find
        self._lib = library()
        self._queue: Deque[Change] = collections.deque()
        self._lock = threading.Lock()  # one dispatch at a time; close waits for it
        self._stopped = False
        self._handle = ctypes.c_void_p()
        wanted = [find(s) for s in filter] if filter is not None else []
        code = self._lib.TolvarWatchOpen(_location(location), ctypes.byref(self._handle))
        if code:
            raise TolvarError(code)
        try:
            if wanted:
                ids = (ctypes.c_int * len(wanted))(*wanted)
                code = self._lib.TolvarWatchSetFilter(self._handle, ids, len(wanted))
                if code:
                    raise TolvarError(code)
            # Kept on the object: the library calls it for as long as the watch lives.
            self._callback = WATCH_CALLBACK(self._receive)
            code = self._lib.TolvarWatchStart(self._handle, _WatchMode.ON_DISPATCH, self._callback, None)
            if code:
                why = self._lib.TolvarWatchGetErrorText(self._handle)
                text = why.decode("utf-8", "replace") if why else ""
                raise (WatchError if (code & 0xFFFFFFFF) == E_FAIL else TolvarError)(code, text)
        except BaseException:
            self._lib.TolvarWatchClose(self._handle)
            self._handle = ctypes.c_void_p()
            raise

    def _receive(self, setting: int, value: int, source: int, context: object) -> None:
        try:
            known: Union[Setting, int] = Setting(setting)
        except ValueError:
            known = setting
        try:
            src = Source(source)
        except ValueError:
            src = Source.FROM_BROADCAST
        self._queue.append(Change(known, value, src))

    def _h(self) -> ctypes.c_void_p:
        if not self._handle:
            raise ValueError("the watch is closed")
        return self._handle

    def fileno(self) -> int:
        """The descriptor that is ready while announcements wait, and once the
        watch was stopped. Owned by the watch: do not close it.
        Raises ValueError once the watch is closed."""
        return int(self._lib.TolvarWatchGetDescriptor(self._h()) or 0)

    def dispatch(self) -> List[Change]:
        """The announcements that arrived, without waiting (an empty list when
        none did). After stop() the queue is given out and then only empty lists;
        stopped says so. Raises nothing, also once closed."""
        with self._lock:
            if self._handle and not self._stopped:
                if not self._lib.TolvarWatchDispatch(self._handle):
                    self._stopped = True
            changes = list(self._queue)
            self._queue.clear()
            return changes

    @property
    def status(self) -> WatchStatus:
        """RECEIVING (the broadcast and the files), FILES_ONLY (no bus at the
        start: the files alone) or RECONNECTING (the bus was lost; the files
        alone until it is back). Raises ValueError once the watch is closed."""
        return WatchStatus(self._lib.TolvarWatchGetStatus(self._h()))

    @property
    def error_text(self) -> str:
        """Why the watch does not hear everything ("" while status is
        RECEIVING). Raises ValueError once the watch is closed."""
        why = self._lib.TolvarWatchGetErrorText(self._h())
        return why.decode("utf-8", "replace") if why else ""

    @property
    def stopped(self) -> bool:
        """Whether the watch was stopped (stop(), close())."""
        return self._stopped or not self._handle

    def _wait(self, timeout: Optional[float]) -> None:
        descriptor = self.fileno()
        if sys.platform == "win32":
            ms = 0xFFFFFFFF if timeout is None else max(0, int(timeout * 1000))
            ctypes.windll.kernel32.WaitForSingleObject(ctypes.c_void_p(descriptor), ms)
            return
        poller = select.poll()
        poller.register(descriptor, select.POLLIN)
        poller.poll(None if timeout is None else max(0, int(timeout * 1000)))

    def get(self, timeout: Optional[float] = None) -> Optional[Change]:
        """The next change, waiting at most timeout seconds (None: without
        limit); None when none came in time or the watch was stopped. One
        thread at a time waits on a watch.
        Raises ValueError once the watch is closed."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            with self._lock:
                if self._queue:
                    return self._queue.popleft()
            if self.stopped:
                return None
            left = None if deadline is None else deadline - time.monotonic()
            if left is not None and left <= 0:
                return None
            self._wait(left)
            for change in self.dispatch():
                self._queue.append(change)

    def __iter__(self) -> Iterator[Change]:
        return self

    def __next__(self) -> Change:
        change = self.get()
        if change is None:
            raise StopIteration
        return change

    def stop(self) -> None:
        """Stops receiving; may be called from any thread, also while another
        waits in the iteration, which then ends."""
        if self._handle:
            self._lib.TolvarWatchStop(self._handle)

    def close(self) -> None:
        """Stops and frees the watch; closing again does nothing. Not from a
        thread other than the one iterating while it waits: use stop() there."""
        if self._handle:
            self._lib.TolvarWatchStop(self._handle)
            with self._lock:
                self._lib.TolvarWatchClose(self._handle)
                self._handle = ctypes.c_void_p()
                self._stopped = True

    def __enter__(self) -> "Watch":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_handle", None):
            self.close()
