#!/usr/bin/python3
"""The benchmark's own parts on synthetic cases whose answer is known: the
detectors' estimates, SPAM's directions, P_E, the ensemble, the baselines' changes,
the ideal simulator's payload, the tile cutter and the image files."""
import os
import tempfile
import unittest

import numpy as np
from scipy import ndimage

import covers
import detectors
import embedders
import images


def synthetic_cover(seed, shape=(384, 384)):
    """Smooth content plus sensor-like noise, rounded once: its LSB statistics are a
    natural image's."""
    rng = np.random.default_rng(seed)
    field = ndimage.gaussian_filter(rng.normal(size=shape), 6)
    field = field / field.std() * 30 + 128 + rng.normal(0, 2.0, shape)
    return np.clip(np.round(field), 0, 255).astype(np.uint8)


def replace_fraction(cover, fraction, seed):
    stego, _ = embedders.LsbReplacement().embed(cover, fraction, np.random.default_rng(seed), None)
    return stego


class StructuralEstimates(unittest.TestCase):
    """A replaced fraction p reads as about p; +-1 changes read as about 0."""

    def test_replaced_fraction_is_estimated(self):
        cover = synthetic_cover(1)
        colour = np.stack([synthetic_cover(s) for s in (2, 3, 4)], axis=-1)
        for name, estimate in detectors.STRUCTURAL.items():
            for image, kind in ((cover, "grey"), (colour, "colour")):
                for p in (0.0, 0.1, 0.3, 0.6):
                    with self.subTest(detector=name, kind=kind, p=p):
                        self.assertAlmostEqual(estimate(replace_fraction(image, p, 7)), p, delta=0.05)

    def test_plus_minus_one_is_not_mistaken_for_replacement(self):
        cover = synthetic_cover(5)
        stego, _ = embedders.PlusMinusOne().embed(cover, 0.6, np.random.default_rng(8), None)
        for name, estimate in detectors.STRUCTURAL.items():
            with self.subTest(detector=name):
                self.assertLess(abs(estimate(stego)), 0.05)


class Spam(unittest.TestCase):
    K = 2 * detectors.SPAM_T + 1

    def index(self, a, b, c):
        t = detectors.SPAM_T
        return ((a + t) * self.K + (b + t)) * self.K + (c + t)

    def test_flat_image_has_only_zero_transitions(self):
        features = detectors.spam(np.full((16, 16), 90, np.uint8))
        self.assertEqual(features.size, detectors.SPAM_FEATURES)
        expected = np.zeros(detectors.SPAM_FEATURES)
        expected[self.index(0, 0, 0)] = expected[343 + self.index(0, 0, 0)] = 1
        np.testing.assert_array_equal(features, expected)

    def test_each_direction_counts_once(self):
        # A horizontal ramp: -1 to the right, +1 to the left, 0 up and down; on the
        # diagonals -1 going right, +1 going left.
        ramp = np.tile(np.arange(20, dtype=np.uint8), (20, 1))
        straight, diagonal = detectors.spam(ramp)[:343], detectors.spam(ramp)[343:]
        self.assertAlmostEqual(straight[self.index(-1, -1, -1)], 0.25)
        self.assertAlmostEqual(straight[self.index(1, 1, 1)], 0.25)
        self.assertAlmostEqual(straight[self.index(0, 0, 0)], 0.5)
        self.assertAlmostEqual(diagonal[self.index(-1, -1, -1)], 0.5)
        self.assertAlmostEqual(diagonal[self.index(1, 1, 1)], 0.5)

    def test_large_differences_are_truncated(self):
        # Columns 0, 200, 0, ...: across them the differences alternate -T, +T.
        stripes = np.tile(np.array([0, 200], np.uint8), (12, 6))
        straight = detectors.spam(stripes)[:343]
        t = detectors.SPAM_T
        self.assertAlmostEqual(straight[self.index(-t, t, -t)], 0.5)
        self.assertAlmostEqual(straight[self.index(t, -t, t)], 0.5)
        self.assertAlmostEqual(straight[self.index(0, 0, 0)], 0.5)


class DetectionError(unittest.TestCase):
    def test_error_at_the_best_threshold(self):
        cases = [  # cover scores, stego scores, P_E
            ([0, 1, 2], [3, 4, 5], 0.0),
            ([1, 2, 3], [1, 2, 3], 0.5),
            ([0, 1, 2, 3], [2.5, 4, 5, 6], 0.125),
            ([5, 6, 7], [0, 1, 2], 0.5),   # stegos below covers: no threshold helps
        ]
        for cover, stego, pe in cases:
            with self.subTest(cover=cover, stego=stego):
                t = detectors.best_threshold(cover, stego)
                self.assertAlmostEqual(detectors.error_at(cover, stego, t), pe)

    def test_splits_never_cut_a_photo(self):
        photos = np.array(["a"] * 3 + ["b"] * 5 + ["c"] * 2 + ["d"] * 4)
        for train in detectors.photo_splits(photos, 6, seed=3):
            for name in np.unique(photos):
                self.assertEqual(len(set(train[photos == name])), 1)
            self.assertEqual(len(np.unique(photos[train])), 2)


class FisherEnsemble(unittest.TestCase):
    def features(self, shift, seed):
        rng = np.random.default_rng(seed)
        cover = rng.normal(size=(150, 60))
        stego = cover + rng.normal(scale=0.3, size=cover.shape)
        stego[:, :5] += shift
        return cover, stego

    def test_separates_a_shift_and_not_noise(self):
        for shift, low, high in ((2.0, 0.0, 0.1), (0.0, 0.35, 0.65)):
            with self.subTest(shift=shift):
                cover, stego = self.features(shift, 1)
                ensemble = detectors.Ensemble(learners=21, seed=2).fit(cover[:100], stego[:100])
                error = detectors.error_at(ensemble.votes(cover[100:]), ensemble.votes(stego[100:]), 0.5)
                self.assertGreaterEqual(error, low)
                self.assertLessEqual(error, high)


class Baselines(unittest.TestCase):
    cover = np.concatenate([synthetic_cover(9, (64, 64)).ravel(),
                            np.zeros(192, np.uint8), np.full(192, 255, np.uint8)]).reshape(-1, 64)

    def test_changes(self):
        rng = np.random.default_rng(4)
        for embedder in (embedders.LsbReplacement(), embedders.PlusMinusOne()):
            with self.subTest(embedder=embedder.name):
                stego, bits = embedder.embed(self.cover, 0.4, rng, None)
                diff = stego.astype(int) - self.cover
                self.assertEqual(bits["data_bits"], round(0.4 * self.cover.size))
                self.assertTrue(set(np.unique(diff)) <= {-1, 0, 1})
                self.assertAlmostEqual(np.count_nonzero(diff) / self.cover.size, 0.2, delta=0.02)
                if isinstance(embedder, embedders.LsbReplacement):
                    # Replacement never adds 1 to an odd value nor takes 1 from an even one.
                    self.assertFalse(((diff == 1) & (self.cover % 2 == 1)).any())
                    self.assertFalse(((diff == -1) & (self.cover % 2 == 0)).any())
                else:
                    self.assertTrue((diff[self.cover == 0] >= 0).all())
                    self.assertTrue((diff[self.cover == 255] <= 0).all())
                    moved = diff[(self.cover > 0) & (self.cover < 255) & (diff != 0)]
                    self.assertAlmostEqual(np.mean(moved == 1), 0.5, delta=0.05)

    def test_ideal_probabilities_carry_the_payload(self):
        costs = embedders.reference_costs(synthetic_cover(3, (96, 96)))
        costs[:8] = np.inf
        for payload in (0.001, 0.014, 0.1, 0.4, 0.9):
            with self.subTest(payload=payload):
                bits = payload * costs.size
                p = embedders.change_probabilities(costs, bits)
                q = p[np.isfinite(costs)]
                entropy = -(q * np.log2(q) + (1 - q) * np.log2(1 - q)).sum()
                self.assertAlmostEqual(entropy / bits, 1.0, delta=2e-3)
                self.assertTrue((p[:8] == 0).all())
                order = np.argsort(costs[8:].ravel())
                self.assertTrue((np.diff(p[8:].ravel()[order]) <= 1e-12).all())

    def test_reference_costs_are_low_in_texture(self):
        image = np.full((64, 64), 120, np.uint8)
        image[:, 32:] = synthetic_cover(2, (64, 32))
        costs = embedders.reference_costs(image)
        self.assertGreater(costs[:, :10].min(), 10 * costs[:, -10:].max())
        colour = embedders.reference_costs(np.stack([image] * 3, axis=-1))
        np.testing.assert_allclose(colour[:, :, 1], costs)


FAKE_TOOL = """#!/usr/bin/python3
# penombra-tool's interface, with one parity flip per 4 message bits and the message
# padded to 512-bit buckets above 1,000 bits of overhead; refuses past 0.5 bits a
# sample. Plain Python: it starts fast.
import json, os, struct, sys
args = dict(zip(sys.argv[2::2], sys.argv[3::2]))
data = open(args["--cover"], "rb").read()
magic, width, height = data.split(maxsplit=3)[:3]
count = int(width) * int(height) * (3 if magic == b"P6" else 1)
samples = data[len(data) - count:]
if sys.argv[1] == "costs":
    open(args["--out"], "wb").write(struct.pack("<%dd" % count, *range(count)))
    sys.exit(0)
assert sys.argv[1] == "hide" and sys.argv[-1] == "--bench-kdf", sys.argv
bits = (os.path.getsize(args["--data"]) * 8 + 1000 + 511) // 512 * 512
if bits > count // 2:
    sys.exit("too much data")
stego = bytes(b ^ 1 for b in samples[: bits // 4]) + samples[bits // 4:]
open(args["--out"], "wb").write(data[: len(data) - len(samples)] + stego)
print(json.dumps({"elements": count, "message_bits": bits, "changes": bits // 4}))
"""


class Format2ThroughItsTool(unittest.TestCase):
    """The format-2 rows run penombra-tool as its interface says; a stand-in tool
    shows the data is sized to the payload and the costs are read in element order."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.tool = os.path.join(self.dir.name, "penombra-tool")
        with open(self.tool, "w") as f:
            f.write(FAKE_TOOL)
        os.chmod(self.tool, 0o755)

    def tearDown(self):
        self.dir.cleanup()

    def test_data_sized_to_the_payload(self):
        cover = synthetic_cover(1, (64, 128))
        embedder = embedders.Format2(self.tool)
        for payload in (0.1, 0.4):
            with self.subTest(payload=payload):
                embedder.calibrate(cover, payload, np.random.default_rng(0), self.dir.name)
                stego, bits = embedder.embed(cover, payload, np.random.default_rng(1), self.dir.name)
                # The nearest bucket to the payload, never past the tool's limit.
                buckets = np.arange(1024, cover.size // 2 + 1, 512)
                nearest = buckets[np.argmin(abs(buckets - payload * cover.size))]
                self.assertEqual(bits["carried_bits"], nearest)
                self.assertEqual(np.count_nonzero(stego != cover), nearest // 4)

    def test_costs_in_element_order_and_missing_tool(self):
        colour = np.stack([synthetic_cover(s, (8, 8)) for s in (1, 2, 3)], axis=-1)
        costs = embedders.PenombraCosts(self.tool)(colour, self.dir.name)
        self.assertEqual(costs[1, 2, 0], (1 * 8 + 2) * 3)
        missing = os.path.join(self.dir.name, "nothing")
        self.assertFalse(embedders.PenombraCosts(missing).available)
        np.testing.assert_array_equal(embedders.PenombraCosts(missing)(colour, self.dir.name),
                                      embedders.reference_costs(colour))
        with self.assertRaises(embedders.NotBuilt):
            embedders.Format2(missing)


class CoversAndFiles(unittest.TestCase):
    def test_flat_tiles_are_dropped(self):
        rng = np.random.default_rng(0)
        gradient = np.linspace(0, 60000, 512 * 512).reshape(512, 512)
        rgb16 = np.stack([gradient] * 3, axis=-1)
        noisy = rgb16 + rng.normal(0, 257 * 3, rgb16.shape)
        noisy[..., 0] += 2000   # colour, not grey
        clipped = noisy.copy()
        clipped[:128] = 65535
        cases = [(rgb16, 0, 0), (noisy, 4, 4), (clipped, 2, 2)]
        for image, grey_tiles, colour_tiles in cases:
            out = covers.cut(np.clip(image, 0, 65535))
            self.assertEqual((len(out["grey"][0]), len(out["colour"][0])), (grey_tiles, colour_tiles))

    def test_a_grey_photo_gives_no_colour_tiles(self):
        noise = np.random.default_rng(1).normal(30000, 257 * 3, (256, 256))
        out = covers.cut(np.stack([noise] * 3, axis=-1))
        self.assertEqual((len(out["grey"][0]), len(out["colour"][0])), (1, 0))

    def test_round_trips(self):
        grey = synthetic_cover(1, (5, 7))
        colour = np.stack([grey, grey[::-1], grey[:, ::-1]], axis=-1)
        with tempfile.TemporaryDirectory() as d:
            for image in (grey, colour):
                for write, read, ext in ((images.write_bmp, images.read_bmp, "bmp"),
                                         (images.write_pnm, images.read_pnm, "pnm")):
                    path = os.path.join(d, f"t.{ext}")
                    write(path, image)
                    np.testing.assert_array_equal(read(path), image)

    def test_sixteen_bit_netpbm(self):
        data = b"P6\n# comment\n2 1\n65535\n" + np.array([1, 2, 3, 65535, 256, 0], ">u2").tobytes()
        np.testing.assert_array_equal(images.decode_pnm(data), [[[1, 2, 3], [65535, 256, 0]]])


if __name__ == "__main__":
    unittest.main()
