// The run configuration file: its document, and the manager's reading,
// writing and deleting of it.
#include "installer/run_config.h"

#include <pugixml.hpp>

#include "foundation/simple_log.h"
#include "foundation/text.h"
#include "foundation/xml_cursor.h"
#include "installer/pym_mgr.h"
#include "installer/value_rules.h"

namespace {

class StringWriter : public pugi::xml_writer {
public:
    void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
    std::string text;
};

}  // namespace

std::string RunConfigDocument(const RunConfig& config) {
    pugi::xml_document document;
    pugi::xml_node declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    pugi::xml_node root = document.append_child("config");
    const std::pair<const char*, const std::wstring*> fields[] = {
        {"Status", &config.Status},
        {"JoinExp", &config.JoinExp},
        {"SelectLang", &config.SelectLang},
        {"InstallPath", &config.InstallPath},
        {"AgreeExtInstall", &config.AgreeExtInstall},
        {"TmpPackagePath", &config.TmpPackagePath},
    };
    for (const auto& field : fields) {
        pugi::xml_node element = root.append_child(field.first);
        const std::string text = WideToUtf8Api(*field.second);
        if (!text.empty()) element.append_child(pugi::node_pcdata).set_value(text.c_str());
    }
    StringWriter writer;
    document.save(writer, "\t", pugi::format_default, pugi::encoding_utf8);
    return writer.text;
}

bool ParseRunConfig(const std::string& utf8, RunConfig* config) {
    XmlCursor cursor;
    const std::wstring text = Utf8ToWide(utf8);
    if (text.empty() || !cursor.SetDoc(text) || !cursor.FindElem(L"config")) return false;
    ReadChildElemText(cursor, config->Status, L"Status");
    ReadChildElemText(cursor, config->JoinExp, L"JoinExp");
    ReadChildElemText(cursor, config->SelectLang, L"SelectLang");
    ReadChildElemText(cursor, config->InstallPath, L"InstallPath");
    ReadChildElemText(cursor, config->AgreeExtInstall, L"AgreeExtInstall");
    ReadChildElemText(cursor, config->TmpPackagePath, L"TmpPackagePath");
    return true;
}

bool IsResumeStatus(const std::wstring& status) { return LeadingInt(status) == 1; }

std::wstring RunConfigPath(const std::wstring& configFolder, const std::wstring& productId) {
    int id = 0;
    if (!productId.empty() && !ParseTaskId(productId, &id)) return std::wstring();
    if (configFolder.empty()) return std::wstring();
    return configFolder + L"PYM_DOWNTASK_" + productId + L".xml";
}

void PymMgr::ReadRunConfig() {
    const std::wstring path = GetRunConfigPath();
    if (path.empty()) return;
    if (g_pSimpleLog) g_pSimpleLog->Log(3, "[INFO] ReadRunConfig");
    RunConfig config = GetRunConfig();
    std::string bytes;
    if (m_platform.ReadFileBytes(path, kRunConfigMaxBytes, &bytes) && ParseRunConfig(bytes, &config)) {
        CheckRunConfig(config);
    }
    Lock guard(m_tasksLock);
    m_runConfig = config;
    m_bResume = IsResumeStatus(config.Status);
}

void PymMgr::WriteRunConfig() {
    if (m_bFork) return;
    const std::wstring path = GetRunConfigPath();
    if (path.empty()) return;
    if (g_pSimpleLog) g_pSimpleLog->Log(3, "[INFO] WriteRunConfig");
    // One writer at a time, and the record is copied inside that turn: a
    // writer that copied an older record can never finish after a newer one.
    std::lock_guard<std::mutex> turn(m_runConfigFileLock);
    const std::string document = RunConfigDocument(GetRunConfig());
    if (!m_platform.WriteFileReplacing(path, document) && g_pSimpleLog) {
        g_pSimpleLog->Log(2, "[WARN] WriteRunConfig, write failed.");
    }
}

void PymMgr::DeleteRunConfig() {
    {
        Lock guard(m_tasksLock);
        m_bResume = false;
    }
    if (m_bFork) return;
    const std::wstring path = GetRunConfigPath();
    if (path.empty()) return;
    std::lock_guard<std::mutex> turn(m_runConfigFileLock);
    m_platform.RemoveFile(path);
}
