#!/usr/bin/env python3
"""Turns the raw measurements of bench/run.sh into bench/results.md.

usage: summarise.py RAW_TSV META_TXT RESULTS_MD [TIMINGS_TSV]

RAW_TSV has one line per download: scenario, size label, size in bytes, peer,
run, status ("ok" or why it failed), wall s, user s, sys s, max RSS KiB, body
bytes the server sent, bytes it sent with headers (the stand-in: body bytes
again), requests. META_TXT has
key=value lines (date, machine, versions, runs, rate, and any number of note=).
TIMINGS_TSV has one line per nginx download: scenario, size label, peer, run,
ms from the start to the first range request, ms from the last reply's end to
the program's end, and pym_fetch's steps as step=ms,step=ms,...
"""
import statistics
import sys

MIB = 1 << 20
GIB = 1 << 30
PEER_ORDER = ["aria2c", "axel", "curl", "pym_fetch"]
PEER_FLAGS = {
    "aria2c": "-x16 -s16 -k1M",
    "axel": "-n 16",
    "curl": "one connection",
    "pym_fetch": "up to 24 connections",
}
PYM_CONNECTIONS = 24
ARIA_CONNECTIONS = 16
RSS_LIMIT_MIB = 24 * 5 + 32
OVER_FETCH_LIMIT = 1.01
# The faulty server's scenarios with targets: (wall time against aria2c's,
# over-fetch); the others are reported only.
FAULT_TARGETS = {
    "faulty-error-page": (1.0, 1.05),
    "faulty-conn-cap": (1.2, 1.10),
    "faulty-mixed-pool": (1.5, 1.10),
}
# Files below this many bytes are "small": their target is the wall time.
SMALL_BYTES = 64 * MIB
SMALL_WALL_LIMIT = 2.0    # × aria2c's
LARGE_WALL_LIMIT = 1.2    # unthrottled files of 256 MiB and more: × curl's
KILL_WALL_LIMIT = 1.2     # kill-resume: × aria2c's
# pym_fetch's steps (--timings), in the job's order, and the spans reported.
STEP_SPANS = [
    ("start → size known (host addresses and size probe)", "job_started", "size_known"),
    ("size known → connections chosen", "size_known", "connections_chosen"),
    ("connections chosen → first range started (partial file)", "connections_chosen", "first_range_started"),
    ("first range started → all bytes in", "first_range_started", "all_bytes_in"),
    ("all bytes in → finished (verify, place)", "all_bytes_in", "finished"),
    ("finished → thread joined", "finished", "thread_joined"),
]


def parse_rate(text):
    """nginx's size syntax: a number with an optional k or m (or g) suffix."""
    units = {"k": 1 << 10, "m": 1 << 20, "g": 1 << 30}
    text = text.strip().lower()
    if text and text[-1] in units:
        return float(text[:-1]) * units[text[-1]]
    return float(text)


def load_meta(path):
    meta, notes = {}, []
    with open(path, encoding="utf-8") as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            if key == "note":
                notes.append(value)
            elif key:
                meta[key] = value
    return meta, notes


def load_runs(path):
    """{(scenario, size label, bytes): {peer: [run, ...]}} in the order run."""
    cells = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 13:
                continue
            scenario, size, nbytes, peer, _run, status = fields[:6]
            wall, user, system, rss, body, _sent, reqs = fields[6:13]
            nbytes = int(nbytes)
            cells.setdefault((scenario, size, nbytes), {}).setdefault(peer, []).append({
                "status": status,
                "wall": float(wall),
                "cpu": float(user) + float(system),
                "rss": int(rss) / 1024.0,
                "over": int(body) / nbytes,
                "reqs": int(reqs),
            })
    return cells


def load_timings(path):
    """{(scenario, size label, peer): [(first ms, last ms, {step: ms}), ...]}"""
    out = {}
    if not path:
        return out
    try:
        f = open(path, encoding="utf-8")
    except OSError:
        return out
    with f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 6:
                continue
            scenario, size, peer, _run, first, last = fields[:6]
            steps = {}
            for item in (fields[6] if len(fields) > 6 else "").split(","):
                key, _, value = item.partition("=")
                if key and value:
                    steps[key] = float(value)
            out.setdefault((scenario, size, peer), []).append((float(first), float(last), steps))
    return out


def median_of(values):
    values = [v for v in values if v is not None and v >= 0]
    return statistics.median(values) if values else None


def ms(value):
    return "—" if value is None else f"{value:.1f}"


def summarise(runs, nbytes):
    """Medians of a peer's runs, or the reason it failed when any run did."""
    bad = [r["status"] for r in runs if r["status"] != "ok"]
    if bad:
        reasons = ", ".join(sorted(set(bad)))
        return {"failed": f"FAILED ({len(bad)}/{len(runs)}: {reasons})"}
    med = {k: statistics.median(r[k] for r in runs) for k in ("wall", "cpu", "rss", "over", "reqs")}
    med["cpu_gib"] = med["cpu"] / (nbytes / GIB)
    med["n"] = len(runs)
    return med


def ratio(cell, ref, key):
    if not cell or not ref or "failed" in cell or "failed" in ref or ref[key] <= 0:
        return "—"
    return f"{cell[key] / ref[key]:.2f}"


def verdict(ok):
    return "**PASS**" if ok else "**MISS**"


def wall_target(where, pym, ref, ref_name, limit, what="wall", digits=2):
    """The line of a wall-time target: pym_fetch's median over the reference peer's."""
    if ref is None or "failed" in ref:
        return f"- n/a {where}: no {ref_name} time to compare the wall time with"
    r = pym["wall"] / ref["wall"]
    return (f"- {verdict(r <= limit)} {where}: {what} {pym['wall']:.{digits}f} s = {r:.2f} × {ref_name}'s"
            f" {ref['wall']:.{digits}f} s (target ≤ {limit:g} ×)")


def main(raw_path, meta_path, out_path, timings_path=None):
    meta, notes = load_meta(meta_path)
    cells = load_runs(raw_path)
    timings = load_timings(timings_path)
    rate = parse_rate(meta.get("rate", "4m"))
    rate_label = meta.get("rate", "4m")
    ran = {peer for peers in cells.values() for peer in peers}

    lines = [
        "# Download benchmark: pym_fetch against aria2c, axel and curl",
        "",
        f"- Date: {meta.get('date', '?')}",
        f"- Machine: {meta.get('machine', '?')}",
        f"- Server: nginx {meta.get('nginx', '?')} on 127.0.0.1, sendfile, tcp_nopush, keepalive;"
        f" throttled = `limit_rate {rate_label}` per connection"
        + ("; faulty = the project's stand-in (pym_standin) failing some requests, see the notes"
           if any(k[0].startswith("faulty-") for k in cells) else ""),
        "- Peers: " + "; ".join(
            f"{p} {meta.get(p, '?')} ({PEER_FLAGS[p]})" for p in PEER_ORDER if p in ran),
        f"- Each cell is the median of {meta.get('runs', '?')} runs; the × columns divide by"
        " aria2c's median in the same scenario and size. CPU = user + sys; peak RSS from"
        " `/usr/bin/time`; over-fetch = body bytes the server sent during the run / file size;"
        " a peer's file is checked against the source's MD5 after every run.",
        "",
        "| scenario | size | peer | wall s | × aria2c | CPU s | × aria2c | CPU s/GiB"
        " | peak RSS MiB | × aria2c | over-fetch | × aria2c | requests |",
        "|---|---|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|",
    ]
    summary = {}
    for (scenario, size, nbytes), peers in cells.items():
        order = [p for p in PEER_ORDER if p in peers] + [p for p in peers if p not in PEER_ORDER]
        sums = {p: summarise(peers[p], nbytes) for p in order}
        summary[(scenario, size, nbytes)] = sums
        ref = sums.get("aria2c")
        for p in order:
            c = sums[p]
            if "failed" in c:
                lines.append(f"| {scenario} | {size} | {p} | {c['failed']} |" + " — |" * 9)
                continue
            cpu_gib = f"{c['cpu_gib']:.2f}" if scenario == "unthrottled" and nbytes >= SMALL_BYTES else "—"
            lines.append(
                f"| {scenario} | {size} | {p} | {c['wall']:.3f} | {ratio(c, ref, 'wall')}"
                f" | {c['cpu']:.2f} | {ratio(c, ref, 'cpu')} | {cpu_gib}"
                f" | {c['rss']:.1f} | {ratio(c, ref, 'rss')}"
                f" | {c['over']:.4f} | {ratio(c, ref, 'over')} | {c['reqs']:.0f} |")

    throttled = [(k, v) for k, v in summary.items() if k[0] == "throttled"]
    if throttled:
        lines += [
            "",
            f"## Throttled: against the ideal time (file size / (connections × {rate_label}/s))",
            "",
            "| size | ideal, 24 conn. s | pym_fetch s | pym_fetch / ideal"
            " | ideal, 16 conn. s | aria2c s | aria2c / ideal |",
            "|---|--:|--:|--:|--:|--:|--:|",
        ]
        for (_, size, nbytes), sums in throttled:
            row = [size]
            for peer, conns in (("pym_fetch", PYM_CONNECTIONS), ("aria2c", ARIA_CONNECTIONS)):
                ideal = nbytes / (conns * rate)
                c = sums.get(peer)
                if c is None:
                    row += [f"{ideal:.2f}", "not run", "—"]
                elif "failed" in c:
                    row += [f"{ideal:.2f}", c["failed"], "—"]
                else:
                    row += [f"{ideal:.2f}", f"{c['wall']:.2f}", f"{c['wall'] / ideal:.2f}"]
            lines.append("| " + " | ".join(row) + " |")

    if timings:
        lines += [
            "",
            "## Start and end of a download (nginx's log; medians, ms)",
            "",
            "From the program's start to the beginning of its first range request, and from"
            " the end of the last reply to the program's end (the file verified and in place)."
            " aria2c and curl ask for a 1 MiB file without a range (—).",
            "",
            "| scenario | size | peer | start → first range request | last byte → end |",
            "|---|---|---|--:|--:|",
        ]
        for (scenario, size, peer), runs in timings.items():
            lines.append(f"| {scenario} | {size} | {peer} | {ms(median_of(r[0] for r in runs))}"
                         f" | {ms(median_of(r[1] for r in runs))} |")
        pym_rows = [(k, v) for k, v in timings.items() if k[2] == "pym_fetch" and any(r[2] for r in v)]
        if pym_rows:
            lines += [
                "",
                "pym_fetch's own account of its steps (`--timings`; medians, ms):",
                "",
                "| scenario | size | " + " | ".join(span[0] for span in STEP_SPANS) + " |",
                "|---|---|" + "--:|" * len(STEP_SPANS),
            ]
            for (scenario, size, _), runs in pym_rows:
                cells_ms = []
                for _, a, b in STEP_SPANS:
                    cells_ms.append(ms(median_of(
                        r[2][b] - r[2][a] if a in r[2] and b in r[2] else None for r in runs)))
                lines.append(f"| {scenario} | {size} | " + " | ".join(cells_ms) + " |")

    lines += ["", "## Targets for pym_fetch", ""]
    for (scenario, size, nbytes), sums in summary.items():
        where = f"{scenario} {size}"
        pym, ref = sums.get("pym_fetch"), sums.get("aria2c")
        if pym is None:
            lines.append(f"- n/a {where}: pym_fetch was not run")
            continue
        if "failed" in pym:
            lines.append(f"- **MISS** {where}: pym_fetch {pym['failed']}")
            continue
        have_ref = ref is not None and "failed" not in ref
        if scenario == "kill-resume":
            lines.append(wall_target(where, pym, ref, "aria2c", KILL_WALL_LIMIT, "wall of the three runs"))
            if have_ref:
                again, ref_again = (pym["over"] - 1) * nbytes / MIB, (ref["over"] - 1) * nbytes / MIB
                lines.append(f"- {verdict(again <= ref_again)} {where}: fetched again {again:.0f} MiB against"
                             f" aria2c's {ref_again:.0f} MiB (target ≤ aria2c's); file right in every run")
            continue
        if scenario.startswith("faulty-"):
            target = FAULT_TARGETS.get(scenario)
            r = pym["wall"] / ref["wall"] if have_ref else None
            against = (f"{r:.2f} × aria2c's {ref['wall']:.2f} s" if have_ref
                       else f"aria2c {ref['failed']}" if ref is not None else "no aria2c run")
            if target is None:
                lines.append(f"- info {where}: wall {pym['wall']:.2f} s = {against};"
                             f" over-fetch {pym['over']:.4f}; file right in every run")
                continue
            if have_ref:
                lines.append(f"- {verdict(r <= target[0])} {where}: wall {pym['wall']:.2f} s = {against}"
                             f" (target ≤ {target[0]:.1f} ×)")
            else:
                lines.append(f"- n/a {where}: wall {pym['wall']:.2f} s, {against} to compare with")
            lines.append(f"- {verdict(pym['over'] <= target[1])} {where}: over-fetch {pym['over']:.4f}"
                         f" (target ≤ {target[1]:.2f}); file right in every run")
            continue
        if scenario == "throttled":
            lines.append(wall_target(where, pym, ref, "aria2c", 0.75))
            ideal = nbytes / (PYM_CONNECTIONS * rate)
            r = pym["wall"] / ideal
            lines.append(f"- {verdict(r <= 1.15)} {where}: wall {pym['wall']:.2f} s = {r:.2f} × the"
                         f" ideal {ideal:.2f} s for 24 × {rate_label}/s (target within 15 %, ≤ 1.15 ×)")
        elif nbytes < SMALL_BYTES:
            lines.append(wall_target(where, pym, ref, "aria2c", SMALL_WALL_LIMIT, digits=3))
        else:
            if nbytes == 256 * MIB:
                lines.append(wall_target(where, pym, sums.get("curl"), "curl", LARGE_WALL_LIMIT))
            if have_ref:
                lines.append(f"- {verdict(pym['cpu_gib'] <= ref['cpu_gib'])} {where}: CPU"
                             f" {pym['cpu_gib']:.2f} s/GiB against aria2c's {ref['cpu_gib']:.2f}"
                             " s/GiB (target ≤ aria2c's)")
            else:
                lines.append(f"- n/a {where}: no aria2c CPU time to compare with")
        lines.append(f"- {verdict(pym['rss'] <= RSS_LIMIT_MIB)} {where}: peak RSS {pym['rss']:.1f} MiB"
                     f" (target ≤ 24 × 5 + 32 = {RSS_LIMIT_MIB} MiB)")
        lines.append(f"- {verdict(pym['over'] <= OVER_FETCH_LIMIT)} {where}: over-fetch"
                     f" {pym['over']:.4f} (target ≤ {OVER_FETCH_LIMIT})")

    if throttled:
        notes.append("nginx's limit_rate allows a request rate × (whole seconds since it began + 1)"
                     " bytes, so each request starts with about one second's worth at full speed,"
                     " and a throttled run can come in under the ideal time.")
    if notes:
        lines += ["", "## Notes", ""] + [f"- {n}" for n in notes]
    text = "\n".join(lines) + "\n"
    with open(out_path, "w", encoding="utf-8") as f:
        f.write(text)
    sys.stdout.write(text)


if __name__ == "__main__":
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    main(*sys.argv[1:])
