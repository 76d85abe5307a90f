"""A private X display for the splash tests and the splash benchmark, the
screen's pixels read straight from the X server, and splash pictures built
byte by byte (PNG, animated PNG)."""

import ctypes
import os
import signal
import struct
import subprocess
import tempfile
import zlib

from conftest import wait_for

SCREEN_WIDTH, SCREEN_HEIGHT = 1024, 768


class Xvfb:
    """An Xvfb server with a black root window on a display number it picks
    itself (-displayfd), so parallel runs never collide."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{SCREEN_WIDTH}x{SCREEN_HEIGHT}x24",
             "-br", "-nolisten", "tcp"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as reader:
            while not number.endswith(b"\n"):
                byte = reader.read(1)
                if not byte:
                    self.process.kill()
                    raise RuntimeError("Xvfb did not start")
                number += byte
        self.display = ":" + number.decode().strip()
        self._x = None

    def stop(self):
        if self._x is not None:
            self._x.XCloseDisplay(self._connection)
            self._x = None
        self.process.terminate()
        self.process.wait(timeout=10)

    def _connect(self):
        if self._x is None:
            x = ctypes.CDLL("libX11.so.6")
            x.XOpenDisplay.restype = ctypes.c_void_p
            x.XOpenDisplay.argtypes = [ctypes.c_char_p]
            x.XDefaultRootWindow.restype = ctypes.c_ulong
            x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
            x.XGetImage.restype = ctypes.c_void_p
            x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                    ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
            x.XGetPixel.restype = ctypes.c_ulong
            x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
            x.XDestroyImage.argtypes = [ctypes.c_void_p]
            x.XCloseDisplay.argtypes = [ctypes.c_void_p]
            self._connection = x.XOpenDisplay(self.display.encode())
            if not self._connection:
                raise RuntimeError(f"cannot open display {self.display}")
            self._root = x.XDefaultRootWindow(self._connection)
            self._x = x

    def pixels(self, x, y, width=1, height=1):
        """The screen's (red, green, blue) in a rectangle, row by row."""
        self._connect()
        all_planes, z_pixmap = 0xFFFFFFFF, 2
        image = self._x.XGetImage(self._connection, self._root, x, y, width, height, all_planes, z_pixmap)
        if not image:
            raise RuntimeError("XGetImage failed")
        try:
            rows = []
            for row in range(height):
                values = (self._x.XGetPixel(image, column, row) for column in range(width))
                rows.append([((v >> 16) & 255, (v >> 8) & 255, v & 255) for v in values])
            return rows
        finally:
            self._x.XDestroyImage(image)

    def pixel(self, x, y):
        return self.pixels(x, y)[0][0]

    def mapped_windows(self):
        """The ids of the top-level X windows that are mapped and viewable:
        every shown Win32 top-level window of a program on this display (the
        display has no window manager, so nothing reparents them)."""
        self._connect()
        x = self._x
        x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_WindowAttributes)]
        x.XFree.argtypes = [ctypes.c_void_p]
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not x.XQueryTree(self._connection, self._root, ctypes.byref(root), ctypes.byref(parent),
                            ctypes.byref(children), ctypes.byref(count)):
            raise RuntimeError("XQueryTree failed")
        mapped = set()
        try:
            for i in range(count.value):
                attributes = _WindowAttributes()
                if (x.XGetWindowAttributes(self._connection, children[i], ctypes.byref(attributes))
                        and attributes.map_state == _IS_VIEWABLE):
                    mapped.add(children[i])
        finally:
            if children:
                x.XFree(children)
        return mapped


_IS_VIEWABLE = 2


class _WindowAttributes(ctypes.Structure):
    """Xlib's XWindowAttributes."""
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("window_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


def wine_desktop_processes(prefix):
    """The process ids of the Wine desktop processes (explorer.exe /desktop)
    that serve the given prefix."""
    wanted = os.path.realpath(prefix)
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                command = f.read()
            if b"explorer.exe" not in command or b"/desktop" not in command:
                continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                environment = f.read().split(b"\0")
            values = [v[len(b"WINEPREFIX="):] for v in environment if v.startswith(b"WINEPREFIX=")]
            if values and os.path.realpath(os.path.join(f"/proc/{entry}/cwd", os.fsdecode(values[0]))) == wanted:
                found.append(int(entry))
        except OSError:
            continue
    return found


def wait_for_no_wine_desktop(prefix, timeout=30.0, grace=5.0):
    """Waits until the prefix has no desktop process. Wine fixes the display
    driver of a desktop when it makes it: a desktop that a program without an
    X display brought up lets no program make a window until it closes, which
    it does a moment after its last program has ended. Every launcher makes
    a hidden end-of-session window a second after it starts, so the tests
    that run without a display bring such a desktop up; once Wine's own
    services have joined it, it stays as long as they do. After the grace a
    desktop that is still there is ended (no window of a test lives on it:
    the callers wait here before they make any)."""
    if wait_for(lambda: not wine_desktop_processes(prefix), timeout=grace, interval=0.1):
        return
    for pid in wine_desktop_processes(prefix):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    if not wait_for(lambda: not wine_desktop_processes(prefix), timeout=timeout, interval=0.1):
        raise RuntimeError(f"Wine desktop of {prefix} still running: {wine_desktop_processes(prefix)}")


# --- pictures ---------------------------------------------------------------

def _chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def _image_data(rows):
    return zlib.compress(b"".join(b"\0" + b"".join(bytes(p) for p in row) for row in rows))


def _header(rows):
    return b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", struct.pack(">IIBBBBB", len(rows[0]), len(rows), 8, 6, 0, 0, 0))


def png(rows):
    """An 8-bit RGBA PNG of rows of (red, green, blue, alpha) pixels."""
    return _header(rows) + _chunk(b"IDAT", _image_data(rows)) + _chunk(b"IEND", b"")


def animated_png(first, second):
    """An APNG of two frames of the same size; the first is also the image
    that a decoder without animation support shows."""
    width, height = len(first[0]), len(first)

    def frame_control(sequence):
        return _chunk(b"fcTL", struct.pack(">IIIIIHHBB", sequence, width, height, 0, 0, 1, 10, 0, 0))

    return (_header(first) + _chunk(b"acTL", struct.pack(">II", 2, 0)) + frame_control(0)
            + _chunk(b"IDAT", _image_data(first)) + frame_control(1)
            + _chunk(b"fdAT", struct.pack(">I", 2) + _image_data(second)) + _chunk(b"IEND", b""))


def filled(width, height, colour):
    return [[colour] * width for _ in range(height)]


def jpeg(width=8, height=8):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "picture.jpg")
        subprocess.run(["convert", "-size", f"{width}x{height}", "xc:#3060c0", path], check=True)
        with open(path, "rb") as f:
            return f.read()
