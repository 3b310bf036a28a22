#!/usr/bin/env python3
"""The forwarding rows beside their yardsticks, from the JSON lines of one bench/mavbench.sh run.
usage: rows.py OUT_DIR   (reads brix-server*.jsonl and floor*.jsonl there)
CPU ratios are the median of per-repeat ratios: the two targets ran back to back in each repeat,
so a repeat's ratio sees one machine load."""
import json, statistics, sys
from pathlib import Path

ROUTER_RSS_MB = 3.9  # ../shared/mavbench/README.md, mavlink-router on this machine kind


def runs(path):
    groups = {}
    if path.exists():
        for line in path.read_text().splitlines():
            if line.strip():
                r = json.loads(line)
                groups.setdefault((r["rate"], r["fpd"]), []).append(r)
    return groups


def med(xs):
    xs = [x for x in xs if x is not None]
    return statistics.median(xs) if xs else None


def f(x, nd=1):
    return "-" if x is None else f"{x:.{nd}f}"


out = Path(sys.argv[1])
brix, floor = runs(out / "brix-server.jsonl"), runs(out / "floor.jsonl")
brix_poll, floor_poll = runs(out / "brix-server-rx-poll.jsonl"), runs(out / "floor-rx-poll.jsonl")

print("\nForwarding CPU, ms per 1,000 FC frames (stations spinning, --rx-poll); goal <= 1.0x the floor")
print("| frames/s | f/dg | brix-server | floor | ratio (median of repeats) | ratio per repeat |")
print("|---|---|---|---|---|---|")
for key in sorted(brix_poll):
    b = [r["relay"]["cpu_ms_per_1k_in"] for r in brix_poll[key]]
    fl = [r["relay"]["cpu_ms_per_1k_in"] for r in floor_poll.get(key, [])]
    ratios = [x / y for x, y in zip(b, fl) if x is not None and y]
    print(f"| {key[0]} | {key[1]} | {f(med(b), 2)} | {f(med(fl), 2)} | {f(med(ratios), 3)}x | "
          f"{' '.join(f(x, 2) for x in ratios)} |")

print("\nLoss and latency at the default rates (stations sleeping), medians; ms")
print("| frames/s | f/dg | loss % brix / floor | forward p50 brix / floor | forward p99 brix / floor | reverse p50 brix / floor |")
print("|---|---|---|---|---|---|")
for key in sorted(brix):
    def cell(groups, a, b, scale=1.0):
        v = med([r[a][b] for r in groups.get(key, [])])
        return None if v is None else v * scale
    rate, fpd = key
    loss = "-" if rate == 0 else f"{f(cell(brix, 'fwd', 'loss_pct'), 3)} / {f(cell(floor, 'fwd', 'loss_pct'), 3)}"
    p50 = "-" if rate == 0 else f"{f(cell(brix, 'fwd', 'p50_us', 1e-3), 2)} / {f(cell(floor, 'fwd', 'p50_us', 1e-3), 2)}"
    p99 = "-" if rate == 0 else f"{f(cell(brix, 'fwd', 'p99_us', 1e-3), 2)} / {f(cell(floor, 'fwd', 'p99_us', 1e-3), 2)}"
    rev = f"{f(cell(brix, 'rev', 'p50_us', 1e-3), 2)} / {f(cell(floor, 'rev', 'p50_us', 1e-3), 2)}"
    print(f"| {rate or 'idle'} | {fpd} | {loss} | {p50} | {p99} | {rev} |")

print("\nRSS while forwarding 1,000 frames/s, 1 frame per datagram (medians; whole process)")
print("| brix-server | floor relay | mavlink-router (README) | brix / router |")
print("|---|---|---|---|")
rss_b = med([r["relay"]["rss_kb"] for r in brix.get((1000, 1), [])])
rss_f = med([r["relay"]["rss_kb"] for r in floor.get((1000, 1), [])])
mb = lambda kb: None if kb is None else kb / 1024.0
ratio = None if rss_b is None else mb(rss_b) / ROUTER_RSS_MB
print(f"| {f(mb(rss_b))} MB | {f(mb(rss_f))} MB | {ROUTER_RSS_MB} MB | {f(ratio, 2)}x |")
