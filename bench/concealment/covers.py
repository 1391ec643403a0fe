#!/usr/bin/python3
"""Builds the benchmark's cover tiles from the photographs of Debian's wallpaper
packages (mate-backgrounds, plasma-workspace-wallpapers): each photo is scaled down
2x (which removes the traces of its JPEG blocks), cut into 256 x 256 grey and colour
tiles, and the flat tiles are dropped. Each tile keeps the name of its photo, so that
folds never split a photo.

    bench/concealment/covers.py [--out DIR]     (default: build/concealment/covers)

Writes DIR/grey.npz and DIR/colour.npz (tiles, photo names, positions) and
DIR/covers.json (the photos used and how many tiles each gave)."""
import argparse
import json
import os
import sys

import numpy as np
from scipy import ndimage

from images import decode_with_convert

TILE = 256

# The photographs among the two packages' wallpapers (the others are drawings,
# renderings or gradients), each at the largest size packaged: the smaller sizes are
# the same photo and would leak across folds.
MATE = "/usr/share/backgrounds/mate/nature"
PLASMA = "/usr/share/wallpapers"
PHOTOS = {
    "Aqua": f"{MATE}/Aqua.jpg",
    "Blinds": f"{MATE}/Blinds.jpg",
    "Dune": f"{MATE}/Dune.jpg",
    "FreshFlower": f"{MATE}/FreshFlower.jpg",
    "Garden": f"{MATE}/Garden.jpg",
    "GreenMeadow": f"{MATE}/GreenMeadow.jpg",
    "LadyBird": f"{MATE}/LadyBird.jpg",
    "RainDrops": f"{MATE}/RainDrops.jpg",
    "Storm": f"{MATE}/Storm.jpg",
    "TwoWings": f"{MATE}/TwoWings.jpg",
    "Wood": f"{MATE}/Wood.jpg",
    "YellowFlower": f"{MATE}/YellowFlower.jpg",
    "BytheWater": f"{PLASMA}/BytheWater/contents/images/2560x1600.jpg",
    "ColdRipple": f"{PLASMA}/ColdRipple/contents/images/2560x1600.jpg",
    "ColorfulCups": f"{PLASMA}/ColorfulCups/contents/images/2560x1600.jpg",
    "DarkestHour": f"{PLASMA}/DarkestHour/contents/images/2560x1600.jpg",
    "EveningGlow": f"{PLASMA}/EveningGlow/contents/images/2560x1600.jpg",
    "FallenLeaf": f"{PLASMA}/FallenLeaf/contents/images/2560x1600.jpg",
    "Grey": f"{PLASMA}/Grey/contents/images/2560x1600.jpg",
    "Kite": f"{PLASMA}/Kite/contents/images/2560x1600.jpg",
    "OneStandsOut": f"{PLASMA}/OneStandsOut/contents/images/2560x1600.jpg",
    "Path": f"{PLASMA}/Path/contents/images/2560x1600.jpg",
    "summer_1am": f"{PLASMA}/summer_1am/contents/images/2560x1600.jpg",
}
PACKAGES = "mate-backgrounds plasma-workspace-wallpapers"

# A tile is flat, and dropped, when its samples vary from their neighbours no more
# than rounding alone makes them (a clear sky, a smooth gradient) or when clipped
# samples cover a tenth of it.
MIN_RESIDUAL = 0.5
MAX_CLIPPED = 0.1
KB = np.array([[-1, 2, -1], [2, -4, 2], [-1, 2, -1]], np.float64) / 4


def grey_and_colour(rgb16):
    """8-bit grey (Rec. 601 luma) and colour versions of a 16-bit RGB image, each
    rounded once."""
    colour = np.round(rgb16 / 257.0).astype(np.uint8)
    luma = rgb16 @ np.array([0.299, 0.587, 0.114])
    grey = np.clip(np.round(luma / 257.0), 0, 255).astype(np.uint8)
    return grey, colour


def residual(tile):
    """The mean absolute high-pass residual, per sample (8-bit scale)."""
    planes = [tile] if tile.ndim == 2 else [tile[:, :, c] for c in range(tile.shape[2])]
    return np.mean([np.abs(ndimage.convolve(p.astype(np.float64), KB, mode="mirror")).mean()
                    for p in planes])


def is_flat(tile):
    clipped = np.count_nonzero((tile == 0) | (tile == 255)) / tile.size
    return clipped > MAX_CLIPPED or residual(tile) < MIN_RESIDUAL


def tiles_of(image):
    """The non-overlapping 256 x 256 tiles of an image, centred, with their corners."""
    rows, cols = image.shape[0] // TILE, image.shape[1] // TILE
    top, left = (image.shape[0] - rows * TILE) // 2, (image.shape[1] - cols * TILE) // 2
    for r in range(rows):
        for c in range(cols):
            y, x = top + r * TILE, left + c * TILE
            yield (y, x), image[y:y + TILE, x:x + TILE]


def cut(rgb16):
    """Grey and colour tile sets of one photo: {kind: (tiles, positions)}, flat tiles
    dropped (a position may keep its grey tile and lose its colour one). A grey photo
    gives no colour tiles."""
    out = {}
    for kind, image in zip(("grey", "colour"), grey_and_colour(rgb16)):
        grey_photo = kind == "colour" and (image == image[:, :, :1]).all()
        kept = [(pos, t) for pos, t in tiles_of(image) if not grey_photo and not is_flat(t)]
        out[kind] = ([t for _, t in kept], [pos for pos, _ in kept])
    return out


def save(out_dir, sets, meta):
    os.makedirs(out_dir, exist_ok=True)
    for kind, (tiles, photos, positions) in sets.items():
        np.savez(os.path.join(out_dir, f"{kind}.npz"), tiles=np.array(tiles, np.uint8),
                 photos=np.array(photos), positions=np.array(positions, np.int32))
    with open(os.path.join(out_dir, "covers.json"), "w") as f:
        json.dump(meta, f, indent=1)


def load(out_dir, kind):
    """(tiles, photo names) of a cover set."""
    with np.load(os.path.join(out_dir, f"{kind}.npz")) as z:
        return z["tiles"], z["photos"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", default="build/concealment/covers")
    args = parser.parse_args()
    missing = [name for name, path in PHOTOS.items() if not os.path.exists(path)]
    if missing:
        sys.exit(f"covers: missing photos ({', '.join(missing)}): "
                 f"install {PACKAGES} (bash scripts/deps --bench)")
    sets = {kind: ([], [], []) for kind in ("grey", "colour")}
    meta = {"tile": TILE, "downscale": 2, "photos": {}}
    for name, path in PHOTOS.items():
        rgb16 = decode_with_convert(path, "-resize", "50%").astype(np.float64)
        counts = {}
        for kind, (tiles, positions) in cut(rgb16).items():
            sets[kind][0].extend(tiles)
            sets[kind][1].extend([name] * len(tiles))
            sets[kind][2].extend(positions)
            counts[kind] = len(tiles)
        meta["photos"][name] = {"source": path, "size": list(rgb16.shape[1::-1]), "tiles": counts}
        print(f"{name}: {rgb16.shape[1]}x{rgb16.shape[0]}, "
              f"{counts['grey']} grey and {counts['colour']} colour tiles", flush=True)
    save(args.out, sets, meta)
    print(f"{len(sets['grey'][0])} grey and {len(sets['colour'][0])} colour tiles "
          f"from {len(PHOTOS)} photos in {args.out}")


if __name__ == "__main__":
    main()
