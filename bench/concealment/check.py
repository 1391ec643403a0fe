#!/usr/bin/python3
"""A quick check that the concealment benchmark still measures what it should, on
tiles of the repository's own photographs (tests/data): SPA and WS must catch plain
replacement and format 1, and must not tell the +-1 embedders' stegos from covers.

    bench/concealment/check.py --bin build/bin

Format 2's program comes with the format-2 library; without it its line is skipped
with a note."""
import argparse
import os
import sys
import tempfile

import numpy as np

import covers
import detectors
import embedders
from images import decode_with_convert

HERE = os.path.dirname(os.path.abspath(__file__))
PHOTOS = [os.path.join(HERE, "..", "..", "tests", "data", name)
          for name in ("kodim03-colour.png", "kodim07-colour.png")]
ESTIMATORS = {"SPA": detectors.spa, "WS": detectors.weighted_stego}

# (embedder, payload in bits per sample, verdict). "caught": the estimate moves up
# by at least half the payload and a threshold separates stegos from covers;
# "clean": every stego's estimate stays within the covers' range.
EXPECTATIONS = [
    ("lsb", 0.2, "caught"),
    ("format1", 0.04, "caught"),
    ("pm1", 0.4, "clean"),
    ("ideal", 0.4, "clean"),
    ("format2", 0.4, "clean"),
]
# Programs that may be missing from a build without the check failing.
OPTIONAL = {"format2"}
# The covers' range, widened by this much: SPA and WS spread by about 0.05 over
# covers, and replacing a fraction p of the samples moves them by p.
MARGIN = 0.02


def cover_tiles():
    """Grey and colour 256 x 256 tiles of the test photographs, at full size."""
    tiles = {"grey": [], "colour": []}
    for path in PHOTOS:
        for kind, (cut, _) in covers.cut(decode_with_convert(path).astype(np.float64)).items():
            tiles[kind].extend(cut)
    return tiles


def make(short, bin_dir):
    tool = os.path.join(bin_dir, "penombra-tool")
    if short == "lsb":
        return embedders.LsbReplacement()
    if short == "pm1":
        return embedders.PlusMinusOne()
    if short == "ideal":
        return embedders.IdealSimulator(embedders.PenombraCosts(tool))
    if short == "format1":
        return embedders.Format1(os.path.join(bin_dir, "velta-cli"))
    if short == "format2":
        return embedders.Format2(tool)
    raise ValueError(short)


def judge(verdict, payload, cover_estimates, stego_estimates):
    """None when the estimates behave as the verdict says, or what is wrong."""
    shift = float(np.mean(stego_estimates - cover_estimates))
    if verdict == "caught":
        threshold = detectors.best_threshold(cover_estimates, stego_estimates)
        error = detectors.error_at(cover_estimates, stego_estimates, threshold)
        if shift < payload / 2 or error > 0.1:
            return f"not caught: mean shift {shift:+.3f}, P_E {error:.2f}"
        return None
    low, high = cover_estimates.min() - MARGIN, cover_estimates.max() + MARGIN
    outside = np.count_nonzero((stego_estimates < low) | (stego_estimates > high))
    if outside or abs(shift) > MARGIN:
        return (f"flagged: {outside} stegos outside the covers' range "
                f"[{low:.3f}, {high:.3f}], mean shift {shift:+.3f}")
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin", required=True, help="folder with velta-cli (and penombra-tool)")
    args = parser.parse_args()
    tiles = cover_tiles()
    failures = []
    with tempfile.TemporaryDirectory() as workdir:
        for short, payload, verdict in EXPECTATIONS:
            try:
                embedder = make(short, args.bin)
            except embedders.NotBuilt as missing:
                print(f"skipped {short}: not built ({missing})")
                if short not in OPTIONAL:
                    failures.append(f"{short}: not built ({missing})")
                continue
            for kind, kind_tiles in tiles.items():
                if hasattr(embedder, "calibrate"):
                    embedder.calibrate(kind_tiles[0], payload, np.random.default_rng(0), workdir)
                stegos = [embedder.embed(t, payload, np.random.default_rng(i), workdir)[0]
                          for i, t in enumerate(kind_tiles)]
                for name, estimate in ESTIMATORS.items():
                    c = np.array([estimate(t) for t in kind_tiles])
                    s = np.array([estimate(t) for t in stegos])
                    problem = judge(verdict, payload, c, s)
                    line = (f"{embedder.name} at {payload} bits per sample, {kind}, {name}: "
                            f"covers {c.min():+.3f}..{c.max():+.3f}, "
                            f"stegos {s.min():+.3f}..{s.max():+.3f}")
                    print(line + (f": {problem}" if problem else f": {verdict}, as expected"))
                    if problem:
                        failures.append(line + ": " + problem)
    if failures:
        print(f"\n{len(failures)} checks failed:\n" + "\n".join(failures), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
