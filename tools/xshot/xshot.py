"""Grabs the X root window into a PNG (ctypes Xlib + zlib, no PIL): what a
virtual display shows, for scripts/run --xvfb. With conditions on pixels it
grabs again and again until one grab meets them all, and saves that grab:
the picture saved is the one that was checked. A condition is X,Y=RRGGBB
(one of several colours: X,Y=RRGGBB|RRGGBB) or X,Y!=RRGGBB.
Exit status 0 when saved (or printed), 1 when no grab met the conditions in
time (the last grab is saved anyway, for a look), 2 for a usage error."""
import argparse, ctypes, ctypes.util, sys, time, zlib, struct

parser = argparse.ArgumentParser(
    prog="xshot.py", description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter,
    usage="%(prog)s OUT.png WIDTH HEIGHT [--timeout S] [CONDITION...]\n       %(prog)s --pixel X Y   (prints RRGGBB)")
parser.add_argument("--pixel", nargs=2, type=int, metavar=("X", "Y"), help="print the colour of one pixel")
parser.add_argument("--timeout", type=float, default=0.0, metavar="S",
                    help="grab again until the conditions hold, for up to S seconds")
parser.add_argument("words", nargs="*", metavar="OUT.png WIDTH HEIGHT [CONDITION]", help=argparse.SUPPRESS)
options = parser.parse_intermixed_args()

# Every word is checked before the display is opened or a file written.
conditions = []  # (x, y, colours, wanted)
if options.pixel is not None:
    if options.words:
        parser.error("--pixel takes X Y and nothing else")
else:
    if len(options.words) < 3:
        parser.error("OUT.png WIDTH HEIGHT are needed")
    out = options.words[0]
    try:
        w, h = int(options.words[1]), int(options.words[2])
    except ValueError:
        parser.error("WIDTH and HEIGHT are whole numbers")
    if not (0 < w <= 16384 and 0 < h <= 16384):
        parser.error("WIDTH and HEIGHT are 1-16384")
    if not 0 <= options.timeout <= 3600:
        parser.error("--timeout is 0-3600 seconds")
    for word in options.words[3:]:
        wanted = "!=" not in word
        where, _, colours = word.partition("=" if wanted else "!=")
        try:
            px, py = (int(v) for v in where.split(","))
        except ValueError:
            parser.error("a condition is X,Y=RRGGBB or X,Y!=RRGGBB (got %r)" % word)
        wanted_colours = set(colours.lower().split("|"))
        if not all(len(c) == 6 and all(d in "0123456789abcdef" for d in c) for c in wanted_colours):
            parser.error("a colour is RRGGBB in hex (got %r)" % word)
        if not (0 <= px < w and 0 <= py < h):
            parser.error("pixel %d,%d is outside the picture" % (px, py))
        conditions.append((px, py, wanted_colours, wanted))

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

if options.pixel is not None:
    raw, _ = grab(options.pixel[0], options.pixel[1], 1, 1)
    if raw is None:
        sys.exit("xshot: no pixel there")
    print("%02x%02x%02x" % (raw[2], raw[1], raw[0]))
    sys.exit(0)

timeout = options.timeout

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
