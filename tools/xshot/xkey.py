"""Presses and releases one key on the X display through XTest, as a player
would (scripts/run --xvfb pauses the game with Escape). Exit status 0 when
pressed, 1 without a display or with a key the display does not have, 2 for
a usage error."""
import argparse, ctypes, ctypes.util, sys
parser = argparse.ArgumentParser(prog="xkey.py", description=__doc__)
parser.add_argument("keysym", metavar="KEYSYM", help="the X key name, e.g. Escape")
options = parser.parse_args()
x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
xt = ctypes.cdll.LoadLibrary(ctypes.util.find_library("Xtst"))
x.XOpenDisplay.restype = ctypes.c_void_p
x.XStringToKeysym.restype = ctypes.c_ulong
x.XStringToKeysym.argtypes = [ctypes.c_char_p]
x.XKeysymToKeycode.restype = ctypes.c_ubyte
x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
xt.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
d = x.XOpenDisplay(None)
if not d:
    sys.exit("xkey: no display")
code = x.XKeysymToKeycode(d, x.XStringToKeysym(options.keysym.encode()))
if not code:
    sys.exit("xkey: no key " + options.keysym)
xt.XTestFakeKeyEvent(d, code, 1, 0)
xt.XTestFakeKeyEvent(d, code, 0, 0)
x.XFlush(d)
x.XCloseDisplay(d)
