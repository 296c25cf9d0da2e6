"""PNG pictures read with the standard library, and text screens compared cell by cell."""
import struct
import zlib


class Picture:
    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def dot(self, x, y):
        i = (y * self.width + x) * 3
        return self.rgb[i:i + 3]


def _unfilter(raw, width, height, bpp):
    stride = width * bpp
    out = bytearray(stride * height)
    prior = bytearray(stride)
    at = 0
    for y in range(height):
        kind = raw[at]
        line = bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prior[i]
            c = prior[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
            elif kind != 0:
                raise ValueError("PNG filter %d" % kind)
        out[y * stride:(y + 1) * stride] = line
        prior = line
    return out


def read_png(data):
    """8-bit RGB or RGBA, not interlaced: what the dumps and the canvas give."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    at, idat, header = 8, bytearray(), None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        at += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError("PNG of depth %d, colour type %d, interlace %d" % (depth, colour, interlace))
    bpp = 3 if colour == 2 else 4
    dots = _unfilter(zlib.decompress(bytes(idat)), width, height, bpp)
    if bpp == 4:
        dots = bytes(b for i, b in enumerate(dots) if i % 4 != 3)
    return Picture(width, height, bytes(dots))


def differing_cells(expected, shown, text_bin, columns=80, rows=25):
    """The text cells whose dots differ, less what a moment's blink phase explains.

    `text_bin` is the dump's text memory (character, attribute) of the same screen: a cell
    whose attribute blinks may differ whole. The cursor may differ in one cell, and only in
    its lowest lines. Returns (column, row) of every other cell that differs.
    """
    if (expected.width, expected.height) != (shown.width, shown.height):
        return [("size", (expected.width, expected.height), (shown.width, shown.height))]
    cell_w, cell_h = expected.width // columns, expected.height // rows
    wrong, cursor_like = [], []
    for row in range(rows):
        for column in range(columns):
            lines = set()
            for y in range(row * cell_h, (row + 1) * cell_h):
                start = (y * expected.width + column * cell_w) * 3
                end = start + cell_w * 3
                if expected.rgb[start:end] != shown.rgb[start:end]:
                    lines.add(y - row * cell_h)
            if not lines:
                continue
            if text_bin[(row * columns + column) * 2 + 1] & 0x80:
                continue
            if min(lines) >= cell_h - cell_h // 4:
                cursor_like.append((column, row))
            else:
                wrong.append((column, row))
    if len(cursor_like) > 1:
        wrong += cursor_like
    return wrong
