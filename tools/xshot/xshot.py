# Grabs the X root window into a PNG (ctypes Xlib + zlib, no PIL): what a
# virtual display shows, for scripts/run --xvfb. With conditions on pixels it
# grabs again and again until one grab meets them all, and saves that grab:
# the picture saved is the one that was checked.
# usage: python3 xshot.py OUT.png WIDTH HEIGHT [--timeout S] [X,Y=RRGGBB[|RRGGBB...]]... [X,Y!=RRGGBB]...
#        python3 xshot.py --pixel X Y      prints RRGGBB
# Exit status 0 when saved (or printed), 1 when no grab met the conditions in
# time (the last grab is saved anyway, for a look), 2 for a usage error.
import ctypes, ctypes.util, sys, time, zlib, struct
x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XGetImage.restype = ctypes.c_void_p
x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x.XDestroyImage.argtypes = [ctypes.c_void_p]
class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
                ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]

def usage(message):
    sys.stderr.write("xshot: %s\n" % message)
    sys.exit(2)

d = x.XOpenDisplay(None)
if not d:
    sys.exit("xshot: no display")
root = x.XDefaultRootWindow(d)

def grab(left, top, w, h):
    """The region's pixels as bytes (B, G, R, X per pixel) and the row stride."""
    image = x.XGetImage(d, root, left, top, w, h, 0xFFFFFFFF, 2)
    if not image:
        return None, 0
    img = ctypes.cast(image, ctypes.POINTER(XImage)).contents
    raw = ctypes.string_at(img.data, img.bytes_per_line * h)
    stride = img.bytes_per_line
    x.XDestroyImage(image)
    return raw, stride

if len(sys.argv) >= 2 and sys.argv[1] == "--pixel":
    if len(sys.argv) != 4:
        usage("--pixel takes X Y")
    raw, _ = grab(int(sys.argv[2]), int(sys.argv[3]), 1, 1)
    if raw is None:
        sys.exit("xshot: no pixel there")
    print("%02x%02x%02x" % (raw[2], raw[1], raw[0]))
    sys.exit(0)

if len(sys.argv) < 4:
    usage("usage: xshot.py OUT.png WIDTH HEIGHT [--timeout S] [X,Y=RRGGBB|...] [X,Y!=RRGGBB]")
out, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
timeout = 0.0
conditions = []  # (x, y, colours, wanted)
args = sys.argv[4:]
i = 0
while i < len(args):
    if args[i] == "--timeout":
        timeout = float(args[i + 1])
        i += 2
        continue
    wanted = "!=" not in args[i]
    where, colours = args[i].split("!=" if not wanted else "=", 1)
    px, py = (int(v) for v in where.split(","))
    if not (0 <= px < w and 0 <= py < h):
        usage("pixel %d,%d is outside the picture" % (px, py))
    conditions.append((px, py, set(colours.lower().split("|")), wanted))
    i += 1

def colour(raw, stride, px, py):
    at = py * stride + px * 4
    return "%02x%02x%02x" % (raw[at + 2], raw[at + 1], raw[at])

def pixels_meet():
    """The conditions on one-pixel grabs: cheap enough to poll often."""
    for (px, py, c, want) in conditions:
        raw, stride = grab(px, py, 1, 1)
        if raw is None or (colour(raw, stride, 0, 0) in c) != want:
            return False
    return True

deadline = time.monotonic() + timeout
while True:
    while conditions and not pixels_meet() and time.monotonic() < deadline:
        time.sleep(0.05)
    # The whole picture, checked again on its own pixels.
    raw, stride = grab(0, 0, w, h)
    if raw is None:
        sys.exit("xshot: could not grab the screen")
    unmet = [(px, py, c, want) for (px, py, c, want) in conditions
             if (colour(raw, stride, px, py) in c) != want]
    if not unmet or time.monotonic() >= deadline:
        break

rows = []
for yy in range(h):
    line = raw[yy * stride: yy * stride + w * 4]
    row = bytearray(w * 3)
    row[0::3] = line[2::4]; row[1::3] = line[1::4]; row[2::3] = line[0::4]
    rows.append(b"\0" + bytes(row))
def chunk(t, data):
    c = struct.pack(">I", len(data)) + t + data
    return c + struct.pack(">I", zlib.crc32(t + data) & 0xffffffff)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) + chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b"")
open(out, "wb").write(png)
if unmet:
    for (px, py, c, want) in unmet:
        sys.stderr.write("xshot: pixel %d,%d is %s, wanted %s%s\n" % (px, py, colour(raw, stride, px, py),
                                                                    "" if want else "not ", "|".join(sorted(c))))
    sys.exit(1)
print("wrote", out)
