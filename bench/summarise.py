#!/usr/bin/env python3
"""Turns the raw measurements of bench/run.sh into bench/results.md.

usage: summarise.py RAW_TSV META_TXT RESULTS_MD

RAW_TSV has one line per download: scenario, size label, size in bytes, peer,
run, status ("ok" or why it failed), wall s, user s, sys s, max RSS KiB, body
bytes the server sent, bytes it sent with headers (the stand-in: body bytes
again), requests. META_TXT has
key=value lines (date, machine, versions, runs, rate, and any number of note=).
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
}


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


def main(raw_path, meta_path, out_path):
    meta, notes = load_meta(meta_path)
    cells = load_runs(raw_path)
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
            cpu_gib = f"{c['cpu_gib']:.2f}" if scenario == "unthrottled" else "—"
            lines.append(
                f"| {scenario} | {size} | {p} | {c['wall']:.2f} | {ratio(c, ref, 'wall')}"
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
            if have_ref:
                r = pym["wall"] / ref["wall"]
                lines.append(f"- {verdict(r <= 0.75)} {where}: wall {pym['wall']:.2f} s ="
                             f" {r:.2f} × aria2c's {ref['wall']:.2f} s (target ≤ 0.75 ×)")
            else:
                lines.append(f"- n/a {where}: no aria2c time to compare the wall time with")
            ideal = nbytes / (PYM_CONNECTIONS * rate)
            r = pym["wall"] / ideal
            lines.append(f"- {verdict(r <= 1.15)} {where}: wall {pym['wall']:.2f} s = {r:.2f} × the"
                         f" ideal {ideal:.2f} s for 24 × {rate_label}/s (target within 15 %, ≤ 1.15 ×)")
        else:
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
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
