#!/usr/bin/python3
"""The concealment benchmark: how well each embedding format hides, measured by
steganalysis on real photographs.

    /usr/bin/python3 bench/concealment/bench.py [--build build] [--jobs 2]

Builds the cover tiles when they are missing (covers.py), hides in every tile with
every embedder at every payload, computes the structural estimates (SPA, WS, RS) and
SPAM features of covers and stegos, and measures each detector's P_E on held-out
photos: the photos are split in halves at random, the detector (a threshold, or the
Fisher ensemble) is trained on the tiles of one half and tested on the other, over
several repetitions. Writes results.json, table.md, summary.md and pe.png into --out."""
import os

# Parallel work is done by processes; a BLAS thread pool in each would only contend.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import argparse
import datetime
import json
import multiprocessing
import platform
import shutil
import subprocess
import sys
import tempfile
import time
import zlib

import numpy as np

import covers
import detectors
import embedders

KINDS = ("grey", "colour")
# The typical use: 10 KB in a 2-megapixel photo.
TYPICAL = {"grey": 0.04, "colour": 0.014}
PAYLOADS = (0.05, 0.1, 0.2, 0.4)
STRUCTURAL = list(detectors.STRUCTURAL)
DETECTORS = STRUCTURAL + ["SPAM ensemble"]

_state = {}


def payloads(kind):
    return (TYPICAL[kind],) + PAYLOADS


def features(image):
    """SPA, WS and RS estimates followed by the 686 SPAM features."""
    return np.concatenate([[f(image) for f in detectors.STRUCTURAL.values()],
                           detectors.spam(image)])


def _init(state):
    _state.update(state)
    _state["workdir"] = tempfile.mkdtemp(dir=state["tmp"])


def _tile_task(task):
    """Covers' and stegos' features of one tile, with what each hide really carried."""
    kind, index = task
    cover = _state["tiles"][kind][index]
    out = {"cover": features(cover), "stego": {}}
    for e, embedder in enumerate(_state["embedders"]):
        for p, payload in enumerate(payloads(kind)):
            # Seeded by the embedder's name: a row draws the same whichever rows run.
            rng = np.random.default_rng([_state["seed"], KINDS.index(kind), index,
                                         zlib.crc32(embedder.short.encode()), p])
            try:
                stego, bits = embedder.embed(cover, payload, rng, _state["workdir"])
            except embedders.EmbedFailed as failure:
                out["stego"][(e, p)] = str(failure)
                continue
            changed = np.count_nonzero(stego != cover) / cover.size
            out["stego"][(e, p)] = (features(stego), bits, changed)
    return kind, index, out


def _detect_task(task):
    """P_E of every detector for one embedder and payload, over the repetitions."""
    cover, stego, photos, repetitions, seed = task
    valid = ~np.isnan(stego[:, 0])
    errors = {d: [] for d in DETECTORS}
    d_sub = None   # chosen on the first training half, kept for the others
    for rep, train_photos in enumerate(detectors.photo_splits(photos, repetitions, seed)):
        train, test = train_photos & valid, ~train_photos & valid
        for d, name in enumerate(STRUCTURAL):
            threshold = detectors.best_threshold(cover[train, d], stego[train, d])
            errors[name].append(detectors.error_at(cover[test, d], stego[test, d], threshold))
        ensemble = detectors.Ensemble(d_sub=d_sub, seed=seed * 1000 + rep)
        ensemble.fit(cover[train, 3:], stego[train, 3:])
        d_sub = ensemble.d_sub
        errors["SPAM ensemble"].append(detectors.error_at(
            ensemble.votes(cover[test, 3:]), ensemble.votes(stego[test, 3:]), 0.5))
    return errors


def make_embedders(build, notes):
    """The embedders that can run, and the names of every row in the table's order
    (the formats first); a row that cannot run gets a note."""
    bin_dir = os.path.join(build, "bin")
    rows, order = [], []
    for make, program in ((embedders.Format1, "velta-cli"), (embedders.Format2, "penombra-tool")):
        order.append(make.name)
        try:
            rows.append(make(os.path.join(bin_dir, program)))
        except embedders.NotBuilt as missing:
            notes[make.name] = f"not built ({missing})"
    costs = embedders.PenombraCosts(os.path.join(bin_dir, "penombra-tool"))
    rows += [embedders.LsbReplacement(), embedders.PlusMinusOne(), embedders.IdealSimulator(costs)]
    return rows, order + [e.name for e in rows[-3:]]


def git_revision():
    try:
        return subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True,
                              text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def run(args):
    started = time.time()
    cover_dir = args.covers
    if not os.path.exists(os.path.join(cover_dir, "colour.npz")):
        subprocess.run([sys.executable, os.path.join(os.path.dirname(__file__), "covers.py"),
                        "--out", cover_dir], check=True)
    tiles, photos = {}, {}
    for kind in KINDS:
        tiles[kind], photos[kind] = covers.load(cover_dir, kind)
        if args.tiles:
            keep = np.random.default_rng(args.seed).permutation(len(tiles[kind]))[: args.tiles]
            keep.sort()
            tiles[kind], photos[kind] = tiles[kind][keep], photos[kind][keep]

    notes = {}
    rows, order = make_embedders(args.build, notes)
    tmp = tempfile.mkdtemp(prefix="concealment-")
    try:
        for embedder in [e for e in rows if isinstance(e, embedders.Format2)]:
            rng = np.random.default_rng(args.seed)
            try:
                for kind in KINDS:
                    for payload in payloads(kind):
                        embedder.calibrate(tiles[kind][0], payload, rng, tmp)
            except embedders.EmbedFailed as failure:
                notes[embedder.name] = f"refused every data size tried ({failure})"
                rows.remove(embedder)
        state = {"tiles": tiles, "embedders": rows, "seed": args.seed, "tmp": tmp}
        tasks = [(kind, i) for kind in KINDS for i in range(len(tiles[kind]))]
        results = {kind: [None] * len(tiles[kind]) for kind in KINDS}
        with multiprocessing.Pool(args.jobs, _init, (state,)) as pool:
            for done, (kind, index, out) in enumerate(pool.imap_unordered(_tile_task, tasks), 1):
                results[kind][index] = out
                if done % 25 == 0 or done == len(tasks):
                    print(f"hidden and measured: {done}/{len(tasks)} tiles "
                          f"({time.time() - started:.0f} s)", flush=True)
        embed_seconds = time.time() - started

        cells, detect_tasks = [], []
        for kind in KINDS:
            cover = np.array([r["cover"] for r in results[kind]])
            for e, embedder in enumerate(rows):
                for p, payload in enumerate(payloads(kind)):
                    stego = np.full_like(cover, np.nan)
                    bits, changes, failures = [], [], []
                    for i, r in enumerate(results[kind]):
                        outcome = r["stego"][(e, p)]
                        if isinstance(outcome, str):
                            failures.append(outcome)
                            continue
                        stego[i], bits_i, changed = outcome
                        bits.append(bits_i)
                        changes.append(changed)
                    samples = tiles[kind][0].size
                    cell = {"kind": kind, "embedder": embedder.name, "payload": payload,
                            "failures": len(failures), "failure_example": failures[:1],
                            "tiles": len(bits)}
                    if bits:
                        cell.update({
                            "data_bps": float(np.mean([b["data_bits"] for b in bits])) / samples,
                            "carried_bps": float(np.mean([b["carried_bits"] for b in bits])) / samples,
                            "changed": float(np.mean(changes))})
                    cells.append(cell)
                    if len(bits) >= 4:
                        detect_tasks.append((len(cells) - 1, (cover, stego, photos[kind],
                                                              args.repetitions, args.seed)))
                    if failures:
                        print(f"{kind} {embedder.name} {payload}: {len(failures)} hides failed, "
                              f"e.g. {failures[0]}", flush=True)
        with multiprocessing.Pool(args.jobs) as pool:
            for (c, _), errors in zip(detect_tasks,
                                      pool.map(_detect_task, [t for _, t in detect_tasks])):
                cells[c]["pe"] = {d: {"mean": float(np.mean(v)), "std": float(np.std(v)),
                                      "all": [round(x, 4) for x in v]} for d, v in errors.items()}
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    meta = {
        "date": datetime.date.today().isoformat(),
        "revision": git_revision(),
        "machine": f"{platform.machine()}, {os.cpu_count()} cores, {args.jobs} jobs",
        "seconds": round(time.time() - started),
        "embed_and_features_seconds": round(embed_seconds),
        "repetitions": args.repetitions,
        "tiles": {kind: int(len(tiles[kind])) for kind in KINDS},
        "photos": {kind: int(len(np.unique(photos[kind]))) for kind in KINDS},
        "typical": TYPICAL,
        "notes": notes,
        "remarks": args.note,
        "embedders": order,
    }
    return {"meta": meta, "cells": cells}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--build", default="build", help="build folder with bin/velta-cli")
    parser.add_argument("--covers", default="build/concealment/covers")
    parser.add_argument("--out", default=os.path.join(here, "results"))
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--repetitions", type=int, default=10)
    parser.add_argument("--tiles", type=int, default=0, help="at most this many tiles per kind")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--note", action="append", default=[],
                        help="a line to print under the table (e.g. where a program came from)")
    parser.add_argument("--report-only", action="store_true",
                        help="rewrite table.md and pe.png from the results.json in --out")
    args = parser.parse_args()
    import report
    os.makedirs(args.out, exist_ok=True)
    path = os.path.join(args.out, "results.json")
    if args.report_only:
        with open(path) as f:
            results = json.load(f)
    else:
        results = run(args)
        with open(path, "w") as f:
            json.dump(results, f, indent=1)
    report.write(results, args.out)
    print(open(os.path.join(args.out, "table.md")).read())


if __name__ == "__main__":
    main()
