// pym_prepare: the manager's preparation of an installation on the command
// line, for tests. Not a product feature.
//
//   pym_prepare --product FILE [--run-config FILE] (--machine FILE | --system)
//               [--window N] [--lang CODE] [--fork] [--log FILE]
//
// Loads the product configuration from FILE (as the program loads its
// resource), puts the run configuration file where the manager keeps it and
// reads it, runs PrepareDown against the services its settings name, and
// builds the installer lines. The machine is the JSON file of facts behind
// the platform seam (installer/testing/platform_fake.h) or, with --system on
// Windows, the real one. The services' addresses, account values and
// certificate authorities come from the file PYM_SETTINGS_FILE names.
//
// Prints one JSON object: "requests" (the product-series body, the runtime
// configuration's URL and the track-id URL, each only when the manager sends
// it: a refused runtime URL or a track id without its host is not listed),
// "save_folder",
// "resume", "package_size", "install_root", and "tasks" in order, each with
// its kind, id, URL, MD5 list, unverified mark, save folder, file name,
// forced flag, installed program and argument line. Exit status 0, 1 when
// the product configuration does not load, 2 for a bad command line or
// settings file.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "downloader/url_parts.h"
#include "foundation/lang_mgr.h"
#include "foundation/path.h"
#include "foundation/settings.h"
#include "foundation/simple_log.h"
#include "foundation/sys.h"
#include "foundation/test_settings.h"
#include "foundation/text.h"
#include "installer/testing/platform_fake.h"
#include "installer/pym_mgr.h"
#include "installer/server_runtime.h"
#include "services/install_stats.h"
#include "services/sensors_mgr.h"

namespace {

int Usage() {
    fprintf(stderr,
            "usage: pym_prepare --product FILE [--run-config FILE] (--machine FILE | --system) [--window N] "
            "[--lang CODE] [--fork] [--log FILE]\n");
    return 2;
}

bool ReadAll(const std::string& path, std::string* bytes) { return ReadWholeFile(Utf8ToWide(path), bytes); }

std::string U(const std::wstring& text) { return WideToUtf8Api(text); }

int Main(const std::vector<std::string>& args) {
    std::string product, runConfig, machine, lang, log;
    bool system = false, fork = false;
    uintptr_t window = 0;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--product" && hasValue) {
            product = args[++i];
        } else if (a == "--run-config" && hasValue) {
            runConfig = args[++i];
        } else if (a == "--machine" && hasValue) {
            machine = args[++i];
        } else if (a == "--window" && hasValue) {
            window = static_cast<uintptr_t>(strtoul(args[++i].c_str(), nullptr, 0));
        } else if (a == "--lang" && hasValue) {
            lang = args[++i];
        } else if (a == "--log" && hasValue) {
            log = args[++i];
        } else if (a == "--system") {
            system = true;
        } else if (a == "--fork") {
            fork = true;
        } else {
            return Usage();
        }
    }
    if (product.empty() || machine.empty() == !system) return Usage();
    std::string problem;
    if (!test_settings::LoadFromEnvironment(&problem)) {
        fprintf(stderr, "pym_prepare: %s\n", problem.c_str());
        return 2;
    }
    if (!log.empty()) {
        g_pSimpleLog = new simpleLog(Utf8ToWide(log));
        g_pSimpleLog->DoBackup();
    }

    std::unique_ptr<IPlatform> platform;
    if (system) {
#ifdef _WIN32
        platform = MakeSystemPlatform();
#else
        fprintf(stderr, "pym_prepare: --system needs Windows\n");
        return 2;
#endif
    } else {
        std::string facts;
        std::unique_ptr<FakePlatform> fake(new FakePlatform);
        if (!ReadAll(machine, &facts) || !FakePlatform::FromJson(facts, fake.get(), &problem)) {
            fprintf(stderr, "pym_prepare: %s\n",
                    problem.empty() ? ("cannot read " + machine).c_str() : problem.c_str());
            return 2;
        }
        platform = std::move(fake);
    }
    std::string productXml, runConfigBytes;
    if (!ReadAll(product, &productXml) || (!runConfig.empty() && !ReadAll(runConfig, &runConfigBytes))) {
        fprintf(stderr, "pym_prepare: cannot read the configuration files\n");
        return 2;
    }

    InstallStats stats;
    SensorsMgr sensors(SensorsMgr::DefaultStagingFile());
    int status = 0;
    nlohmann::ordered_json out;
    {
        PymMgr mgr(*platform, nullptr, &sensors, &stats);
        mgr.SetFork(fork);
        if (!mgr.LoadLocalXmlFrom(productXml)) {
            out["error"] = "the product configuration does not load";
            status = 1;
        } else {
            if (!runConfig.empty()) platform->WriteFileReplacing(mgr.GetRunConfigPath(), runConfigBytes);
            mgr.ReadRunConfig();
            mgr.SetMainWindow(window);
            mgr.PrepareDown();
            LangMgr languages(platform->Locales());
            const std::wstring chosen = mgr.GetSelectLang().empty() ? languages.GetCurLang() : mgr.GetSelectLang();
            mgr.BuildInstallPara(lang.empty() ? languages.GetLangCode(chosen) : Utf8ToWide(lang));

            const ProductConfig& p = mgr.GetProductConfig();
            const std::wstring clientSign = platform->ClientSign(p.ProductBrand);
            // What the manager sends, by its own rules: a request it refuses
            // or skips is not listed.
            nlohmann::ordered_json requests = nlohmann::ordered_json::object();
            const std::string series = ProductSeriesBody(p.ProductID, clientSign);
            if (!series.empty()) requests["product_series"] = series;
            const std::wstring runtime = ServerRuntimeUrl(p, clientSign, mgr.GetPymVersion(false), platform->IsWow64());
            if (IsAllowedRuntimeUrl(runtime)) requests["runtime"] = U(runtime);
            if (!settings::Get(kProdWebHostSetting).empty()) requests["track_id"] = U(TrackIdUrl(p.ProductID));
            out["requests"] = requests;
            out["save_folder"] = U(mgr.GetSaveFolder());
            out["resume"] = mgr.IsResume();
            out["package_size"] = mgr.GetPackageSize();
            out["install_root"] = U(mgr.GetProgramFilesDir());
            out["tasks"] = nlohmann::json::array();
            for (const Task& t : mgr.GetTasks()) {
                nlohmann::ordered_json task;
                task["kind"] = TaskKindName(t.nKind);
                task["id"] = t.nId;
                task["url"] = U(t.wstrUrl);
                task["md5_list"] = U(t.wstrMd5List);
                task["unverified"] = t.bUnverified;
                task["save_folder"] = U(t.wstrSaveFolder);
                task["file_name"] = ns_ZEB::FileNameFromUrl(U(t.wstrUrl));
                task["forced"] = t.bForced;
                task["installed_program"] = U(t.wstrInstalledExe);
                task["argument_line"] = U(t.wstrInstallPara);
                out["tasks"].push_back(task);
            }
        }
        mgr.Shutdown();
    }
    sensors.Shutdown(1000);
    const std::string text = out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    fwrite(text.data(), 1, text.size(), stdout);
    fflush(stdout);
    return status;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(WideToUtf8(argv[i]));
    return Main(args);
}
#else
int main(int argc, char** argv) { return Main(std::vector<std::string>(argv, argv + argc)); }
#endif
