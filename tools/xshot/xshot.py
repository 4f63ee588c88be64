# Grabs the X root window into a PNG (ctypes Xlib + zlib, no PIL): what a
# virtual display shows, for scripts/run --xvfb.
# usage: python3 xshot.py OUT.png WIDTH HEIGHT
import ctypes, ctypes.util, sys, zlib, struct
x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XGetImage.restype = ctypes.c_void_p
x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
                ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]
d = x.XOpenDisplay(None)
if not d:
    sys.exit("xshot: no display")
root = x.XDefaultRootWindow(d)
w, h = int(sys.argv[2]), int(sys.argv[3])
img = ctypes.cast(x.XGetImage(d, root, 0, 0, w, h, 0xFFFFFFFF, 2), ctypes.POINTER(XImage)).contents
bpl = img.bytes_per_line
raw = ctypes.string_at(img.data, bpl * h)
rows = []
for yy in range(h):
    line = raw[yy * bpl: yy * bpl + w * 4]
    out = bytearray(w * 3)
    out[0::3] = line[2::4]; out[1::3] = line[1::4]; out[2::3] = line[0::4]
    rows.append(b"\0" + bytes(out))
def chunk(t, data):
    c = struct.pack(">I", len(data)) + t + data
    return c + struct.pack(">I", zlib.crc32(t + data) & 0xffffffff)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) + chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
print("wrote", sys.argv[1])
