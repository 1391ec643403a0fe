"""Writes the benchmark's results as a Markdown table (table.md), the README's short
version of it (summary.md) and a plot of P_E against the payload (pe.png)."""
import os

import numpy as np

KINDS = ("grey", "colour")
DETECTORS = ("SPA", "WS", "RS", "SPAM ensemble")


def _payload_label(payload, typical):
    return f"typical ({payload:g})" if payload == typical else f"{payload:g}"


def _cells(results, kind):
    return [c for c in results["cells"] if c["kind"] == kind]


def _columns(cells):
    return sorted({c["payload"] for c in cells})


def table(results):
    meta = results["meta"]
    lines = [
        "# Concealment: detection error P_E of each embedder",
        "",
        f"Run of {meta['date']} (revision {meta['revision']}) on {meta['machine']}: "
        f"{meta['seconds']} s. P_E is the mean over {meta['repetitions']} random splits of the "
        "photos into a training and a test half, ± its standard deviation; 0.5 is chance, "
        "0 is always caught. Payloads in bits per sample; *typical* is 10 KB in a "
        "2-megapixel photo.",
        "",
    ]
    for kind in KINDS:
        cells = _cells(results, kind)
        columns = _columns(cells)
        typical = meta["typical"][kind]
        lines += [f"## {kind.capitalize()} tiles: {meta['tiles'][kind]} tiles of 256 x 256 "
                  f"from {meta['photos'][kind]} photos", ""]
        header = ["Embedder", "Detector"] + [_payload_label(p, typical) for p in columns]
        lines += ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
        for name in meta["embedders"]:
            by_payload = {c["payload"]: c for c in cells if c["embedder"] == name}
            if name in meta["notes"]:
                why = meta["notes"][name].split(" (")[0]
                lines.append(f"| {name} | all | " + " | ".join([why] * len(columns)) + " |")
                continue
            for detector in DETECTORS:
                row = [name, detector]
                for p in columns:
                    cell = by_payload.get(p, {})
                    if "pe" in cell:
                        pe = cell["pe"][detector]
                        row.append(f"{pe['mean']:.2f} ± {pe['std']:.2f}")
                    else:
                        row.append(f"failed ({cell.get('failures', 0)} tiles)")
                lines.append("| " + " | ".join(row) + " |")
        lines += ["", f"What the {kind} hides carried: data bits per sample / every bit written "
                  "per sample / fraction of samples changed.", ""]
        header = ["Embedder"] + [_payload_label(p, typical) for p in columns]
        lines += ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
        for name in meta["embedders"]:
            by_payload = {c["payload"]: c for c in cells if c["embedder"] == name}
            if not by_payload:
                continue
            row = [name]
            for p in columns:
                cell = by_payload[p]
                text = (f"{cell['data_bps']:.3f} / {cell['carried_bps']:.3f} / {cell['changed']:.3f}"
                        if "changed" in cell else "—")
                if cell["failures"]:
                    text += f" ({cell['failures']} refused)"
                row.append(text)
            lines.append("| " + " | ".join(row) + " |")
        lines.append("")
    lines += goals(results)
    for name, note in meta["notes"].items():
        lines.append(f"- {name}: {note}.")
    for remark in meta.get("remarks", []):
        lines.append(f"- {remark}")
    return "\n".join(lines).rstrip() + "\n"


FORMAT2, IDEAL = "format 2 (penombra-tool)", "ideal binary, format 2 costs"
# Format 2's goals: the least P_E of the SPAM ensemble at these payloads.
SPAM_GOALS = {0.1: 0.45, 0.2: 0.40, 0.4: 0.33}


def goals(results):
    """Format 2's rows against its goals, one line each, or nothing without them."""
    meta = results["meta"]
    rows = {(c["kind"], c["embedder"], c["payload"]): c["pe"] for c in results["cells"] if "pe" in c}
    if not any(name == FORMAT2 for _, name, _ in rows):
        return []
    lines = ["## Format 2 against its goals", "",
             "| Goal | Measured (worst cell) | Met |", "|---|---|---|"]

    def line(goal, value, where, met):
        lines.append(f"| {goal} | {value:.2f} ({where}) | {'yes' if met else 'no'} |")

    structural = [(pe[d]["mean"], f"{d}, {k}, {p:g}") for (k, n, p), pe in rows.items()
                  if n == FORMAT2 for d in ("SPA", "WS", "RS")]
    worst = min(structural)
    line("SPA, WS, RS up to 0.4 bits per sample: P_E ≥ 0.45", worst[0], worst[1], worst[0] >= 0.45)
    for payload, goal in SPAM_GOALS.items():
        cells = [(rows[(k, FORMAT2, payload)]["SPAM ensemble"]["mean"], k) for k in KINDS
                 if (k, FORMAT2, payload) in rows]
        if cells:
            worst = min(cells)
            line(f"SPAM ensemble at {payload:g}: P_E ≥ {goal:.2f}", worst[0], worst[1], worst[0] >= goal)
    # Against the detector that sees both (the structural ones read chance for both),
    # split by split: both rows were trained and tested on the same halves.
    gaps = []
    for (k, n, p), pe in rows.items():
        if n == FORMAT2 and (k, IDEAL, p) in rows:
            diff = (np.array(rows[(k, IDEAL, p)]["SPAM ensemble"]["all"])
                    - np.array(pe["SPAM ensemble"]["all"]))
            gaps.append((diff.mean(), f"{k}, {p:g}; ± {diff.std():.2f} over the splits"))
    if gaps:
        worst = max(gaps)
        line("the real coder within 0.02 of its ideal simulator: the SPAM ensemble's P_E, "
             "ideal's minus format 2's", worst[0], worst[1], worst[0] <= 0.02)
    typical = [(abs(pe[d]["mean"] - 0.5), f"{d}, {k}") for (k, n, p), pe in rows.items()
               if n == FORMAT2 and p == meta["typical"][k] for d in DETECTORS]
    if typical:
        worst = max(typical)
        line("typical payload: P_E within 0.03 of 0.5 (distance from 0.5)", worst[0], worst[1],
             worst[0] <= 0.03)
    return lines + [""]


def summary(results, payloads=(0.1, 0.4)):
    """The README's short table: per kind of tile, P_E of SPA and of the SPAM ensemble
    at the typical payload and a few others."""
    meta = results["meta"]
    header = ["Embedder"]
    for kind in KINDS:
        for p in (meta["typical"][kind],) + payloads:
            label = "typical" if p == meta["typical"][kind] else f"{p:g}"
            header.append(f"{kind}, {label}")
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    for name in meta["embedders"]:
        row = [name]
        for kind in KINDS:
            cells = {c["payload"]: c for c in _cells(results, kind) if c["embedder"] == name}
            for p in (meta["typical"][kind],) + payloads:
                pe = cells.get(p, {}).get("pe")
                row.append(f"{pe['SPA']['mean']:.2f} / {pe['SPAM ensemble']['mean']:.2f}"
                           if pe else meta["notes"].get(name, "failed").split(" (")[0])
        lines.append("| " + " | ".join(row) + " |")
    return "\n".join(lines) + "\n"


def plot(results, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.ticker import FixedFormatter, FixedLocator, NullLocator

    meta = results["meta"]
    fig, axes = plt.subplots(2, len(DETECTORS), figsize=(4 * len(DETECTORS), 7.5), sharey=True)
    markers = "os^Dvx*"
    for r, kind in enumerate(KINDS):
        cells = _cells(results, kind)
        for d, detector in enumerate(DETECTORS):
            ax = axes[r][d]
            for m, name in enumerate(meta["embedders"]):
                points = sorted((c["payload"], c["pe"][detector]) for c in cells
                                if c["embedder"] == name and "pe" in c)
                if not points:
                    continue
                x = [p for p, _ in points]
                # A row keeps its colour whether or not the rows before it ran.
                ax.errorbar(x, [pe["mean"] for _, pe in points], yerr=[pe["std"] for _, pe in points],
                            marker=markers[m % len(markers)], color=f"C{m}", capsize=3, label=name,
                            ls="--" if name.startswith("ideal") else "-")
            ax.axhline(0.5, color="grey", lw=0.8, ls=":")
            ax.set_xscale("log")
            ticks = _columns(cells)
            ax.xaxis.set_major_locator(FixedLocator(ticks))
            ax.xaxis.set_major_formatter(FixedFormatter([f"{t:g}" for t in ticks]))
            ax.xaxis.set_minor_locator(NullLocator())
            ax.tick_params(axis="x", labelrotation=45, labelsize=8)
            ax.set_ylim(-0.02, 0.6)
            ax.set_title(f"{detector}, {kind} tiles", fontsize=10)
            ax.grid(True, which="both", alpha=0.3)
            if r == 1:
                ax.set_xlabel("payload (bits per sample)")
            if d == 0:
                ax.set_ylabel("P_E (0.5 = chance)")
    handles, labels = axes[0][0].get_legend_handles_labels()
    fig.legend(handles, labels, loc="lower center", ncol=len(labels), fontsize=9)
    fig.suptitle(f"Detection error against payload ({meta['tiles']['grey']} grey and "
                 f"{meta['tiles']['colour']} colour tiles, {meta['repetitions']} splits by photo)")
    fig.tight_layout(rect=(0, 0.05, 1, 0.96))
    fig.savefig(path, dpi=90)
    plt.close(fig)


def write(results, out_dir):
    with open(os.path.join(out_dir, "table.md"), "w") as f:
        f.write(table(results))
    with open(os.path.join(out_dir, "summary.md"), "w") as f:
        f.write(summary(results))
    plot(results, os.path.join(out_dir, "pe.png"))
