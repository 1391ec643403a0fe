#!/usr/bin/python3
"""An independent reader of format-2 images, written from docs/format2.md alone.

    read_format2.py IMAGE.png (--key-file K | --key-bytes-file KB) [--out FILE]
    read_format2.py --check-vectors docs/format2.md

Exit status: 0 the hidden file was written (to --out, or standard output);
1 "not found" (wrong key, no format-2 data, damaged image, or too few
elements); 2 the image or the key cannot be used (unsupported PNG, key outside
the key rules, unreadable file).

Plain Python and numpy for speed where it is cheap; libsodium (python3-nacl)
for Argon2id and the secretstream. It is a reference, not a fast reader: the
keyed order is drawn in pure Python, a few seconds per million elements.
"""

import argparse
import hashlib
import re
import struct
import sys
import unicodedata
import zlib

import numpy as np
from nacl import bindings as sodium
from nacl.exceptions import CryptoError

MIN_ELEMENTS = 8192
MAX_ELEMENTS = 1 << 30
SALT_LANE = 2048
LENGTH_LANE = 1024
BLOCK_MAX = 1 << 20
CHUNK = 65536
HEADER_BYTES = 24
CHUNK_OVERHEAD = 17
TAG_MESSAGE = 0
TAG_FINAL = 3


class NotFound(Exception):
    """The one answer for a wrong key, a clean image and a damaged one."""


class Unusable(Exception):
    """The input cannot be read at all (not a format-2 question)."""


# ---------------------------------------------------------------- PNG

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
CHANNELS = {0: 1, 4: 2, 2: 3, 6: 4}  # colour type -> channels (grey, grey+alpha, RGB, RGBA)


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def _unfilter(raw, height, stride, bpp):
    out = bytearray(height * stride)
    prev = bytearray(stride)
    pos = 0
    for y in range(height):
        kind = raw[pos]
        line = bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        if kind == 1:
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 0xFF
        elif kind == 2:
            line = bytearray((np.frombuffer(line, np.uint8) + np.frombuffer(prev, np.uint8)).tobytes())
        elif kind == 3:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + ((left + prev[i]) >> 1)) & 0xFF
        elif kind == 4:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                upleft = prev[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + _paeth(left, prev[i], upleft)) & 0xFF
        elif kind != 0:
            raise Unusable(f"PNG row {y} has an unknown filter type {kind}")
        out[y * stride:(y + 1) * stride] = line
        prev = line
    return out


def read_png(path):
    """Returns (width, height, samples[H, W, C] as uint16, has_alpha)."""
    try:
        data = open(path, "rb").read()
    except OSError as e:
        raise Unusable(f"cannot read {path}: {e.strerror}")
    if not data.startswith(PNG_SIGNATURE):
        raise Unusable(f"{path} is not a PNG file")
    pos, ihdr, idat = 8, None, []
    while True:
        if pos + 12 > len(data):
            raise Unusable(f"{path}: PNG cut short")
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if len(body) != length or pos + 12 + length > len(data):
            raise Unusable(f"{path}: PNG cut short")
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        if zlib.crc32(kind + body) != crc:
            raise Unusable(f"{path}: PNG chunk {kind!r} is damaged (bad CRC)")
        pos += 12 + length
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"tRNS":
            # The page defines transparency by an alpha channel only; it does
            # not say what a colour key in tRNS becomes. Guessing could read the
            # wrong elements and answer "not found" for a good image.
            raise Unusable(f"{path}: PNG with a tRNS colour key is not supported")
        elif kind == b"IEND":
            break
    if ihdr is None or not idat:
        raise Unusable(f"{path}: PNG without IHDR or image data")
    width, height, depth, colour, compression, filtering, interlace = ihdr
    if colour not in CHANNELS:
        raise Unusable(f"{path}: PNG colour type {colour} (palette) is not supported")
    if depth not in (8, 16):
        raise Unusable(f"{path}: PNG bit depth {depth} is not supported (8 or 16 only)")
    if interlace != 0:
        raise Unusable(f"{path}: interlaced PNG is not supported")
    if compression != 0 or filtering != 0 or width == 0 or height == 0:
        raise Unusable(f"{path}: invalid PNG header")
    channels = CHANNELS[colour]
    bpp = channels * depth // 8
    stride = width * bpp
    try:
        raw = zlib.decompress(b"".join(idat))
    except zlib.error as e:
        raise Unusable(f"{path}: PNG image data is damaged ({e})")
    if len(raw) < height * (stride + 1):
        raise Unusable(f"{path}: PNG image data is too short")
    pixels = _unfilter(raw, height, stride, bpp)
    dtype = np.uint8 if depth == 8 else np.dtype(">u2")
    samples = np.frombuffer(bytes(pixels), dtype).astype(np.uint16).reshape(height, width, channels)
    return width, height, samples, channels in (2, 4)


def parities_of(samples, has_alpha):
    """Section 3: colour samples of non-transparent pixels, raster order, as 0/1."""
    h, w, c = samples.shape
    flat = samples.reshape(h * w, c)
    if has_alpha:
        flat = flat[flat[:, -1] != 0, :-1]
    return (flat.reshape(-1) & 1).astype(np.uint8)


# ---------------------------------------------------------------- key rules

WHITE_SPACE = set(
    [0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680]
    + list(range(0x2000, 0x200B))
    + [0x2028, 0x2029, 0x202F, 0x205F, 0x3000]
)


def key_bytes_from_text(text):
    """Section 4. str.casefold() is full case folding (statuses C and F)."""
    text = "".join(ch for ch in text if ord(ch) not in WHITE_SPACE)
    text = unicodedata.normalize("NFC", unicodedata.normalize("NFD", text).casefold())
    if not 16 <= len(text) <= 64:
        raise Unusable(f"the key has {len(text)} characters after the key rules; 16 to 64 are needed")
    return text.encode("utf-8")


# ---------------------------------------------------------------- ChaCha20

def _rotl(x, n):
    return (x << np.uint32(n)) | (x >> np.uint32(32 - n))


def _quarter(s, a, b, c, d):
    s[a] += s[b]; s[d] = _rotl(s[d] ^ s[a], 16)
    s[c] += s[d]; s[b] = _rotl(s[b] ^ s[c], 12)
    s[a] += s[b]; s[d] = _rotl(s[d] ^ s[a], 8)
    s[c] += s[d]; s[b] = _rotl(s[b] ^ s[c], 7)


def _chacha_rounds(state):
    s = state.copy()
    for _ in range(10):
        _quarter(s, 0, 4, 8, 12); _quarter(s, 1, 5, 9, 13)
        _quarter(s, 2, 6, 10, 14); _quarter(s, 3, 7, 11, 15)
        _quarter(s, 0, 5, 10, 15); _quarter(s, 1, 6, 11, 12)
        _quarter(s, 2, 7, 8, 13); _quarter(s, 3, 4, 9, 14)
    return s


SIGMA = np.frombuffer(b"expand 32-byte k", "<u4")


def chacha20_words(key, nonce, counter, blocks):
    """RFC 8439 key stream: `blocks` 64-byte blocks from `counter`, as uint32 words."""
    counters = np.arange(counter, counter + blocks, dtype=np.uint64)
    assert blocks == 0 or counters[-1] < 1 << 32
    state = np.empty((16, blocks), np.uint32)
    state[0:4] = SIGMA[:, None]
    state[4:12] = np.frombuffer(key, "<u4")[:, None]
    state[12] = counters.astype(np.uint32)
    state[13:16] = np.frombuffer(nonce, "<u4")[:, None]
    with np.errstate(over="ignore"):
        out = _chacha_rounds(state) + state
    return out.T.reshape(-1)


def chacha20_bytes(key, nonce, counter, length):
    words = chacha20_words(key, nonce, counter, (length + 63) // 64)
    return words.astype("<u4").tobytes()[:length]


def hchacha20(key, nonce16):
    state = np.empty((16, 1), np.uint32)
    state[0:4] = SIGMA[:, None]
    state[4:12] = np.frombuffer(key, "<u4")[:, None]
    state[12:16] = np.frombuffer(nonce16, "<u4")[:, None]
    with np.errstate(over="ignore"):
        s = _chacha_rounds(state)[:, 0]
    return np.concatenate([s[0:4], s[12:16]]).astype("<u4").tobytes()


class Stream:
    """Section 5: Stream(K, i), consumed a 32-bit word at a time."""

    BATCH = 1024  # blocks per refill

    def __init__(self, key, number=0):
        self.key, self.nonce = key, struct.pack("<I", number) + bytes(8)
        self.block, self.words, self.pos = 0, [], 0

    def next_word(self):
        if self.pos == len(self.words):
            self.words = chacha20_words(self.key, self.nonce, self.block, self.BATCH).tolist()
            self.block += self.BATCH
            self.pos = 0
        w = self.words[self.pos]
        self.pos += 1
        return w

    def uniform(self, bound):
        """Lemire's multiply-and-shift with rejection, 1 <= bound < 2^32."""
        m = self.next_word() * bound
        if (m & 0xFFFFFFFF) < bound:
            t = ((1 << 32) - bound) % bound
            while (m & 0xFFFFFFFF) < t:
                m = self.next_word() * bound
        return m >> 32


# ---------------------------------------------------------------- key derivation

def master_key(key_bytes, salt):
    return sodium.crypto_pwhash_alg(
        32, key_bytes, salt,
        sodium.crypto_pwhash_argon2id_OPSLIMIT_MODERATE,
        sodium.crypto_pwhash_argon2id_MEMLIMIT_MODERATE,
        sodium.crypto_pwhash_ALG_ARGON2ID13)


def subkey(master, ident):
    return hashlib.blake2b(b"", digest_size=32, key=master, salt=struct.pack("<Q", ident) + bytes(8),
                           person=b"penombra" + bytes(8)).digest()


# ---------------------------------------------------------------- lanes and order

def salt_lane(width, height, n):
    lane_key = hashlib.blake2b(b"penombra salt lane" + struct.pack("<IIQ", width, height, n),
                               digest_size=32).digest()
    s = Stream(lane_key)
    lane, seen = [], set()
    while len(lane) < SALT_LANE:
        e = s.uniform(n)
        if e not in seen:
            seen.add(e)
            lane.append(e)
    return lane


def bucket_bits(m):
    beta = 0
    while (1 << (beta + 16)) < m:
        beta += 1
    return beta


def keyed_order(order_key, a):
    """Section 7: deal the elements `a` into 2^beta buckets, shuffle each."""
    m = len(a)
    beta = bucket_bits(m)
    if beta == 0:
        buckets = [list(a)]
    else:
        halves = np.frombuffer(chacha20_bytes(order_key, bytes(12), 0, 2 * m), "<u2")
        which = halves >> np.uint16(16 - beta)
        a = np.asarray(a)
        buckets = [a[which == b].tolist() for b in range(1 << beta)]
    for b, bucket in enumerate(buckets):
        s = Stream(order_key, 1 + b)
        for i in range(len(bucket) - 1, 0, -1):
            j = s.uniform(i + 1)
            bucket[i], bucket[j] = bucket[j], bucket[i]
    return [e for bucket in buckets for e in bucket], [len(b) for b in buckets]


# ---------------------------------------------------------------- STC

SUBMATRICES = {}  # filled from the table below by _load_table()

_TABLE = """
65
77 115
71 97 93
123 93 89 79
81 99 91 125 79
121 69 123 99 77 87
103 105 117 127 75 83 91
125 89 99 77 79 87 107 119
89 115 117 109 79 91 87 113 69
107 69 111 73 83 67 119 81 125 89
119 91 101 115 67 75 79 117 125 73 105
127 99 71 119 105 77 83 121 75 125 109 89
121 93 111 97 87 79 107 115 83 117 125 67 89
117 89 75 111 87 115 125 65 67 123 93 105 79 103
91 75 107 67 89 71 83 99 87 117 77 109 125 121 81
101 91 97 121 125 115 105 113 117 73 71 123 79 107 87 83
73 75 83 81 87 117 123 95 71 107 103 97 127 113 109 101 121
95 107 91 75 103 123 83 87 67 127 119 97 101 117 77 113 79 71
117 67 111 89 73 109 119 127 103 83 79 99 95 81 69 125 91 123 105
71 117 77 111 127 113 83 89 103 99 125 101 121 95 123 115 119 85 65 107
71 127 91 115 77 81 117 119 89 111 109 79 97 107 101 121 105 123 73 75 83
77 81 117 83 101 123 115 105 97 109 121 107 93 113 95 103 71 99 79 67 73 75
111 123 125 71 85 73 75 89 95 69 117 107 119 99 109 79 115 101 113 81 67 93 83
119 73 65 99 91 105 93 81 117 109 83 85 111 123 69 65 93 103 87 89 79 77 93 89
81 113 75 99 123 103 121 113 117 73 67 69 79 95 107 83 65 115 97 101 125 71 87 77 115
121 109 93 83 65 105 69 107 103 125 87 73 127 81 115 77 65 111 117 123 75 99 71 79 97 83
75 73 111 115 81 71 127 79 67 85 107 89 91 103 113 67 119 117 87 123 97 69 77 95 101 93 83
85 125 101 117 105 67 93 111 75 109 91 77 119 73 127 71 81 93 95 113 121 69 115 99 123 79 65 89
117 71 115 97 85 69 117 121 111 65 107 99 103 75 127 91 77 81 95 115 89 107 113 77 119 75 123 83 79
87 89 125 81 105 111 119 73 99 75 67 79 95 117 65 69 83 127 101 107 77 103 119 109 67 115 97 123 93 103
87 77 93 127 107 107 69 105 107 103 67 67 85 97 95 105 89 113 119 67 99 117 71 75 115 109 79 119 95 125 95
87 115 111 105 107 99 123 103 103 69 127 113 85 65 103 103 79 123 67 121 83 105 73 73 81 77 121 91 93 125 103 117
"""


def _load_table():
    for line in _TABLE.strip().splitlines():
        cols = [int(x) for x in line.split()]
        SUBMATRICES[len(cols)] = cols


_load_table()


def columns(v):
    if v in SUBMATRICES:
        return SUBMATRICES[v]
    return [1 + 64 + 2 * ((13 * t) % 32) for t in range(v)]


def syndrome(y, k):
    """Section 8.1: the k message bits of one block of parities y."""
    n = len(y)
    m, s = [], 0
    for i in range(k):
        j0, j1 = i * n // k, (i + 1) * n // k
        mask = (1 << min(7, k - i)) - 1
        cols = columns(j1 - j0)
        for t in range(j1 - j0):
            if y[j0 + t]:
                s ^= cols[t] & mask
        m.append(s & 1)
        s >>= 1
    return m


def bits_to_bytes(bits):
    out = bytearray(len(bits) // 8)
    for i, b in enumerate(bits):
        out[i >> 3] |= b << (i & 7)
    return bytes(out)


def content_blocks(n_c, k):
    """Section 8.3: (positions, bits) ranges of each block, or None if k does not fit."""
    count = (n_c + BLOCK_MAX - 1) // BLOCK_MAX
    blocks = []
    for b in range(count):
        p0, p1 = b * n_c // count, (b + 1) * n_c // count
        k0, k1 = b * k // count, (b + 1) * k // count
        if k1 - k0 > p1 - p0:
            return None
        blocks.append(((p0, p1), (k0, k1)))
    return blocks


# ---------------------------------------------------------------- sizes

def bucket(length):
    """Padmé, never below 64 (section 11)."""
    length = max(length, 64)
    e = length.bit_length() - 1  # floor(log2 L)
    z = e - e.bit_length()  # s = floor(log2 e) + 1 = e.bit_length()
    return -(-length // (1 << z)) << z


def sealed_size(p):
    return HEADER_BYTES + p + CHUNK_OVERHEAD * (-(-p // CHUNK))


# ---------------------------------------------------------------- sealed content

def open_with_libsodium(key, sealed):
    """Pulls the chunks; any failure, wrong tag or leftover is NotFound."""
    state = sodium.crypto_secretstream_xchacha20poly1305_state()
    sodium.crypto_secretstream_xchacha20poly1305_init_pull(state, sealed[:HEADER_BYTES], key)
    pos, plain = HEADER_BYTES, []
    while pos < len(sealed):
        piece = sealed[pos:pos + CHUNK + CHUNK_OVERHEAD]
        pos += len(piece)
        try:
            chunk, tag = sodium.crypto_secretstream_xchacha20poly1305_pull(state, piece, None)
        except CryptoError:
            raise NotFound("a chunk does not authenticate")
        if tag != (TAG_FINAL if pos == len(sealed) else TAG_MESSAGE):
            raise NotFound("a chunk has the wrong tag")
        plain.append(chunk)
    return b"".join(plain)


def poly1305(key, msg):
    r = int.from_bytes(key[:16], "little") & 0x0FFFFFFC0FFFFFFC0FFFFFFC0FFFFFFF
    s = int.from_bytes(key[16:32], "little")
    p, acc = (1 << 130) - 5, 0
    for i in range(0, len(msg), 16):
        block = msg[i:i + 16] + b"\x01"
        acc = (acc + int.from_bytes(block, "little")) * r % p
    return ((acc + s) & ((1 << 128) - 1)).to_bytes(16, "little")


def open_by_the_page(key, sealed):
    """The same, by section 10's description of the construction (no libsodium)."""
    header = sealed[:HEADER_BYTES]
    k = hchacha20(key, header[:16])
    nonce = bytearray(struct.pack("<I", 1) + header[16:24])
    pos, plain = HEADER_BYTES, []
    while pos < len(sealed):
        piece = sealed[pos:pos + CHUNK + CHUNK_OVERHEAD]
        pos += len(piece)
        if len(piece) < CHUNK_OVERHEAD:
            raise NotFound("a chunk is cut short")
        mlen = len(piece) - CHUNK_OVERHEAD
        stream = chacha20_bytes(k, bytes(nonce), 0, 128 + mlen)
        block = bytes([piece[0]]) + stream[65:128]  # enciphered T,0,...,0
        tag = piece[0] ^ stream[64]
        cipher = piece[1:1 + mlen]
        mac_input = block + cipher + bytes(mlen % 16) + struct.pack("<QQ", 0, 64 + mlen)
        assert (16 - 64 + mlen) % 16 == mlen % 16
        mac = poly1305(stream[:32], mac_input)
        if mac != piece[1 + mlen:]:
            raise NotFound("a chunk does not authenticate")
        if tag != (TAG_FINAL if pos == len(sealed) else TAG_MESSAGE):
            raise NotFound("a chunk has the wrong tag")
        plain.append(bytes(c ^ s for c, s in zip(cipher, stream[128:])))
        nonce[4:12] = bytes(a ^ b for a, b in zip(nonce[4:12], mac[:8]))
        counter = (int.from_bytes(nonce[0:4], "little") + 1) & 0xFFFFFFFF
        nonce[0:4] = counter.to_bytes(4, "little")
    return b"".join(plain)


# ---------------------------------------------------------------- the reader

def read_format2(width, height, samples, has_alpha, key_bytes, derive=master_key, opener=open_with_libsodium):
    """Sections 3 to 12: the hidden data, or NotFound."""
    if not 1 <= len(key_bytes) <= 256:
        raise Unusable("key bytes must be 1 to 256 bytes")
    y = parities_of(samples, has_alpha)
    n = len(y)
    if n < MIN_ELEMENTS:
        raise NotFound(f"the image is too small for format 2 ({n} elements, {MIN_ELEMENTS} needed)")
    if n > MAX_ELEMENTS:
        raise NotFound(f"the image has more than 2^30 elements ({n})")

    lane = salt_lane(width, height, n)
    salt = bits_to_bytes(syndrome([y[e] for e in lane], 128))
    master = derive(key_bytes, salt)

    in_lane = np.zeros(n, bool)
    in_lane[lane] = True
    a = np.flatnonzero(~in_lane).tolist()
    order, _ = keyed_order(subkey(master, 1), a)
    parities = y[np.asarray(order)].tolist()

    length = bits_to_bytes(syndrome(parities[:LENGTH_LANE], 32))
    p = int.from_bytes(bytes(x ^ m for x, m in zip(length, subkey(master, 2)[:4])), "little")
    if p < 64 or bucket(p) != p:
        raise NotFound("the length field is not a bucket")
    s = sealed_size(p)
    content = parities[LENGTH_LANE:]
    blocks = content_blocks(len(content), 8 * s)
    if blocks is None:
        raise NotFound("the length does not fit the content lane")
    bits = []
    for (p0, p1), (k0, k1) in blocks:
        if k1 > k0:
            bits += syndrome(content[p0:p1], k1 - k0)
    plaintext = opener(subkey(master, 3), bits_to_bytes(bits))

    if len(plaintext) != p or plaintext[0] != 0:
        raise NotFound("unknown method")
    d = int.from_bytes(plaintext[1:5], "little")
    if 5 + d > p or any(plaintext[5 + d:]):
        raise NotFound("bad data length or padding")
    return plaintext[5:5 + d]


def read_file(path, key_bytes, **kwargs):
    return read_format2(*read_png(path), key_bytes, **kwargs)


# ---------------------------------------------------------------- test vectors

def _vector_block(page):
    match = re.search(r"## 13\. Test vectors.*?```\n(.*?)```", page, re.S)
    if not match:
        raise SystemExit("no test vector block in the page")
    return match.group(1)


def _ints(text):
    return [int(x) for x in text.split()]


def check_vectors(page_path):
    """Reproduces every vector of the page; returns the number of mismatches."""
    page = open(page_path, encoding="utf-8").read()
    v = _vector_block(page)
    failures = 0

    def expect(name, got, want):
        nonlocal failures
        ok = got == want
        failures += not ok
        print(f"{'ok  ' if ok else 'FAIL'} {name}" + ("" if ok else f"\n     got  {got}\n     want {want}"))

    def field(pattern, text=v):
        m = re.search(pattern, text, re.M)
        if not m:
            raise SystemExit(f"vector not found in the page: {pattern}")
        return m.group(1).strip()

    def section(title):
        m = re.search(r"^## " + re.escape(title) + r".*?\n(.*?)(?=^## |\Z)", v, re.M | re.S)
        if not m:
            raise SystemExit(f"vector section not found in the page: {title}")
        return m.group(1)

    # Section 4's example.
    m = re.search(r"Example: `([^`]*)` becomes\s+`([^`]*)` \((\d+) code points\), bytes\s+`([0-9a-f]+)`", page)
    if not m:
        raise SystemExit("key rule example not found in the page")
    kb = key_bytes_from_text(m.group(1))
    expect("key rules example", (kb, len(kb.decode())), (bytes.fromhex(m.group(4)), int(m.group(3))))
    expect("key rules example text", kb.decode(), m.group(2))

    table = {int(w): _ints(cols) for w, cols in re.findall(r"^v=(\d+)\s+(.*)$", page, re.M)}
    expect("submatrix table as on the page", SUBMATRICES, table)

    key = bytes(range(32))
    ks = section("key stream")
    s = Stream(key)
    expect("key stream words", [f"{s.next_word():08x}" for _ in range(8)], field(r"^words: (.*)", ks).split())
    for bound in (10, 1000, 3000000000):
        s = Stream(key)
        want = _ints(field(r"^Uniform\(" + str(bound) + r"\) x 8: (.*)", ks))
        expect(f"Uniform({bound})", [s.uniform(bound) for _ in range(8)], want)
    s = Stream(key, 5)
    expect("stream 5 words", [f"{s.next_word():08x}" for _ in range(4)], field(r"^stream 5 words: (.*)", ks).split())

    order, _ = keyed_order(key, list(range(10)))
    expect("keyed order of 10 elements", order, _ints(field(r"^## keyed order of 10 elements.*\n(.*)")))

    ar = section("Argon2id")
    salt = bytes.fromhex(field(r"^salt:\s*(\S+)", ar))
    master = master_key(field(r'^key bytes:\s*"(.*)"', ar).encode(), salt)
    expect("Argon2id master", master.hex(), field(r"^master:\s*(\S+)", ar))
    for i in (1, 2, 3):
        expect(f"subkey {i}", subkey(master, i).hex(), field(rf"^subkey {i}:\s*(\S+)", ar))
    order_key = subkey(master, 1)

    sl = section("salt lane of a 128 x 64 grey image")
    lane = salt_lane(128, 64, 8192)
    expect("salt lane first 8", lane[:8], _ints(field(r"^first 8: (.*)", sl)))
    expect("salt lane last", lane[-1], int(field(r"^last: (.*)", sl)))
    rest = sorted(set(range(8192)) - set(lane))
    order, _ = keyed_order(order_key, rest)
    expect("keyed order 128 x 64 positions", len(order), int(field(r"(\d+) positions", sl)))
    expect("keyed order 128 x 64 first 8", order[:8], _ints(field(r"positions; first 8: (.*)", sl)))
    expect("keyed order 128 x 64 last", order[-1], int(re.findall(r"^last: (.*)", sl, re.M)[1]))

    big = section("keyed order of a 400 x 300 RGB image")
    n = 400 * 300 * 3
    lane = salt_lane(400, 300, n)
    rest = np.setdiff1d(np.arange(n), np.asarray(lane)).tolist()
    order, sizes = keyed_order(order_key, rest)
    expect("400 x 300 M and buckets", (len(rest), len(sizes)),
           tuple(int(x) for x in re.search(r"M = (\d+), (\d+) buckets", big).groups()))
    expect("400 x 300 bucket sizes", sizes, _ints(field(r"bucket sizes: (.*)", big)))
    expect("400 x 300 first 8", order[:8], _ints(field(r"^first 8: (.*)", big)))
    first1 = re.search(r"^position (\d+) \(first of bucket 1\): (\d+)", big, re.M)
    expect("400 x 300 first of bucket 1", (sizes[0], order[sizes[0]]), (int(first1[1]), int(first1[2])))
    expect("400 x 300 last", order[-1], int(field(r"^last: (.*)", big)))

    stc = section("STC syndrome")
    nk = re.search(r"n = (\d+), k = (\d+)", v)
    y = _ints(field(r"^y: (.*)", stc))
    expect("STC length", len(y), int(nk[1]))
    expect("STC syndrome", syndrome(y, int(nk[2])), _ints(field(r"^m: (.*)", stc)))

    for line in re.findall(r"^Bucket\(.*$", section("buckets"), re.M):
        length, want, sealed = (int(x) for x in re.match(r"Bucket\((\d+)\) = (\d+), sealed (\d+)", line).groups())
        expect(f"Bucket({length})", (bucket(length), sealed_size(bucket(length))), (want, sealed))

    sc = section("sealed content")
    cipher_key = bytes.fromhex(field(r"^## sealed content: cipher key ([0-9a-f]{2})")) * 32
    data = field(r'^## sealed content:.*data "(.*)"').encode()
    sealed = bytes.fromhex(field(r"^sealed:\s*(\S+)", sc))
    for name, opener in (("libsodium", open_with_libsodium), ("the page's construction", open_by_the_page)):
        try:
            plain = opener(cipher_key, sealed)
        except NotFound as e:
            plain = f"not found ({e})"
        want = b"\x00" + struct.pack("<I", len(data)) + data
        want += bytes(bucket(len(want)) - len(want))
        expect(f"sealed content opened with {name}", plain, want)
    return failures


# ---------------------------------------------------------------- command line

def main(argv=None):
    ap = argparse.ArgumentParser(description="Read the file hidden in a format-2 PNG image.")
    ap.add_argument("image", nargs="?")
    keys = ap.add_mutually_exclusive_group()
    keys.add_argument("--key-file", help="the key as typed (UTF-8 text); the key rules apply")
    keys.add_argument("--key-bytes-file", help="the key bytes, used as they are")
    ap.add_argument("--out", help="where to write the hidden file (default: standard output)")
    ap.add_argument("--check-vectors", metavar="PAGE", help="reproduce the test vectors of the format page")
    args = ap.parse_args(argv)

    if args.check_vectors:
        failures = check_vectors(args.check_vectors)
        print("all vectors reproduced" if not failures else f"{failures} vector(s) differ")
        return 1 if failures else 0
    if not args.image or not (args.key_file or args.key_bytes_file):
        ap.error("an image and --key-file or --key-bytes-file are needed")
    try:
        if args.key_file:
            try:
                with open(args.key_file, encoding="utf-8") as f:
                    key = key_bytes_from_text(f.read())
            except UnicodeDecodeError:
                raise Unusable(f"{args.key_file} is not UTF-8 text")
        else:
            key = open(args.key_bytes_file, "rb").read()
        data = read_file(args.image, key)
    except NotFound as e:
        print(f"not found ({e})" if "too small" in str(e) else "not found", file=sys.stderr)
        return 1
    except (Unusable, OSError) as e:
        print(f"read_format2: {e}", file=sys.stderr)
        return 2
    if args.out:
        with open(args.out, "wb") as f:
            f.write(data)
    else:
        sys.stdout.buffer.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
