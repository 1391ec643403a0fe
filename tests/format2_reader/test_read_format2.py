#!/usr/bin/python3
"""The format page is enough to read format 2: a reader written from the page
alone reads every golden file, answers "not found" where it must, and
reproduces the page's vectors.

Argon2id takes most of the time, so derivations are shared: the typed key and
the key bytes of an image meet the same salt and key bytes.
"""

import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

import numpy as np
from nacl import bindings as sodium

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import read_format2 as r  # noqa: E402

SOURCE = os.path.dirname(os.path.dirname(HERE))
PAGE = os.path.join(SOURCE, "docs", "format2.md")
DATA = os.path.join(SOURCE, "tests", "data", "format2")
READER = os.path.join(HERE, "read_format2.py")
GOLDEN = ["grey", "rgb", "rgba", "rgb16"]

_masters = {}


def derive(key_bytes, salt):
    if (key_bytes, salt) not in _masters:
        _masters[(key_bytes, salt)] = r.master_key(key_bytes, salt)
    return _masters[(key_bytes, salt)]


def golden(name, suffix):
    with open(os.path.join(DATA, name + suffix), "rb") as f:
        return f.read()


def run_reader(*args):
    return subprocess.run([sys.executable, READER, *args], capture_output=True, timeout=120)


def write_png(path, width, height, colour, depth, payload, interlace=0, extra=b""):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace)
    with open(path, "wb") as f:
        f.write(r.PNG_SIGNATURE + chunk(b"IHDR", ihdr) + extra
                + chunk(b"IDAT", zlib.compress(payload)) + chunk(b"IEND", b""))


class PageVectors(unittest.TestCase):
    def test_every_vector_of_the_page_is_reproduced(self):
        self.assertEqual(r.check_vectors(PAGE), 0)


class GoldenFiles(unittest.TestCase):
    def test_key_rules_turn_each_typed_key_into_its_key_bytes(self):
        for name in GOLDEN:
            with self.subTest(name):
                typed = golden(name, ".key").decode("utf-8")
                self.assertEqual(r.key_bytes_from_text(typed), golden(name, ".keybytes"))

    def test_each_image_gives_its_hidden_file(self):
        for name in GOLDEN:
            image = os.path.join(DATA, name + ".png")
            typed = r.key_bytes_from_text(golden(name, ".key").decode("utf-8"))
            cases = [("typed key", typed, r.open_with_libsodium),
                     ("key bytes", golden(name, ".keybytes"), r.open_with_libsodium),
                     ("secretstream by the page", golden(name, ".keybytes"), r.open_by_the_page)]
            for how, key, opener in cases:
                with self.subTest(name=name, how=how):
                    data = r.read_file(image, key, derive=derive, opener=opener)
                    self.assertEqual(data, golden(name, ".data"))

    def test_wrong_key_and_covers_are_not_found(self):
        # A wrong key once (each costs an Argon2id), every cover with its right key.
        key = golden("rgb", ".keybytes")
        cases = [("rgb.png", key[:-1] + bytes([key[-1] ^ 1]))]
        cases += [(name + "-cover.png", golden(name, ".keybytes")) for name in GOLDEN]
        for image, k in cases:
            with self.subTest(image):
                with self.assertRaises(r.NotFound):
                    r.read_file(os.path.join(DATA, image), k, derive=derive)


class Damage(unittest.TestCase):
    """One parity changed in a lane, or a row cut off, and the answer is "not found"."""

    def setUp(self):
        self.width, self.height, self.samples, self.alpha = r.read_png(os.path.join(DATA, "rgb.png"))
        self.key = golden("rgb", ".keybytes")
        self.data = golden("rgb", ".data")

    def lanes(self):
        y = r.parities_of(self.samples, self.alpha)
        lane = r.salt_lane(self.width, self.height, len(y))
        salt = r.bits_to_bytes(r.syndrome([y[e] for e in lane], 128))
        rest = np.setdiff1d(np.arange(len(y)), lane).tolist()
        order, _ = r.keyed_order(r.subkey(derive(self.key, salt), 1), rest)
        return lane, order[:r.LENGTH_LANE], order[r.LENGTH_LANE:]

    def test_a_changed_element_in_any_lane(self):
        salt, length, content = self.lanes()
        for lane, element in [("salt", salt[5]), ("length", length[700]), ("content", content[-1])]:
            with self.subTest(lane):
                samples = self.samples.copy().reshape(-1)
                samples[element] ^= 1  # RGB: element e is sample e
                with self.assertRaises(r.NotFound):
                    r.read_format2(self.width, self.height, samples.reshape(self.samples.shape),
                                   self.alpha, self.key, derive=derive)
        # The untouched image still reads: the changes, not the setup, made the answer.
        self.assertEqual(r.read_format2(self.width, self.height, self.samples, self.alpha, self.key,
                                        derive=derive), self.data)

    def test_an_image_cut_by_a_row(self):
        with self.assertRaises(r.NotFound):
            r.read_format2(self.width, self.height - 1, self.samples[:-1], self.alpha, self.key,
                           derive=derive)


class Sizes(unittest.TestCase):
    def test_too_few_elements(self):
        # 128 x 22 RGBA is 8448 samples of colour, but 100 transparent pixels
        # leave 8148 elements; 8191 x 1 grey is one short.
        rgba = np.full((22, 128, 4), 200, np.uint16)
        rgba.reshape(-1, 4)[:100, 3] = 0
        cases = [("transparent pixels", 128, 22, rgba, True),
                 ("one short", 8191, 1, np.zeros((1, 8191, 1), np.uint16), False)]
        for name, w, h, samples, alpha in cases:
            with self.subTest(name):
                with self.assertRaisesRegex(r.NotFound, "too small"):
                    r.read_format2(w, h, samples, alpha, b"0123456789abcdef", derive=derive)

    def test_content_blocks_split_positions_and_bits_evenly(self):
        # Over 2^20 positions: several blocks, each within its share, all bits taken once.
        n_c, k = 3 * r.BLOCK_MAX + 5, 8 * r.sealed_size(r.bucket(100000))
        blocks = r.content_blocks(n_c, k)
        self.assertEqual(len(blocks), 4)
        self.assertEqual([p for (p, _) in blocks][0][0], 0)
        self.assertEqual(sum(p1 - p0 for (p0, p1), _ in blocks), n_c)
        self.assertEqual(sum(k1 - k0 for _, (k0, k1) in blocks), k)
        self.assertTrue(all(p1 - p0 <= r.BLOCK_MAX for (p0, p1), _ in blocks))
        self.assertIsNone(r.content_blocks(1000, 1001))


class SealedContent(unittest.TestCase):
    """Several chunks (no golden file has more than one): both openers, tags checked."""

    def seal(self, key, plain, tags):
        state = sodium.crypto_secretstream_xchacha20poly1305_state()
        out = sodium.crypto_secretstream_xchacha20poly1305_init_push(state, key)
        for i, tag in enumerate(tags):
            piece = plain[i * r.CHUNK:(i + 1) * r.CHUNK]
            out += sodium.crypto_secretstream_xchacha20poly1305_push(state, piece, None, tag)
        return out

    def test_chunks_and_their_tags(self):
        key = bytes(range(32))
        plain = os.urandom(r.bucket(2 * r.CHUNK + 1000))
        self.assertEqual(len(self.seal(key, plain, [0, 0, 3])), r.sealed_size(len(plain)))
        cases = [("message, message, final", [0, 0, 3], True),
                 ("final too early", [0, 3, 3], False),
                 ("no final", [0, 0, 0], False)]
        for name, tags, good in cases:
            sealed = self.seal(key, plain, tags)
            for opener in (r.open_with_libsodium, r.open_by_the_page):
                with self.subTest(name=name, opener=opener.__name__):
                    if good:
                        self.assertEqual(opener(key, sealed), plain)
                    else:
                        with self.assertRaises(r.NotFound):
                            opener(key, sealed)
        damaged = bytearray(self.seal(key, plain, [0, 0, 3]))
        damaged[r.HEADER_BYTES + r.CHUNK + 20] ^= 1
        for opener in (r.open_with_libsodium, r.open_by_the_page):
            with self.subTest(name="damaged", opener=opener.__name__):
                with self.assertRaises(r.NotFound):
                    opener(key, bytes(damaged))


class CommandLine(unittest.TestCase):
    """The reader as a user runs it."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def test_hidden_files_written_and_not_found(self):
        out = self.path("hidden file ü.bin")
        p = run_reader(os.path.join(DATA, "rgb.png"), "--key-file", os.path.join(DATA, "rgb.key"), "--out", out)
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), golden("rgb", ".data"))

        # An empty hidden file is written as an empty file, to standard output here.
        p = run_reader(os.path.join(DATA, "rgb16.png"), "--key-bytes-file", os.path.join(DATA, "rgb16.keybytes"))
        self.assertEqual((p.returncode, p.stdout), (0, b""), p.stderr)

        out = self.path("nothing.bin")
        p = run_reader(os.path.join(DATA, "grey-cover.png"), "--key-file", os.path.join(DATA, "grey.key"),
                       "--out", out)
        self.assertEqual((p.returncode, p.stderr.decode().strip()), (1, "not found"))
        self.assertFalse(os.path.exists(out))

    def test_unusable_inputs_are_refused_clearly(self):
        grey_rows = b"".join(b"\x00" + bytes(128) for _ in range(64))
        rgb_rows = b"".join(b"\x00" + bytes(3 * 128) for _ in range(64))
        trns = struct.pack(">I", 6) + b"tRNS" + bytes(6)
        trns += struct.pack(">I", zlib.crc32(b"tRNS" + bytes(6)))
        pngs = [("palette.png", dict(colour=3, depth=8, payload=grey_rows), "palette"),
                ("grey4.png", dict(colour=0, depth=4, payload=grey_rows[:64 * 65]), "bit depth 4"),
                ("interlaced.png", dict(colour=0, depth=8, payload=grey_rows, interlace=1), "interlaced"),
                ("colour key.png", dict(colour=2, depth=8, payload=rgb_rows, extra=trns), "tRNS")]
        for name, kwargs, message in pngs:
            write_png(self.path(name), 128, 64, **kwargs)
        with open(self.path("cut.png"), "wb") as f:
            f.write(golden("grey", ".png")[:3000])
        with open(self.path("short.key"), "w", encoding="utf-8") as f:
            f.write("abc def ghi jkl mno\n")  # 15 code points once the spaces are gone
        grey, grey_key = os.path.join(DATA, "grey.png"), os.path.join(DATA, "grey.key")
        cases = [(self.path(name), grey_key, message) for name, _, message in pngs]
        cases += [(self.path("cut.png"), grey_key, "cut short"),
                  (grey_key, grey_key, "not a PNG"),
                  (self.path("missing.png"), grey_key, "cannot read"),
                  (grey, self.path("short.key"), "16 to 64")]
        for image, key, message in cases:
            with self.subTest(os.path.basename(image) + " " + os.path.basename(key)):
                p = run_reader(image, "--key-file", key)
                self.assertEqual(p.returncode, 2, p.stderr)
                self.assertIn(message, p.stderr.decode())


if __name__ == "__main__":
    unittest.main(verbosity=2)
