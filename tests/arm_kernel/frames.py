"""Screen frames for the real-kernel checks: the guest's grabs (PPM), the host root's
framebuffer (the half its display shows), pixel probes that tell which menu is on the screen,
and PNG files of a frame and of the difference between two.

A frame is (width, height, rgb): rgb holds three bytes per pixel, row by row.
"""
import os
import struct
import zlib

# Text colours, and the menu's geometry: 35-pixel rows, the menu from row 2.
GREEN = (0, 255, 0)
ROW_HEIGHT = 35
MENU_TOP = 2


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:  # "P6", width, height, maximum, each after white space
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError("%s: not an 8-bit PPM" % path)
    w, h = int(fields[1]), int(fields[2])
    rgb = data[pos + 1:pos + 1 + w * h * 3]
    if len(rgb) != w * h * 3:
        raise ValueError("%s: %d bytes of pixels for %dx%d" % (path, len(rgb), w, h))
    return w, h, rgb


def host_frame(root):
    """The frame a host root's display shows: the framebuffer file's half at its y offset."""
    side = os.path.join(root, "sim", "dev", "graphics", "fb0")

    def value(name, fallback):
        try:
            with open(os.path.join(side, name)) as f:
                return int(f.read().split()[0])
        except (FileNotFoundError, IndexError, ValueError):
            return fallback

    w, h = value("xres", 0), value("yres", 0)
    bpp = value("bits_per_pixel", 32) // 8
    with open(os.path.join(root, "dev", "graphics", "fb0"), "rb") as f:
        f.seek(value("yoffset", 0) * w * bpp)
        raw = f.read(w * h * bpp)
    if len(raw) != w * h * bpp:
        raise ValueError("%s: the framebuffer file is short" % root)
    if bpp == 4:  # bytes red, green, blue, alpha
        rgb = bytearray(w * h * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = raw[0::4], raw[1::4], raw[2::4]
        return w, h, bytes(rgb)
    out = bytearray()
    for (v,) in struct.iter_unpack("<H", raw):  # RGB 5-6-5
        r, g, b = v >> 11, (v >> 5) & 0x3F, v & 0x1F
        out += bytes(((r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)))
    return w, h, bytes(out)


def pixel(frame, x, y):
    w, _, rgb = frame
    i = (y * w + x) * 3
    return tuple(rgb[i:i + 3])


def menu_shown(frame, rows, selected):
    """True when the frame shows a menu of `rows` entries with entry `selected` highlighted.

    Looked at where no text reaches, the right end of each line: the title bar, the highlight
    on the selected row, the line below the last entry, each unlike the screen's background,
    and the other rows like it. Only the layout is asked, not the colours, so that a display
    with its colour channels mixed up still counts as showing the menu (and the frame checks
    say what differs)."""
    w = frame[0]
    edge = lambda y: pixel(frame, w - 3, y)
    background = edge((MENU_TOP + rows + 1) * ROW_HEIGHT + 10)
    if edge(5) == background or edge((MENU_TOP + rows) * ROW_HEIGHT + 17) == background:
        return False
    return all((edge((MENU_TOP + i) * ROW_HEIGHT + 10) != background) == (i == selected)
               for i in range(rows))


def ink_in_row(frame, row, colour=None, x_end=240):
    """True when some pixel of text row `row` left of x_end has `colour`, or for None, any
    colour but the row's background (its right end's)."""
    w, _, rgb = frame
    if colour is None:
        background = bytes(pixel(frame, w - 3, row * ROW_HEIGHT + ROW_HEIGHT // 2))
        is_ink = lambda p: p != background
    else:
        want = bytes(colour)
        is_ink = lambda p: p == want
    for y in range(row * ROW_HEIGHT, (row + 1) * ROW_HEIGHT):
        line = rgb[y * w * 3:(y * w + min(w, x_end)) * 3]
        if any(is_ink(line[i:i + 3]) for i in range(0, len(line), 3)):
            return True
    return False


def differences(a, b):
    """How many pixels differ, and the first one that does as (x, y, a's, b's), or None."""
    if a[:2] != b[:2]:
        return a[0] * a[1], (0, 0, "%dx%d" % a[:2], "%dx%d" % b[:2])
    w, _, ra = a
    rb = b[2]
    if ra == rb:
        return 0, None
    count, first = 0, None
    for i in range(0, len(ra), 3):
        if ra[i:i + 3] != rb[i:i + 3]:
            count += 1
            if first is None:
                p = i // 3
                first = (p % w, p // w, tuple(ra[i:i + 3]), tuple(rb[i:i + 3]))
    return count, first


def write_png(path, frame):
    w, h, rgb = frame
    raw = b"".join(b"\0" + rgb[y * w * 3:(y + 1) * w * 3] for y in range(h))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def write_difference(path, a, b):
    """A PNG of `a` dimmed, with every pixel where `b` differs in red."""
    w, h, ra = a
    rb = b[2]
    out = bytearray(len(ra))
    for i in range(0, len(ra), 3):
        if ra[i:i + 3] == rb[i:i + 3]:
            out[i:i + 3] = bytes(c // 3 for c in ra[i:i + 3])
        else:
            out[i:i + 3] = b"\xff\x00\x00"
    write_png(path, (w, h, bytes(out)))
