#!/usr/bin/env python3
"""Writes the seed corpora of the fuzzers: fuzz/corpus/api (records and pages in the api_fuzzer's
input layout) and fuzz/corpus/cli_input (tiny image files in every format the tool reads, made with
Leptonica through ctypes). Run from anywhere; the output is small and committed."""
import ctypes
import os
import struct
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def record(width, height, bits=8, output_bytes=0, despeckle=1, block=9, src_pitch=None, dst_pitch=None,
           mode=0, profile=200):
    row = 3 * width if bits == 24 else width
    src_pitch = row if src_pitch is None else src_pitch
    if dst_pitch is None:
        dst_pitch = width if output_bytes else (width + 7) // 8
    head = struct.pack("<BBBBiiiiiBH", output_bytes, despeckle, bits, 0, block, width, height, src_pitch,
                       dst_pitch, mode, profile)
    return head + bytes(16) + bytes(7)


def page_bytes(count, seed):
    out, value = bytearray(), seed
    for i in range(count):
        value = (value * 1103515245 + 12345) & 0x7FFFFFFF
        dark = (i // 5 + i // 37) % 6 == 0
        out.append((40 if dark else 190) + (value >> 16) % 30)
    return bytes(out)


def api_seeds():
    cases = [
        # (name, record, length, sequence, pages)
        ("gray_bits", record(24, 16), 50, 0, 1),
        ("gray_bytes_mmx", record(31, 19, output_bytes=1, profile=120), 50, 1, 2),
        ("gray_fallback", record(40, 12, profile=140, mode=1), 50, 2, 1),
        ("gray_edges_only", record(17, 23, mode=2, profile=220, despeckle=0), 50, 0, 3),
        ("colour_bits", record(20, 14, bits=24), 50, 0, 1),
        ("colour_bytes_fallback", record(26, 18, bits=24, output_bytes=1, mode=1), 50, 2, 2),
        ("padded_pitches", record(21, 13, src_pitch=29, dst_pitch=5, block=15), 50, 1, 1),
        ("wide_output", record(15, 11, output_bytes=1, dst_pitch=19, block=6), 50, 0, 1),
        ("one_bit_source", record(16, 8, bits=1), 50, 0, 1),
        ("short_record", record(16, 8), 27, 0, 1),
        ("long_record", record(18, 9) + bytes(10), 60, 1, 1),
        ("no_record", b"", 0, 0, 1),
        ("bad_cell", record(16, 8, block=3), 50, 0, 1),
        ("bad_pitch", record(16, 8, bits=24, src_pitch=40), 50, 0, 1),
        ("huge_buffer", record(2, 60000, src_pitch=60000), 50, 0, 1),
        ("wide_page", record(9000, 5, output_bytes=1), 50, 1, 1),
        ("tall_page", record(3, 9000, bits=24), 50, 2, 1),
    ]
    out_dir = os.path.join(HERE, "corpus", "api")
    os.makedirs(out_dir, exist_ok=True)
    for index, (name, rec, length, sequence, pages) in enumerate(cases):
        flags = sequence | ((pages - 1) << 2)
        data = bytes([length, flags]) + rec[:length] + page_bytes(97, index + 1)
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)


class Leptonica:
    IFF = {"bmp": 1, "jpg": 2, "png": 3, "tif": 4, "tif_g4": 8, "tif_lzw": 9, "tif_zip": 10, "pnm": 11}

    def __init__(self):
        self.lib = ctypes.CDLL("liblept.so")
        self.lib.pixCreate.restype = ctypes.c_void_p
        self.lib.pixCreate.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_int]
        self.lib.pixSetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_uint32]
        self.lib.pixWrite.argtypes = [ctypes.c_char_p, ctypes.c_void_p, ctypes.c_int]
        self.lib.pixWriteTiff.argtypes = [ctypes.c_char_p, ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p]
        self.lib.pixDestroy.argtypes = [ctypes.POINTER(ctypes.c_void_p)]

    def page(self, width, height, depth):
        pix = self.lib.pixCreate(width, height, depth)
        for y in range(height):
            for x in range(width):
                dark = (x + 2 * y) % 7 < 2
                if depth == 1:
                    value = 1 if dark else 0
                elif depth == 8:
                    value = 30 if dark else 200 + x
                else:
                    level = 30 if dark else 210
                    value = (level << 24) | ((level - 10 * x % 40) << 16) | ((level + y) % 256 << 8)
                self.lib.pixSetPixel(pix, x, y, value)
        return pix

    def write(self, path, pix, kind):
        self.lib.pixWrite(path.encode(), pix, self.IFF[kind])

    def write_tiff_pages(self, path, pixes, kind):
        for index, pix in enumerate(pixes):
            self.lib.pixWriteTiff(path.encode(), pix, self.IFF[kind], b"w" if index == 0 else b"a")

    def destroy(self, pix):
        handle = ctypes.c_void_p(pix)
        self.lib.pixDestroy(ctypes.byref(handle))


def cli_seeds():
    lept = Leptonica()
    out_dir = os.path.join(HERE, "corpus", "cli_input")
    os.makedirs(out_dir, exist_ok=True)
    gray, colour, mono = lept.page(9, 7, 8), lept.page(8, 6, 32), lept.page(12, 5, 1)
    files = [
        ("gray.png", gray, "png"), ("colour.png", colour, "png"), ("mono.png", mono, "png"),
        ("gray.jpg", gray, "jpg"), ("colour.jpg", colour, "jpg"),
        ("gray.pgm", gray, "pnm"), ("colour.ppm", colour, "pnm"), ("mono.pbm", mono, "pnm"),
        ("gray.bmp", gray, "bmp"), ("colour.bmp", colour, "bmp"), ("mono.bmp", mono, "bmp"),
        ("gray.tif", gray, "tif"), ("mono_g4.tif", mono, "tif_g4"), ("colour_lzw.tif", colour, "tif_lzw"),
    ]
    # The fuzzer's first byte says how the rest is offered; 0 keeps the file as it is.
    with tempfile.TemporaryDirectory() as tmp:
        scratch = os.path.join(tmp, "image")
        for name, pix, kind in files:
            lept.write(scratch, pix, kind)
            with open(scratch, "rb") as f:
                data = f.read()
            with open(os.path.join(out_dir, name), "wb") as f:
                f.write(b"\0" + data)
        lept.write_tiff_pages(scratch, [gray, mono, colour], "tif_zip")
        with open(scratch, "rb") as f:
            data = f.read()
        with open(os.path.join(out_dir, "three_pages.tif"), "wb") as f:
            f.write(b"\0" + data)
    for pix in (gray, colour, mono):
        lept.destroy(pix)


if __name__ == "__main__":
    api_seeds()
    cli_seeds()
