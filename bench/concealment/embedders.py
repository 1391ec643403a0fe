"""The embedders the benchmark compares: format 1 through velta-cli and format 2
through penombra-tool, as a user's hide runs them, and three baselines simulated here
(plain LSB replacement, uncoded +-1, and the ideal binary embedding with format 2's
costs).

Each embedder's embed(cover, payload, rng, workdir) returns the stego tile and
{"data_bits": ..., "carried_bits": ...}: the bits of the user's data and every bit
written (data plus the format's own overheads). The payload is in bits per sample."""
import json
import os
import subprocess

import numpy as np
from scipy import ndimage

import images


class NotBuilt(Exception):
    """The program an embedder runs has not been built."""


class EmbedFailed(Exception):
    pass


def _direction(cover_values, rng):
    """+1 or -1 at random, inward at 0 and 255: a change that keeps the histogram's
    shape."""
    step = np.where(rng.random(cover_values.shape) < 0.5, -1, 1)
    step[cover_values == 0] = 1
    step[cover_values == 255] = -1
    return step


def _key(rng):
    letters = np.array(list("abcdefghijklmnopqrstuvwxyz0123456789"))
    return "".join(rng.choice(letters, 24))


class LsbReplacement:
    name = "LSB replacement"
    short = "lsb"

    def embed(self, cover, payload, rng, workdir):
        flat = cover.ravel().copy()
        count = int(round(payload * flat.size))
        chosen = rng.choice(flat.size, count, replace=False)
        flat[chosen] = (flat[chosen] & 0xFE) | rng.integers(0, 2, count, dtype=np.uint8)
        return flat.reshape(cover.shape), {"data_bits": count, "carried_bits": count}


class PlusMinusOne:
    name = "uncoded ±1"
    short = "pm1"

    def embed(self, cover, payload, rng, workdir):
        flat = cover.ravel().astype(np.int16)
        count = int(round(payload * flat.size))
        chosen = rng.choice(flat.size, count, replace=False)
        bits = rng.integers(0, 2, count)
        moved = chosen[(flat[chosen] & 1) != bits]
        flat[moved] += _direction(flat[moved], rng)
        return flat.astype(np.uint8).reshape(cover.shape), {"data_bits": count,
                                                            "carried_bits": count}


KB = np.array([[-1, 2, -1], [2, -4, 2], [-1, 2, -1]], np.float64)
COST_SIGMA = 1e-3


def reference_costs(cover):
    """A Python reference of format 2's cost of changing each sample: the 15 x 15 mean
    of 1 / (xi + sigma), xi the 3 x 3 mean of the absolute high-pass residual, edges
    mirrored (the edge sample repeated), per channel. Used only when penombra-tool,
    which owns the real costs, is not built."""
    planes = [cover] if cover.ndim == 2 else [cover[:, :, c] for c in range(cover.shape[2])]
    costs = []
    for plane in planes:
        residual = np.abs(ndimage.convolve(plane.astype(np.float64), KB, mode="reflect"))
        xi = ndimage.uniform_filter(residual, 3, mode="reflect")
        costs.append(ndimage.uniform_filter(1.0 / (xi + COST_SIGMA), 15, mode="reflect"))
    return costs[0] if cover.ndim == 2 else np.stack(costs, axis=-1)


def change_probabilities(costs, message_bits):
    """p_j = e^(-l rho_j) / (1 + e^(-l rho_j)), with l chosen so that the binary
    entropies add up to the message (within 0.01 %): Newton's method on log l, kept
    inside a bracket that bisection narrows when a step would leave it."""
    finite = np.isfinite(costs)
    rho = costs[finite]
    if message_bits >= rho.size:
        raise EmbedFailed(f"{message_bits} bits do not fit {rho.size} changeable samples")
    lo, hi = -np.inf, np.inf          # log l with too many bits, too few
    t = -np.log(np.median(rho))
    for _ in range(200):
        x = np.exp(t) * rho
        e = np.exp(-x)
        p = e / (1.0 + e)
        # In nats, H2(p) = x p + ln(1 + e^-x), and its derivative in log l is -x^2 p (1-p).
        bits = float(np.sum(x * p + np.log1p(e))) / np.log(2)
        if abs(bits - message_bits) <= 1e-4 * message_bits:
            break
        if bits > message_bits:
            lo = t
        else:
            hi = t
        slope = -float(np.sum(x * x * p * (1.0 - p))) / np.log(2)
        step = t - (bits - message_bits) / slope if slope < 0 else np.nan
        if lo < step < hi:
            t = step
        elif np.isfinite(lo) and np.isfinite(hi):
            t = 0.5 * (lo + hi)
        else:
            t = lo + 2.0 if np.isfinite(lo) else hi - 2.0
    out = np.zeros(costs.shape)
    out[finite] = p
    return out


class IdealSimulator:
    """The ideal binary embedding for given costs: each sample changes its parity with
    probability p_j, the direction drawn at random (inward at 0 and 255), as format 2's
    changes go where both directions cost the same. The real coder's loss is its
    distance from this row."""

    short = "ideal"

    def __init__(self, costs):
        self.costs = costs
        self.name = ("ideal binary, format 2 costs" if costs.available else
                     "ideal binary, reference costs (penombra-tool not built)")

    def embed(self, cover, payload, rng, workdir):
        message_bits = payload * cover.size
        p = change_probabilities(self.costs(cover, workdir), message_bits)
        flat = cover.ravel().astype(np.int16)
        moved = np.flatnonzero(rng.random(flat.size) < p.ravel())
        flat[moved] += _direction(flat[moved], rng)
        bits = int(round(message_bits))
        return flat.astype(np.uint8).reshape(cover.shape), {"data_bits": bits,
                                                            "carried_bits": bits}


def _run(command, what):
    result = subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                            timeout=600)
    if result.returncode != 0:
        raise EmbedFailed(f"{what} exited {result.returncode}: {result.stderr.strip()}")
    return result.stdout


class PenombraCosts:
    """format 2's costs, read from `penombra-tool costs`; the last tile's are kept, as
    every payload asks for them again."""

    def __init__(self, tool):
        self.tool = tool
        self.available = os.access(tool, os.X_OK)
        self.last = (None, None)

    def __call__(self, cover, workdir):
        key = (cover.shape, cover.tobytes())
        if self.last[0] != key:
            self.last = (key, self._costs(cover, workdir))
        return self.last[1]

    def _costs(self, cover, workdir):
        if not self.available:
            return reference_costs(cover)
        cover_path = os.path.join(workdir, "costs-cover.pnm")
        out_path = os.path.join(workdir, "costs.bin")
        images.write_pnm(cover_path, cover)
        _run([self.tool, "costs", "--cover", cover_path, "--out", out_path], "penombra-tool costs")
        costs = np.fromfile(out_path, "<f8")
        if costs.size != cover.size:
            raise EmbedFailed(f"penombra-tool costs gave {costs.size} costs for {cover.size} samples")
        return costs.reshape(cover.shape)


def _random_file(path, size, rng):
    with open(path, "wb") as f:
        f.write(rng.bytes(size))


class Format1:
    """Format 1 as a user hides with it: `velta-cli hide` on a BMP tile, a key file
    and a data file of random bytes."""

    name = "format 1 (velta-cli)"
    short = "format1"
    # The data travels in blocks of up to 20,480 bytes, each with a 4-byte header and
    # a 16-byte digest, closed by a 4-byte end block.
    BLOCK, BLOCK_OVERHEAD, END = 20480, 20, 4

    def __init__(self, program):
        self.program = program
        if not os.access(program, os.X_OK):
            raise NotBuilt(program)

    def data_bytes(self, samples, payload):
        """The data size whose blocks carry the payload's bits."""
        target = payload * samples / 8
        blocks = int(np.ceil(target / (self.BLOCK + self.BLOCK_OVERHEAD))) or 1
        return max(1, int(round(target)) - blocks * self.BLOCK_OVERHEAD - self.END)

    def carried_bytes(self, data):
        return data + int(np.ceil(data / self.BLOCK)) * self.BLOCK_OVERHEAD + self.END

    def embed(self, cover, payload, rng, workdir):
        cover_path, stego_path = (os.path.join(workdir, n) for n in ("cover.bmp", "stego.bmp"))
        data_path, key_path = (os.path.join(workdir, n) for n in ("data.bin", "key.txt"))
        images.write_bmp(cover_path, cover)
        size = self.data_bytes(cover.size, payload)
        _random_file(data_path, size, rng)
        with open(key_path, "w") as f:
            f.write(_key(rng) + "\n")
        _run([self.program, "hide", "--image", cover_path, "--data", data_path, "--out", stego_path,
              "--key-file", key_path, "--overwrite", "--quiet"], "velta-cli hide")
        return images.read_bmp(stego_path), {"data_bits": 8 * size,
                                             "carried_bits": 8 * self.carried_bytes(size)}


class Format2:
    """Format 2 through `penombra-tool hide --bench-kdf`. The data file is sized, once
    per tile shape and payload, so that every bit the coder carries (data, length,
    salt, tag, padding) comes as close to the payload as the size buckets allow."""

    name = "format 2 (penombra-tool)"
    short = "format2"

    def __init__(self, tool):
        self.tool = tool
        if not os.access(tool, os.X_OK):
            raise NotBuilt(tool)
        self.sizes = {}

    def _hide(self, cover, size, rng, workdir):
        cover_path, stego_path = (os.path.join(workdir, n) for n in ("cover.pnm", "stego.pnm"))
        data_path, key_path = (os.path.join(workdir, n) for n in ("data.bin", "key.txt"))
        images.write_pnm(cover_path, cover)
        _random_file(data_path, size, rng)
        with open(key_path, "w") as f:
            f.write(_key(rng) + "\n")
        out = _run([self.tool, "hide", "--cover", cover_path, "--data", data_path, "--out",
                    stego_path, "--key-file", key_path, "--bench-kdf"], "penombra-tool hide")
        report = json.loads(out)
        return images.read_pnm(stego_path), report

    def calibrate(self, cover, payload, rng, workdir):
        """The data size whose message bits come nearest the payload, found on one
        tile (the overheads depend on the sizes alone)."""
        target = payload * cover.size
        size, best, tried = max(1, int(target / 8) - 64), None, set()
        for _ in range(12):
            if size in tried or size < 1:
                break
            tried.add(size)
            try:
                bits = self._hide(cover, size, rng, workdir)[1]["message_bits"]
            except EmbedFailed:
                size = int(size * 0.9)
                continue
            if best is None or abs(bits - target) < abs(best[1] - target):
                best = (size, bits)
            size = max(1, size + int(round((target - bits) / 8)))
        if best is None:
            raise EmbedFailed(f"penombra-tool refused every size near {target:.0f} bits")
        self.sizes[(cover.shape, payload)] = best[0]

    def embed(self, cover, payload, rng, workdir):
        size = self.sizes[(cover.shape, payload)]
        stego, report = self._hide(cover, size, rng, workdir)
        if stego.shape != cover.shape:
            raise EmbedFailed(f"penombra-tool wrote a {stego.shape} image for a {cover.shape} cover")
        return stego, {"data_bits": 8 * size, "carried_bits": report["message_bits"]}
