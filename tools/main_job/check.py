#!/usr/bin/env python3
"""What tools/main_job.sh asks of the probe's dumps and of a finished run.

    check.py page NAME DUMP        0 when the dump shows page NAME (first,
                                   download, midway (the bar between 10 and
                                   69), killable (at 55 or more), finish,
                                   failed)
    check.py selected CONTROL DUMP 0 when the main window's CONTROL is shown
                                   and selected
    check.py box CLASS DUMP        0 when a box of window class CLASS is
                                   shown
    check.py pid DUMP              the program's Windows process id
    check.py run SCENARIO FOLDER   the checks of a whole run, one line each;
                                   0 when all held

A run's checks read the folder main_job.sh leaves: pages/*.json (the dumps
beside the screenshots), logs/qvPYM.log, logs/records/ (the fakes' records)
and logs/standin-journal.json (every request the stand-in got).
"""
import base64
import glob
import json
import os
import sys

MAIN = "PYM"


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def main_window(dump):
    """The visible main window's controls by name (None when there is none)."""
    for w in dump.get("windows", []):
        if w.get("class") == MAIN and w.get("visible"):
            return {c.get("name", ""): c for c in w.get("controls", [])}
    return None


def box_window(dump, window_class):
    """The visible box of that window class: its controls by name (or None)."""
    for w in dump.get("windows", []):
        if w.get("class") == window_class and w.get("visible"):
            return {c.get("name", ""): c for c in w.get("controls", [])}
    return None


def shown(controls, name):
    c = controls.get(name)
    return c is not None and c.get("shown", False)


def page_of(dump):
    controls = main_window(dump)
    if controls is None:
        return None
    for page, layout in (("failed", "lay_failed"), ("finish", "lay_after"), ("download", "lay_download"),
                         ("first", "lay_before")):
        if shown(controls, layout):
            return page
    return None


def is_page(name, dump):
    controls = main_window(dump)
    if controls is None:
        return False
    if name == "first":
        return page_of(dump) == "first" and controls.get("btn_install", {}).get("enabled", False)
    if name == "midway":
        value = controls.get("progress_download", {}).get("value", 0)
        return page_of(dump) == "download" and 10 <= value < 69
    if name == "killable":
        return page_of(dump) == "download" and controls.get("progress_download", {}).get("value", 0) >= 55
    if name == "finish":
        return page_of(dump) == "finish" and controls.get("btn_run", {}).get("enabled", False)
    return page_of(dump) == name


def text_problems(dump):
    """Texts of the visible kit windows that do not fit, or that run under an
    image button (a text-less button, such as the settings link's arrow)."""
    problems = []
    for w in dump.get("windows", []):
        if not w.get("visible"):
            continue
        controls = [c for c in w.get("controls", []) if c.get("shown")]
        image_buttons = [c for c in controls if c.get("class") in ("Button", "CheckBox") and not c.get("text")]
        for c in controls:
            fit = c.get("textFit")
            if not fit:
                continue
            where = "%s/%s" % (w.get("class"), c.get("name") or c.get("class"))
            if not fit.get("fits"):
                problems.append("%s: %r takes %s, room %s" % (where, fit.get("drawn"), fit.get("size"), fit.get("room")))
            ink = fit.get("ink")
            for b in image_buttons:
                r = b.get("rect")
                if b is c or not ink or not r:
                    continue
                if ink[0] < r[2] and r[0] < ink[2] and ink[1] < r[3] and r[1] < ink[3]:
                    problems.append("%s: %r runs under %s at %s" % (where, fit.get("drawn"), b.get("name"), r))
    return problems


class Run:
    def __init__(self, scenario, folder):
        self.scenario, self.folder = scenario, folder
        self.failed = 0

    def check(self, ok, text):
        print(("ok    " if ok else "FAIL  ") + text)
        if not ok:
            self.failed += 1

    def path(self, *parts):
        return os.path.join(self.folder, *parts)

    def records(self, name):
        path = self.path("logs", "records", name)
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8", errors="replace") as f:
            return [json.loads(line) for line in f if line.strip()]

    def journal(self):
        try:
            return load(self.path("logs", "standin-journal.json"))
        except (OSError, ValueError):
            return []

    def log(self):
        try:
            with open(self.path("logs", "qvPYM.log"), encoding="latin-1") as f:
                return f.read()
        except OSError:
            return ""

    def tracks(self):
        out = []
        for r in self.journal():
            if "/rest/v2/downloader/track" in r.get("path", ""):
                try:
                    out.append(json.loads(base64.b64decode(r.get("body_base64", "")).decode("utf-8", "replace")))
                except ValueError:
                    out.append({})
        return out

    def remarks(self):
        out = []
        for r in self.journal():
            if r.get("path", "").endswith("/v1/product/logs/report"):
                try:
                    out.append(json.loads(base64.b64decode(r.get("body_base64", ""))).get("remark", "?"))
                except ValueError:
                    out.append("?")
        return out

    def runs_of(self, package):
        return [r for r in self.records("installer.jsonl") if package in r.get("image", "")]

    def pages(self, expected):
        for name, page in expected:
            path = self.path("pages", name + ".json")
            if not os.path.exists(path):
                self.check(False, "page %s kept (its dump %s)" % (name, path))
                continue
            dump = load(path)
            self.check(page_of(dump) == page, "page %s shows the %s page (it shows %s)" % (name, page, page_of(dump)))
            self.check(os.path.exists(self.path("pages", name + ".png")), "page %s has its screenshot" % name)
            problems = text_problems(dump)
            self.check(not problems, "page %s: every shown text fits its control%s" %
                       (name, "".join("\n        " + p for p in problems)))

    def box(self, name, window_class, title, content, buttons):
        """The box kept as NAME: shown over the main window with its title,
        a content holding CONTENT, its buttons, every text fitting, and its
        screenshot."""
        path = self.path("pages", name + ".json")
        if not os.path.exists(path):
            self.check(False, "box %s kept (its dump %s)" % (name, path))
            return
        dump = load(path)
        controls = box_window(dump, window_class)
        self.check(controls is not None, "box %s: a %s window is shown" % (name, window_class))
        controls = controls or {}
        text = {n: controls.get(n, {}).get("text", "") for n in ("lbl_title", "edit_content")}
        self.check(text["lbl_title"] == title, "box %s: its title is %r (%r)" % (name, title, text["lbl_title"]))
        self.check(content in text["edit_content"], "box %s: its text holds %r (%r)" %
                   (name, content, text["edit_content"]))
        for button in buttons:
            self.check(shown(controls, button), "box %s: its %s is shown" % (name, button))
        self.check(os.path.exists(self.path("pages", name + ".png")), "box %s has its screenshot" % name)
        problems = text_problems(dump)
        self.check(not problems, "box %s: every shown text fits its control%s" %
                   (name, "".join("\n        " + p for p in problems)))

    def logged(self, *lines):
        log = self.log()
        for line in lines:
            self.check(line in log, "the log has %r" % line)

    def reached(self):
        journal = self.journal()
        self.check(bool(journal), "the stand-in's journal has the run's requests (%d)" % len(journal))
        self.check(any("/rest/v2/downloader/runtime" in r.get("path", "") for r in journal),
                   "the runtime configuration was fetched from the stand-in")
        log = self.log()
        self.check("[INFO] MessageLoop end" in log and "[INFO] exit!" in log,
                   "the log shows the message loop's end and the exit")

    def common(self):
        self.reached()
        # The program's own record; the hidden copy that installs the
        # sibling product posts one per product it handles.
        tracks = [t for t in self.tracks() if t.get("isjoinexp") != "1" or t.get("product_id") == "1021"]
        own = [t for t in tracks if t.get("product_id") == "1021"]
        self.check(len(own) == 1, "exactly one track record of the program (%d)" % len(own))
        return own[-1] if own else {}

    def product_bytes_asked_after_restart(self, size):
        """Bytes of the product the restarted run asked for, by their ranges
        (its requests follow the ones the stand-in had got at the kill)."""
        journal = self.journal()
        with open(self.path("journal-at-kill.txt")) as f:
            at_kill = int(f.read().strip() or 0)
        asked = 0
        for r in journal[at_kill:]:
            if not r.get("path", "").endswith("/salvadex_setup.exe") or r.get("method") != "GET":
                continue
            ranges = [v for k, v in r.get("headers", []) if k.lower() == "range"]
            if not ranges:
                asked += size
                continue
            for part in ranges[0].split("=", 1)[-1].split(","):
                first, _, last = part.strip().partition("-")
                if first:
                    asked += (int(last) if last else size - 1) - int(first) + 1
        return asked

    def installed(self, track, dependents_once=True):
        self.check(track.get("closetype") == "0", "the track record's close type is 0 (%s)" % track.get("closetype"))
        self.check(track.get("installstatus") == "3", "the install status is 3 (%s)" % track.get("installstatus"))
        for package in ("snapshot_setup.exe", "cleaner_setup.exe", "salvadex_setup.exe", "mosaichub_setup.exe"):
            runs = self.runs_of(package)
            if dependents_once or package in ("salvadex_setup.exe", "mosaichub_setup.exe"):
                self.check(len(runs) == 1 and runs[0].get("exitCode") == 0,
                           "%s ran once and succeeded (%s)" % (package, [r.get("exitCode") for r in runs]))
            else:  # the killed run had installed them already; the resumed one runs them again
                self.check(runs and all(r.get("exitCode") == 0 for r in runs),
                           "%s ran and succeeded (%s)" % (package, [r.get("exitCode") for r in runs]))
        # The .NET installer: Wine has no .NET, so the program and its
        # hidden copy each install it (the fake registers none).
        runs = self.runs_of("ndp462-web.exe")
        self.check(runs and all(r.get("exitCode") == 0 for r in runs),
                   "ndp462-web.exe ran and succeeded (%s)" % [r.get("exitCode") for r in runs])
        sibling = [r for r in self.runs_of("mosaichub_setup.exe") if "/HOSTINFOPATH=" in r.get("commandLine", "")]
        self.check(len(sibling) == 1, "the sibling product was installed by the hidden copy, with the host's values")
        self.check(len(self.records("product.jsonl")) == 1, "the product was started once (Start)")
        self.check(not self.remarks(), "no error report was filed (%s)" % self.remarks())

    def verdict(self):
        if self.scenario == "happy":
            self.pages([("first", "first"), ("download", "download"), ("finish", "finish")])
            self.installed(self.common())
        elif self.scenario == "failing":
            self.pages([("first", "first"), ("download", "download"), ("failed", "failed")])
            track = self.common()
            self.check(track.get("closetype") == "9", "closed on the failed page: close type 9 (%s)" %
                       track.get("closetype"))
            self.check(track.get("installstatus") == "2", "the install status is 2 (%s)" % track.get("installstatus"))
            runs = self.runs_of("salvadex_setup.exe")
            self.check(len(runs) == 9, "the product's installer ran 9 times: the first and 8 retries (%d)" % len(runs))
            self.check(self.remarks() == ["install err=3"], "one error report, the first install error (%s)" %
                       self.remarks())
            self.check(not self.records("product.jsonl"), "the product was never started")
        elif self.scenario == "resume":
            self.pages([("first", "first"), ("download", "download"), ("killed-download", "download"),
                        ("resumed-download", "download"), ("finish", "finish")])
            track = self.common()
            self.check(track.get("resumedown") == "1", "the second run resumed the download (resumedown %s)" %
                       track.get("resumedown"))
            size = load(self.path("scenario.json"))["packages"]["salvadex_setup.exe"]["size"]
            asked = self.product_bytes_asked_after_restart(size)
            self.check(0 < asked < size, "the second run asked for %d of the product's %d bytes" % (asked, size))
            self.installed(track, dependents_once=False)
        elif self.scenario == "fulldrive":
            self.pages([("first", "first"), ("download", "download"), ("finish", "finish")])
            self.box("fulldrive-box", "pym_messagebox", "Install Error", "There is not enough disk space",
                     ("btn_ok", "btn_cancel"))
            # The second button, the clean-up; then the room is there.
            self.logged("[INFO] show not enough disk space tip, ret=[2].", "[INFO] call clean_mgr.",
                        "[INFO] check install path, end ret=[1].")
            self.installed(self.common())
        elif self.scenario == "refusedfolder":
            self.pages([("first", "first"), ("refused-first", "first")])
            self.box("refusedfolder-box", "pym_messagebox", "Warning", "choose a different installation path",
                     ("btn_ok", "btn_cancel"))
            self.check(box_window(load(self.path("pages", "refused-first.json")), "pym_messagebox") is None,
                       "the box was closed, the first page stays")
            self.reached()
            self.logged("[INFO] check install path, end ret=[0].")
            self.check("[INFO] PymWnd Download" not in self.log(), "no download started")
            self.check(not self.runs_of("salvadex_setup.exe"), "the product's installer never ran")
            self.check(not any(r.get("path", "").endswith("/salvadex_setup.exe") and r.get("method") == "GET"
                               for r in self.journal()), "the product was never downloaded")
        elif self.scenario == "offer":
            self.pages([("first", "first"), ("download", "download"), ("finish", "finish")])
            self.box("offer-box", "pym_messagebox", "Salvadex finds what you lost",
                     "Deep scans, previews and recovery of every file type.", ("btn_ok", "btn_cancel"))
            self.check(any("/v1/product/downloader/recovery" in r.get("path", "") for r in self.journal()),
                       "the offer was fetched from the stand-in")
            self.logged("[INFO] OnClick close, show redeem type=[1].", "[INFO] OnClick close, btn continue install.")
            self.installed(self.common())
        return 0 if self.failed == 0 else 1


def main():
    verb = sys.argv[1] if len(sys.argv) > 1 else ""
    if verb == "page":
        return 0 if is_page(sys.argv[2], load(sys.argv[3])) else 1
    if verb == "selected":
        controls = main_window(load(sys.argv[3])) or {}
        return 0 if shown(controls, sys.argv[2]) and controls[sys.argv[2]].get("selected") else 1
    if verb == "box":
        return 0 if box_window(load(sys.argv[3]), sys.argv[2]) is not None else 1
    if verb == "pid":
        print(load(sys.argv[2]).get("pid", ""))
        return 0
    if verb == "run":
        return Run(sys.argv[2], sys.argv[3]).verdict()
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
