#!/usr/bin/env python3
"""Reads an X window dump (xwd, 24/32-bit TrueColor, as xwd -root writes it on Xvfb) for the window tests.

    xwd_image.py IN.xwd OUT.png [X Y W H]       writes it (or a rectangle of it) as a PNG for a person to look at
    xwd_image.py --is-pixel IN.xwd X Y RRGGBB    succeeds when that pixel has that colour (within 3 per channel)
    xwd_image.py --lit IN.xwd X Y RRGGBB         succeeds when the 18 x 18 button at X, Y over that background is
                                                 drawn in a dark ink (its strongest pixel under 40 per channel)
    xwd_image.py --differs A.xwd B.xwd X Y W H   succeeds when the two dumps differ inside that rectangle (some
                                                 pixel apart by more than 48 over its three channels)
"""
import struct
import sys
import zlib


def read_xwd(path):
    data = open(path, "rb").read()
    header = struct.unpack(">25I", data[:100])
    header_size, _, _, depth, width, height = header[0], header[1], header[2], header[3], header[4], header[5]
    byte_order, bits_per_pixel, bytes_per_line = header[7], header[11], header[12]
    red_mask, green_mask, blue_mask = header[14], header[15], header[16]
    colours = header[19]
    offset = header_size + colours * 12
    if bits_per_pixel not in (24, 32):
        raise SystemExit(f"unsupported xwd: {bits_per_pixel} bits per pixel (depth {depth})")
    size = bits_per_pixel // 8
    little = byte_order == 0

    def shift(mask):
        return (mask & -mask).bit_length() - 1

    rs, gs, bs = shift(red_mask), shift(green_mask), shift(blue_mask)
    rows = []
    for y in range(height):
        line = data[offset + y * bytes_per_line: offset + y * bytes_per_line + width * size]
        row = bytearray()
        for x in range(width):
            p = int.from_bytes(line[x * size:(x + 1) * size], "little" if little else "big")
            row += bytes(((p & red_mask) >> rs, (p & green_mask) >> gs, (p & blue_mask) >> bs))
        rows.append(row)
    return width, height, rows


def write_png(path, width, height, rows):
    raw = b"".join(b"\x00" + bytes(row) for row in rows)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(raw, 6)))
        out.write(chunk(b"IEND", b""))


def pixel(rows, x, y):
    return tuple(rows[y][x * 3:x * 3 + 3])


def colour(text):
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


def differs(first, second, x, y, w, h):
    _, _, a = read_xwd(first)
    _, _, b = read_xwd(second)
    return any(sum(abs(p - q) for p, q in zip(pixel(a, i, j), pixel(b, i, j))) > 48
               for j in range(y, y + h) for i in range(x, x + w))


def main():
    if len(sys.argv) == 8 and sys.argv[1] == "--differs":
        x, y, w, h = (int(v) for v in sys.argv[4:8])
        sys.exit(0 if differs(sys.argv[2], sys.argv[3], x, y, w, h) else 1)
    if len(sys.argv) == 6 and sys.argv[1] in ("--is-pixel", "--lit"):
        _, rows = read_xwd(sys.argv[2])[1:]
        x, y, background = int(sys.argv[3]), int(sys.argv[4]), colour(sys.argv[5])
        if sys.argv[1] == "--is-pixel":
            found = pixel(rows, x, y)
            sys.exit(0 if all(abs(a - b) <= 3 for a, b in zip(found, background)) else 1)
        strongest = max((pixel(rows, x + i, y + j) for i in range(18) for j in range(18)),
                        key=lambda p: sum(abs(a - b) for a, b in zip(p, background)))
        sys.exit(0 if max(strongest) < 40 else 1)
    if len(sys.argv) not in (3, 7):
        raise SystemExit("usage: xwd_image.py IN.xwd OUT.png [X Y W H]")
    width, height, rows = read_xwd(sys.argv[1])
    if len(sys.argv) == 7:
        x, y, w, h = (int(v) for v in sys.argv[3:7])
        x, y = max(0, min(x, width - 1)), max(0, min(y, height - 1))
        w, h = max(1, min(w, width - x)), max(1, min(h, height - y))
        rows = [row[x * 3:(x + w) * 3] for row in rows[y:y + h]]
        width, height = w, h
    write_png(sys.argv[2], width, height, rows)


if __name__ == "__main__":
    main()
