#!/usr/bin/env python3
"""The package set and settings of one run of the main job.

    scenario.py SCENARIO WORK MKPACKAGE INSTALLER_IMAGE PORTS_FILE WINE_WORK

Makes, in WORK/packages/run/, the packages the runtime configuration names
(the .NET, two dependent items, the sibling product and the product, each the
fake installer with a behaviour of its own, made by pym_mkpackage) and
runtime.json, which the stand-in serves as the runtime configuration with
those packages' URLs and digests; WORK/product.xml, the product
configuration (the program's own, its services at the stand-in); and
WORK/settings.json, the settings of the test build pointed at the stand-in
whose ports PORTS_FILE lists (TLS by the name its certificate carries).
WINE_WORK is WORK as the program under Wine sees it (P:\\...\\).

Scenarios: "happy" (everything installs), "failing" (the product's
installer fails every time, so the retry budget runs out), "resume" (a large
product, paced, so the run can be killed during its download and resumed),
"bench" (the benchmark's 256 MiB product through a per-connection limit);
the boxes of the first page: "fulldrive" (the test build's full drive, so
the Install click offers the disk clean-up), "refusedfolder" (the server
forbids protected folders, and the default folder is one), "offer" (the
product version 9.1.1, for which the stand-in's retention offer is the
product's value).
Prints a JSON summary (package names, sizes and digests) on stdout.
"""
import json
import os
import subprocess
import sys

RECORD = "C:\\e2e\\installer.jsonl"
EVENT = '{"key":"sdx","event":"install_begin","time":"1700000000","data":"ok"}'
MIB = 1024 * 1024


def installs(pid, name, exe, **extra):
    install = {"brand": "Brantivo", "pid": pid, "name": name, "exe": exe, "version": "5.6.7.8"}
    install.update(extra)
    return install


def behaviours(scenario):
    product = {
        "record": RECORD,
        "steps": [{"progress": 10}, {"event": EVENT}, {"sleepMs": 400}, {"progress": 60}, {"sleepMs": 400},
                  {"progress": 100}],
        "install": installs(1021, "Salvadex", "Salvadex.exe", product={"record": "C:\\e2e\\product.jsonl"}),
    }
    if scenario == "failing":
        product["exit"] = 3
    return {
        "ndp462-web.exe": {"record": RECORD},
        "snapshot_setup.exe": {"record": RECORD, "install": installs(2201, "Brantivo Snapshot", "Snapshot.exe")},
        "cleaner_setup.exe": {"record": RECORD, "install": installs(2202, "Brantivo Cleaner", "Cleaner.exe")},
        "mosaichub_setup.exe": {
            "record": RECORD,
            "install": installs(10819, "Brantivo Mosaic Hub", "MosaicHub.exe", sibling=True,
                                product={"record": "C:\\e2e\\sibling.jsonl"}),
        },
        "salvadex_setup.exe": product,
    }


# The product's size and the pace of its URL (a per-connection limit: each
# connection gets a chunk every chunk_ms), so the download page stays up
# long enough to be seen, and in "resume" long enough to be killed.
PRODUCT = {
    "happy": (24 * MIB, "chunk=16384&chunk_ms=40"),
    "failing": (8 * MIB, "chunk=16384&chunk_ms=40"),
    "resume": (64 * MIB, "max_conn=4&chunk=65536&chunk_ms=25"),
    # bench/main_job_run.sh: 256 MiB through a per-connection limit (16 KiB
    # every 20 ms, some 0.8 MB/s a connection).
    "bench": (256 * MIB, "chunk=16384&chunk_ms=20"),
    "fulldrive": (8 * MIB, "chunk=16384&chunk_ms=40"),
    "refusedfolder": (8 * MIB, "chunk=16384&chunk_ms=40"),
    "offer": (8 * MIB, "chunk=16384&chunk_ms=40"),
}


def main():
    scenario, work, mkpackage, image, ports_file, wine_work = sys.argv[1:7]
    if scenario not in PRODUCT:
        sys.exit("unknown scenario %s (%s)" % (scenario, ", ".join(PRODUCT)))
    ports = {}
    with open(ports_file) as f:
        for line in f:
            name, port = line.split()
            ports[name] = int(port)
    http = "http://127.0.0.1:%d" % ports["http"]
    https = "https://localhost:%d" % ports["https"]
    pack = os.path.join(work, "packages", "run")
    os.makedirs(pack, exist_ok=True)
    size, pace = PRODUCT[scenario]
    made = {}
    for name, behaviour in behaviours(scenario).items():
        args = [mkpackage]
        if name == "salvadex_setup.exe" and size:
            args += ["--size", str(size)]
        args += [image, json.dumps(behaviour), os.path.join(pack, name)]
        md5 = subprocess.run(args, check=True, capture_output=True, text=True).stdout.strip()
        made[name] = {"md5": md5, "size": os.path.getsize(os.path.join(pack, name))}

    def url(name, query=""):
        return http + "/pk/run/files/" + name + ("?" + query if query else "")

    def item(pid, name, exe, file, force, fork, install_arg=""):
        return {"ProductID": pid, "ProductName": name, "ProductExe": exe, "Url_Down": url(file),
                "md5": made[file]["md5"], "history_md5_32": "", "filesize": str(made[file]["size"]),
                "ForceInstall": force, "ProductArg": "", "ProductInstallArg": install_arg, "ProductInsCmple": "",
                "ForkInstall": fork}

    pages = https + "/pk/run/pages/"
    product = made["salvadex_setup.exe"]
    runtime = {
        "name": "Salvadex", "version": "9.1.1" if scenario == "offer" else "3.2.1", "process_name": "Salvadex.exe",
        "install_url": pages + "thanks.html", "download_url": url("salvadex_setup.exe", pace),
        "oiap_url": pages + "license.html", "md5": product["md5"],
        "history_md5_32": "0123456789abcdef0123456789abcdef", "filesize": str(product["size"]),
        "netfx_minver": "4.6.2", "netfxlite_url": url("ndp462-web.exe"),
        "netfxlite_md5": made["ndp462-web.exe"]["md5"], "languages": "English,Deutsch,Français",
        "Url_Jump": pages + "welcome.html", "install_error_url": pages + "install-error.html",
        "is_allow_install_admin_path": "0" if scenario == "refusedfolder" else "1", "user_agreement_url": pages + "agreement.html",
        "privacy_agreement_url": pages + "privacy.html", "not_support_win32": "0",
    }
    items = [
        item("2201", "Brantivo Snapshot", "Snapshot.exe", "snapshot_setup.exe", "true", "0", "SNAP-7f3a"),
        item("2202", "Brantivo Cleaner", "Cleaner.exe", "cleaner_setup.exe", "false", "0"),
        item("10819", "Brantivo Mosaic Hub", "MosaicHub.exe", "mosaichub_setup.exe", "false", "1"),
    ]
    with open(os.path.join(pack, "runtime.json"), "w") as f:
        json.dump({"runtime": runtime, "items": items}, f, ensure_ascii=False)

    # The program's product configuration with the stand-in's addresses: the
    # runtime configuration from the platform service (no AppID, so not
    # from the download folder), the sibling product offered by the server.
    product_xml = (
        '<?xml version="1.0" encoding="UTF-8"?>\n<Product><ProductSkin>salvadex</ProductSkin>'
        "<ProductBrand>Brantivo</ProductBrand><ProductName>Salvadex</ProductName>"
        "<ProductExe>Salvadex.exe</ProductExe><ProductArg>--from pym</ProductArg><FoldBottom>1</FoldBottom>"
        "<ServerHost>%s</ServerHost><ProductID>1021</ProductID><Channel>web</Channel>"
        "<Downurl><OnlyUseLocalUrl>0</OnlyUseLocalUrl><Url_Down>%s</Url_Down><Md5>%s</Md5></Downurl>"
        "<Dotnetminver>4.6.2</Dotnetminver><Installurl><OnlyUseLocalUrl>0</OnlyUseLocalUrl>"
        "<Url_Install>%slocal-thanks.html</Url_Install></Installurl><Url_License>%slicense.html</Url_License>"
        "<Languages>English,Deutsch,Fran\u00e7ais</Languages><InstallTime>240</InstallTime>"
        "<AgreeUserLicense>1</AgreeUserLicense><StartupProduct>1021</StartupProduct>"
        "<SceneCode>sdx_web</SceneCode><IsAllowInstallAdminPath>1</IsAllowInstallAdminPath>"
        "<NotSupportWin32>0</NotSupportWin32><Dependent></Dependent></Product>"
        % (https + "/pk/run/", url("salvadex_setup.exe").replace("&", "&amp;"), product["md5"], pages, pages))
    with open(os.path.join(work, "product.xml"), "w", encoding="utf-8") as f:
        f.write(product_xml)

    settings = {
        "webapi.host": https + "/api",
        "webapi.alt_host": https + "/api",
        "webapi.app_key": "3f9a1c7e5b2d8046a1c3e5f7.pymt",
        "webapi.app_secret": "PymStandInAppSecret0123456789abcde",
        "platform.host": https + "/pk/run/",
        "prodweb.host": https,
        "product.license_url": pages + "license.html",
        "analytics.server1": http,
        "analytics.server2": http,
        "analytics.project": "UA_Pym_Web",
        "http.ca_bundle": wine_work + "standin\\certs\\ca.pem",
        "driver.product": wine_work + "product.xml",
    }
    if scenario == "fulldrive":
        settings["driver.full_drive"] = "1"
    with open(os.path.join(work, "settings.json"), "w") as f:
        json.dump(settings, f, indent=1)
    print(json.dumps({"scenario": scenario, "packages": made, "http": http, "https": https,
                      "product_url": url("salvadex_setup.exe", pace)}))


if __name__ == "__main__":
    main()
