#!/usr/bin/env python3
"""Writes the hostile input files of tests/hostile/files: broken, lying or oversized images the tool
must refuse cleanly, and a good page to convert beside them. The valid images come from Leptonica
(through ctypes); the rest is written byte by byte. The output is small and committed."""
import ctypes
import os
import struct
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "files")

IFF_JPEG, IFF_PNG, IFF_TIFF, IFF_PNM = 2, 3, 4, 11


def leptonica_image(width, height, kind):
    """A gray page with dark strokes, encoded by Leptonica as `kind`."""
    lib = ctypes.CDLL("liblept.so")
    lib.pixCreate.restype = ctypes.c_void_p
    lib.pixCreate.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_int]
    lib.pixSetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_uint32]
    lib.pixWrite.argtypes = [ctypes.c_char_p, ctypes.c_void_p, ctypes.c_int]
    lib.pixDestroy.argtypes = [ctypes.POINTER(ctypes.c_void_p)]
    pix = lib.pixCreate(width, height, 8)
    for y in range(height):
        for x in range(width):
            dark = (x // 4 + y // 6) % 5 == 0 or y % 13 < 2
            lib.pixSetPixel(pix, x, y, 40 + (x * 7 + y * 3) % 30 if dark else 170 + (x + y) % 60)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "image")
        lib.pixWrite(path.encode(), pix, kind)
        with open(path, "rb") as f:
            data = f.read()
    handle = ctypes.c_void_p(pix)
    lib.pixDestroy(ctypes.byref(handle))
    return data


def png_chunk(kind, payload):
    return struct.pack(">I", len(payload)) + kind + payload + struct.pack(">I", zlib.crc32(kind + payload))


def png_claiming(width, height):
    """A well-formed PNG header for a huge gray image, followed by a few rows' worth of data."""
    header = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) +
            png_chunk(b"IDAT", zlib.compress(bytes(1000))) + png_chunk(b"IEND", b""))


def tiff_of_tiny_pages(count):
    """A little-endian baseline TIFF of `count` 1 x 1 gray pages, all sharing one strip byte."""
    entries = [  # tag, type, value; type 3 SHORT, 4 LONG
        (256, 3, 1), (257, 3, 1), (258, 3, 8), (259, 3, 1), (262, 3, 1), (273, 4, None), (277, 3, 1),
        (278, 3, 1), (279, 4, 1),
    ]
    ifd_size = 2 + 12 * len(entries) + 4
    strip = 8
    data = bytearray(b"II*\0" + struct.pack("<I", 10) + b"\xc0\0")
    for index in range(count):
        offset = 10 + index * ifd_size
        assert len(data) == offset
        data += struct.pack("<H", len(entries))
        for tag, kind, value in entries:
            value = strip if value is None else value
            data += struct.pack("<HHI", tag, kind, 1) + (struct.pack("<HH", value, 0) if kind == 3
                                                         else struct.pack("<I", value))
        data += struct.pack("<I", offset + ifd_size if index + 1 < count else 0)
    return bytes(data)


def main():
    os.makedirs(OUT, exist_ok=True)
    png = leptonica_image(64, 48, IFF_PNG)
    tif = leptonica_image(64, 48, IFF_TIFF)
    jpg = leptonica_image(64, 48, IFF_JPEG)
    files = {
        "good.pgm": leptonica_image(40, 30, IFF_PNM),
        "empty.png": b"",
        "truncated.png": png[: len(png) // 2],
        "truncated.tif": tif[: len(tif) // 2],
        "truncated.jpg": jpg[: len(jpg) // 2],
        "huge.png": png_claiming(100000, 100000),
        "huge.pgm": b"P5\n100000 100000\n255\n" + bytes(64),
        "thousand_pages.tif": tiff_of_tiny_pages(1000),
        "not_an_image.tif": b"These are not the pixels you are looking for.\n",
        "jpeg_named.png": jpg,
    }
    for name, data in files.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
