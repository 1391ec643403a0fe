"""Binary netpbm (P5/P6) and uncompressed BMP, the only image files the benchmark
writes or reads itself. Grey tiles are 2-D uint8 arrays, colour tiles H x W x 3."""
import struct
import subprocess

import numpy as np


def _pnm_header(data):
    """Returns (magic, width, height, maxval, offset of the samples)."""
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    return fields[0], int(fields[1]), int(fields[2]), int(fields[3]), pos + 1


def decode_pnm(data):
    """Decodes P5 or P6 at maxval 255 (uint8) or 65535 (uint16, big-endian)."""
    magic, width, height, maxval, offset = _pnm_header(data)
    if magic not in (b"P5", b"P6") or maxval not in (255, 65535):
        raise ValueError(f"unsupported netpbm: {magic!r} maxval {maxval}")
    channels = 3 if magic == b"P6" else 1
    dtype = np.dtype(">u2") if maxval == 65535 else np.dtype(np.uint8)
    count = width * height * channels
    pixels = np.frombuffer(data, dtype, count, offset).astype(dtype.newbyteorder("="))
    return pixels.reshape((height, width, 3) if channels == 3 else (height, width))


def read_pnm(path):
    with open(path, "rb") as f:
        return decode_pnm(f.read())


def write_pnm(path, image):
    image = np.ascontiguousarray(image, np.uint8)
    magic = b"P6" if image.ndim == 3 else b"P5"
    with open(path, "wb") as f:
        f.write(b"%s\n%d %d\n255\n" % (magic, image.shape[1], image.shape[0]))
        f.write(image.tobytes())


def decode_with_convert(path, *operations):
    """Decodes any image ImageMagick reads, after its operations, as 16-bit RGB."""
    out = subprocess.run(["convert", f"{path}[0]", *operations, "-depth", "16", "ppm:-"],
                         check=True, capture_output=True).stdout
    return decode_pnm(out)


def write_bmp(path, image):
    """An uncompressed bottom-up BMP: 8-bit with a grey palette, or 24-bit BGR."""
    image = np.asarray(image, np.uint8)
    height, width = image.shape[:2]
    if image.ndim == 2:
        rows = image
        palette = np.repeat(np.arange(256, dtype=np.uint8), 4).reshape(256, 4)
        palette[:, 3] = 0
        palette = palette.tobytes()
        bits = 8
    else:
        rows = image[:, :, ::-1].reshape(height, width * 3)
        palette = b""
        bits = 24
    stride = (rows.shape[1] + 3) // 4 * 4
    padded = np.zeros((height, stride), np.uint8)
    padded[:, :rows.shape[1]] = rows
    pixels = padded[::-1].tobytes()
    offset = 14 + 40 + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(pixels), 2835, 2835,
                       256 if bits == 8 else 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + palette + pixels)


def read_bmp(path):
    """Reads what write_bmp writes (and any uncompressed 8-bit grey or 24-bit BMP)."""
    with open(path, "rb") as f:
        data = f.read()
    offset = struct.unpack_from("<I", data, 10)[0]
    header_size, width, height, _, bits, compression = struct.unpack_from("<IiiHHI", data, 14)
    if compression != 0 or bits not in (8, 24):
        raise ValueError(f"{path}: unsupported BMP ({bits} bits, compression {compression})")
    channels = bits // 8
    stride = (width * channels + 3) // 4 * 4
    rows = np.frombuffer(data, np.uint8, stride * abs(height), offset).reshape(abs(height), stride)
    rows = rows[:, :width * channels]
    if height > 0:
        rows = rows[::-1]
    if bits == 24:
        return rows.reshape(abs(height), width, 3)[:, :, ::-1].copy()
    palette = np.frombuffer(data, np.uint8, 256 * 4, 14 + header_size).reshape(256, 4)
    if not np.array_equal(palette[:, 0], np.arange(256)) or \
            not (palette[:, 0] == palette[:, 1]).all() or not (palette[:, 1] == palette[:, 2]).all():
        raise ValueError(f"{path}: the palette is not the identity grey ramp")
    return rows.copy()
