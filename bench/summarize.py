#!/usr/bin/python3
"""Prints the benchmark summary from the raw results that bench/run.sh collects.

Input rows (tab-separated): item, round, server, metric, value.
Per work item: each contender's median over the measured rounds, and nimb/peer as the
median of the per-round ratios (a ratio is taken only in rounds where both ran).
"""
import statistics
import sys
from collections import defaultdict

# Tables of (peers, rows); a row is (item, metric, label, unit, number format, what is
# better). Every table compares nimb with its peers: the servers, or plain commands.
TABLES = (
    (("lighttpd", "nginx"), (
        ("a_pinned", "rps", "(a) 1 KiB keep-alive, pinned", "req/s", "{:.0f}", "higher"),
        ("a_unpinned", "rps", "(a) 1 KiB keep-alive, unpinned", "req/s", "{:.0f}", "higher"),
        ("b", "cpu_s_per_gib", "(b) big file, server CPU", "s/GiB", "{:.3f}", "lower"),
        ("b", "wall_s_per_gib", "(b) big file, wall time", "s/GiB", "{:.3f}", "lower"),
        ("d", "ms", "(d) listing of 10,000 files", "ms", "{:.1f}", "lower"),
    )),
    (("lighttpd",), (
        ("h_pinned", "rps_page", "(h) page /, pinned (nimb only)", "req/s", "{:.0f}", "higher"),
        ("h_pinned", "rps_asset", "(h) jquery.min.js, pinned", "req/s", "{:.0f}", "higher"),
        ("h_unpinned", "rps_page", "(h) page /, unpinned (nimb only)", "req/s", "{:.0f}", "higher"),
        ("h_unpinned", "rps_asset", "(h) jquery.min.js, unpinned", "req/s", "{:.0f}", "higher"),
    )),
    (("nginx", "apache"), (
        ("i", "ms", "(i) PROPFIND Depth 1, 10,000 entries, all", "ms", "{:.1f}", "lower"),
        ("i", "ttfb_ms", "(i) PROPFIND of all, first byte", "ms", "{:.2f}", "lower"),
        ("i_prop", "ms", "(i) PROPFIND of 3 named properties", "ms", "{:.1f}", "lower"),
        ("i_prop", "ttfb_ms", "(i) PROPFIND of 3 named, first byte", "ms", "{:.2f}", "lower"),
    )),
    (("nginx", "dd"), (
        ("e", "gb_s", "(e) upload, rate", "GB/s", "{:.3f}", "higher"),
        ("e", "wall_s", "(e) upload, wall time", "s", "{:.3f}", "lower"),
        ("e", "cpu_s_per_gib", "(e) upload, CPU (server; dd's own)", "s/GiB", "{:.3f}", "lower"),
        ("e", "rss_growth_mib", "(e) upload, nimb's peak RSS growth", "MiB", "{:.1f}", "lower"),
    )),
    (("nginx",), (
        ("j", "gb_s", "(j) WebDAV PUT, rate", "GB/s", "{:.3f}", "higher"),
        ("j", "wall_s", "(j) WebDAV PUT, wall time", "s", "{:.3f}", "lower"),
        ("j", "cpu_s_per_gib", "(j) WebDAV PUT, server CPU", "s/GiB", "{:.3f}", "lower"),
        ("j", "rss_growth_mib", "(j) WebDAV PUT, nimb's peak RSS growth", "MiB", "{:.1f}", "lower"),
    )),
    (("zip-1", "zip-0"), (
        ("f", "mb_s", "(f) folder zip, input rate", "MB/s", "{:.1f}", "higher"),
        ("f", "wall_s", "(f) folder zip, wall time", "s", "{:.3f}", "lower"),
        ("f", "cpu_s", "(f) folder zip, CPU", "s", "{:.3f}", "lower"),
        ("f", "ttfb_ms", "(f) folder zip, nimb's first byte", "ms", "{:.1f}", "lower"),
        ("f", "out_mb", "(f) folder zip, archive size", "MB", "{:.1f}", "lower"),
    )),
)

# The target of each work item, by the item's letter.
TARGETS = {
    "a": "nimb/lighttpd >= 1.0 and nimb/nginx >= 1.3",
    "b": "server CPU <= 0.31 s/GiB",
    "c": "growth < 32 MiB while a fresh client is served",
    "d": "nimb <= 45 ms per listing and nimb/nginx <= 1.0",
    "e": "nimb/nginx rate >= 0.9, server CPU <= nginx's, nimb's growth < 16 MiB in every round",
    "f": "nimb >= 150 MB/s of input, method 8 on every entry, first byte < 100 ms",
    "h": "none, recorded",
    "i": "nimb/nginx <= 1.0 per answer, nimb's first byte <= 5 ms",
    "j": "nimb/nginx rate >= 0.9 and nimb's growth < 16 MiB in every round",
}


def load(path):
    """Returns {(item, metric): {server: {round: value}}}."""
    data = defaultdict(lambda: defaultdict(dict))
    with open(path, encoding="utf-8") as rows:
        for line in rows:
            item, round_no, server, metric, value = line.rstrip("\n").split("\t")
            data[(item, metric)][server][int(round_no)] = float(value)
    return data


def median_ratio(ours, theirs):
    ratios = [ours[r] / theirs[r] for r in ours.keys() & theirs.keys() if theirs[r] > 0]
    return statistics.median(ratios) if ratios else None


def show(value, fmt):
    return "n/a" if value is None else fmt.format(value)


def print_table(data, peers, rows):
    contenders = ("nimb", *peers)
    header = ["work item", "unit", *contenders, *(f"nimb/{p}" for p in peers), "better"]
    lines = [header]
    for item, metric, label, unit, fmt, better in rows:
        runs = data.get((item, metric))
        if not runs:
            continue
        medians = [
            show(statistics.median(runs[s].values()) if runs.get(s) else None, fmt)
            for s in contenders
        ]
        ratios = [
            show(median_ratio(runs.get("nimb", {}), runs.get(p, {})), "{:.2f}") for p in peers
        ]
        lines.append([label, unit, *medians, *ratios, better])
    if len(lines) == 1:
        return
    widths = [max(len(row[i]) for row in lines) for i in range(len(header))]
    print()
    for row in lines:
        cells = [row[0].ljust(widths[0]), row[1].ljust(widths[1])]
        cells += [cell.rjust(width) for cell, width in zip(row[2:], widths[2:])]
        print("  ".join(cells))


def print_peaks(data):
    """The target on growth holds for every upload, so the largest one is shown too."""
    for item in ("e", "j"):
        growth = data.get((item, "rss_growth_mib"), {}).get("nimb")
        if growth:
            print(f"({item}) nimb's peak RSS growth per upload: largest "
                  f"{max(growth.values()):.1f} MiB over {len(growth)} rounds")


def print_targets(data):
    """The targets of the items that ran."""
    ran = {item[0] for item, _ in data}
    print("targets: " + "; ".join(f"({letter}) {target}"
                                  for letter, target in TARGETS.items() if letter in ran))


def print_idle(data):
    values = {metric: runs["nimb"][1] for (item, metric), runs in data.items() if item == "c"}
    if not values:
        return
    names = ("count", "held", "rss_growth_mib", "rss_before_mib", "rss_after_mib",
             "rss_after_close_mib", "fresh_status", "fresh_ms")
    if not all(name in values for name in names):
        print(f"(c) incomplete results: {values}")
        return
    print(
        "(c) nimb with {count:.0f} idle keep-alive connections: {held:.0f} held, "
        "RSS growth {rss_growth_mib:.1f} MiB ({rss_before_mib:.1f} -> {rss_after_mib:.1f} MiB, "
        "{rss_after_close_mib:.1f} MiB after closing them); "
        "fresh GET status {fresh_status:.0f} in {fresh_ms:.1f} ms".format(**values)
    )


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: summarize.py RESULTS.tsv ROUNDS")
    data = load(sys.argv[1])
    print(f"medians of {sys.argv[2]} measured rounds; ratios are medians of per-round ratios")
    for peers, rows in TABLES:
        print_table(data, peers, rows)
    print_peaks(data)
    print_idle(data)
    print_targets(data)


if __name__ == "__main__":
    main()
