#!/usr/bin/env python3
"""Follows one download of the main job's benchmark (bench/main_job_run.sh).

    main_job_sample.py PID FOLDER FILE SERVED_URL OUT.json [PROBE_CMD...]

Every 50 ms: the process's CPU time (utime + stime of /proc/PID/stat) and
peak and current resident memory (VmHWM, VmRSS), whether FOLDER/FILE.~P2S (the partial file)
or FOLDER/FILE exists, and the bytes the stand-in has sent (SERVED_URL);
about every second, when PROBE_CMD is given, the progress bar's value from
the probe's dump. The download runs from the partial file's first sight to
the file's arrival; the sampler goes on until the process ends, or (with a
probe) until the window leaves the download page, or 600 s. Writes the
samples and the download's summary to OUT.json.
"""
import json
import os
import subprocess
import sys
import time
import urllib.request

TICK = os.sysconf("SC_CLK_TCK")


def cpu_and_peak(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        cpu = (int(fields[11]) + int(fields[12])) / TICK
        peak = rss = 0
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    peak = int(line.split()[1])
                elif line.startswith("VmRSS:"):
                    rss = int(line.split()[1])
        return cpu, peak, rss
    except (OSError, IndexError, ValueError):
        return None, None, None


def served(url):
    try:
        with urllib.request.urlopen(url, timeout=2) as r:
            return int(r.read().decode().strip())
    except (OSError, ValueError):
        return None


def bar(probe):
    try:
        dump = json.loads(subprocess.run(probe + ["dump"], capture_output=True, text=True, timeout=10).stdout)
    except (subprocess.SubprocessError, ValueError):
        return None, None
    for w in dump.get("windows", []):
        if w.get("class") != "PYM":
            continue
        controls = {c.get("name"): c for c in w.get("controls", [])}
        page = "download" if controls.get("lay_download", {}).get("shown") else "other"
        return controls.get("progress_download", {}).get("value"), page
    return None, None


def main():
    pid, folder, name, served_url, out = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
    probe = sys.argv[6:]
    partial, final = os.path.join(folder, name + ".~P2S"), os.path.join(folder, name)
    samples, bars = [], []
    start = end = None
    cpu_start = cpu_end = peak_end = peak_start = None
    t0 = time.monotonic()
    next_bar = 0.0
    while time.monotonic() - t0 < 600:
        now = time.monotonic() - t0
        cpu, peak, rss = cpu_and_peak(pid)
        if cpu is None:
            # The process has gone: a file put in place as it ended counts
            # as arrived at its last sample.
            if start is not None and end is None and samples and os.path.exists(final) \
                    and not os.path.exists(partial):
                end, cpu_end, peak_end = samples[-1]["t"], samples[-1]["cpu"], samples[-1]["peak_kib"]
            break
        has_partial, has_final = os.path.exists(partial), os.path.exists(final) and not os.path.exists(partial)
        if start is None and has_partial:
            start, cpu_start, peak_start = now, cpu, peak
        if start is not None and end is None and has_final:
            end, cpu_end, peak_end = now, cpu, peak
        samples.append({"t": round(now, 3), "cpu": cpu, "peak_kib": peak, "rss_kib": rss, "partial": has_partial,
                        "final": has_final})
        if probe and now >= next_bar:
            next_bar = now + 1.0
            value, page = bar(probe)
            if value is not None:
                bars.append({"t": round(now, 3), "value": value, "page": page, "served": served(served_url)})
                if end is not None and page != "download":
                    break
        elif not probe and end is not None:
            break
        time.sleep(0.05)
    last_cpu, last_peak = (samples[-1]["cpu"], samples[-1]["peak_kib"]) if samples else (None, None)
    summary = {
        "download_s": None if start is None or end is None else round(end - start, 3),
        "cpu_s": None if cpu_start is None or cpu_end is None else round(cpu_end - cpu_start, 3),
        "peak_kib": peak_end if peak_end is not None else last_peak,
        # The peak before the download began: what the process holds
        # apart from the download's buffers.
        "peak_start_kib": peak_start,
        "cpu_total_s": last_cpu,
        "bar": bars,
    }
    with open(out, "w") as f:
        json.dump({"summary": summary, "samples": samples}, f)
    print(json.dumps({k: v for k, v in summary.items() if k != "bar"}))


if __name__ == "__main__":
    main()
