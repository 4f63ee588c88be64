#!/usr/bin/env python3
"""Writes the scroll bar's two white PNGs (a 12 x 6 half disc anti-aliased in
alpha, a 12 x 1 strip) as half.png and body.png in the current folder, and
prints their Base64 text for engine/ui/ScrollViewBar.cpp."""
import argparse, zlib, struct, base64
argparse.ArgumentParser(description=__doc__).parse_args()
def png(w, h, alpha):
    raw = b''.join(b'\x00' + b''.join(bytes((255,255,255,alpha(x,y))) for x in range(w)) for y in range(h))
    def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b'')
def half(x, y, w=12, h=6):
    r = w / 2; n = 0
    for sy in range(4):
        for sx in range(4):
            px = x + (sx + .5) / 4 - r
            py = (h - y) - (sy + .5) / 4   # flat side at the last row
            n += px*px + py*py <= r*r
    return n * 255 // 16
for name, data in (('half', png(12, 6, half)), ('body', png(12, 1, lambda x, y: 255))):
    open(name + '.png', 'wb').write(data)
    print(name, len(data), base64.b64encode(data).decode())
