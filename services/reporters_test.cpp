#include "services/reporters.h"

#include <gtest/gtest.h>

#include "foundation/settings.h"
#include "foundation/simple_log.h"
#include "foundation/sys.h"
#include "foundation/test_support.h"
#include "services/product_api.h"
#include "services/webapi_test_account.h"
#include "tools/standin/standin_fixture.h"

namespace {

using standin::SeenRequest;
using testing_support::LogCapture;
using testing_support::ReadFileBytes;
using testing_support::ScratchDir;
using testing_support::WriteFileBytes;
using webapi_test::Count;
using webapi_test::OwnHeaders;

// A client identity with characters that JSON must escape.
const char kSign[] = "{5e0c\"q\\7G}";
const char kSignJson[] = "\"{5e0c\\\"q\\\\7G}\"";
const char kOwnVersion[] = "1.0.2.3";
const std::string kApi = "/api";

std::vector<std::string> Paths(const std::vector<SeenRequest>& seen) {
    std::vector<std::string> out;
    for (const SeenRequest& r : seen) out.push_back(r.path);
    return out;
}

// The header lines of an upload as they arrive: the client appends the bearer,
// the multipart type and the application set in that order, and libcurl
// writes the form's content type (with its boundary) after the other lines.
std::vector<std::string> UploadHeaders(const std::string& token, bool withApp, const std::string& productVersion) {
    std::vector<std::string> out = {"Authorization: Bearer " + token};
    if (withApp) {
        for (const std::string& line : {std::string("X-App-Key: ") + webapi_test::kKey, std::string("X-Client-Type: 1"),
                                        std::string("X-Lang: en-us"), std::string("X-Client-Sn: ") + kSign,
                                        std::string("X-Prod-Id: 14424"), "X-Prod-Ver: " + productVersion})
            out.push_back(line);
    }
    out.push_back("Content-Type: multipart/form-data");
    return out;
}

std::vector<std::string> JsonHeaders(const std::string& token) {
    return {"Authorization: Bearer " + token, "Content-Type: application/json"};
}

std::string FileName(const std::wstring& path) {
    const std::wstring name = path.substr(path.find_last_of(L'\\') + 1);
    return std::string(name.begin(), name.end());
}

// A process logger at a chosen path for the length of a test.
class OwnLogger {
public:
    explicit OwnLogger(const std::wstring& path) : m_log(path), m_previous(g_pSimpleLog) {
        m_log.DoBackup();
        g_pSimpleLog = &m_log;
    }
    ~OwnLogger() { g_pSimpleLog = m_previous; }

private:
    simpleLog m_log;
    simpleLog* m_previous;
};

class ReportersTest : public webapi_test::WebApiTest {
protected:
    void SetUp() override {
        webapi_test::WebApiTest::SetUp();
        Hosts("api", "refuse");
    }
    void Hosts(const std::string& mainMode, const std::string& altMode) {
        settings::Set(kProductApiHostKey, server.Url("https", "/" + mainMode));
        settings::Set(kProductApiAltHostKey, server.Url("https2", "/" + altMode));
    }
    // The first line of the process log, so the own log is not empty.
    static std::string StartOwnLog() {
        if (g_pSimpleLog != nullptr) g_pSimpleLog->Log(3, "[INFO] start, fork=[0].");
        return ReadFileBytes(g_pSimpleLog->CurrentFile());
    }
    static void ExpectUpload(const SeenRequest& r, const std::string& path, const std::string& name,
                             const std::string& bytes, const std::vector<std::string>& headers) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, path);
        EXPECT_EQ(OwnHeaders(r, true), headers) << path;
        ASSERT_EQ(r.parts.size(), 1u) << path;
        EXPECT_EQ(r.parts[0].name, "file");
        EXPECT_EQ(r.parts[0].filename, name);
        EXPECT_EQ(r.parts[0].data, bytes) << name;
    }
};

TEST(ReporterText, InstallerLogCandidates) {
    const std::vector<std::wstring> expected = {L"C:\\T\\PYM-7.log", L"C:\\T\\PYM-7.SubPack1.log",
                                                L"C:\\T\\PYM-7.SubPack2.log", L"C:\\T\\PYM-7.SubPack3.log"};
    EXPECT_EQ(CBaseReporter::InstallerLogCandidates(L"C:\\T\\PYM-7.log"), expected);
    EXPECT_TRUE(CBaseReporter::InstallerLogCandidates(L"").empty());
}

TEST(ReporterText, LeadingNumberTable) {
    const std::pair<std::string, long long> cases[] = {
        {"14424", 14424},
        {"4321abc", 4321},
        {"", 0},
        {"abc", 0},
        {"-5", 0},
        {"12 34", 12},
        {"007", 7},
        {"10310875932697", 10310875932697LL},
        {"99999999999999999999999999", 999999999999999999LL},  // stops before it overflows
    };
    for (const auto& c : cases) EXPECT_EQ(CBaseReporter::LeadingNumber(c.first), c.second) << c.first;
}

TEST(ReporterText, ConstructorDefaults) {
    CLogReporter reporter("{sn}", kOwnVersion);
    EXPECT_EQ(reporter.GetClientSign(), "{sn}");
    EXPECT_EQ(reporter.GetSupportProductId(), "14424");
    EXPECT_EQ(reporter.GetProductVersion(), kOwnVersion);
    EXPECT_FALSE(reporter.IsReady());
    CSupportReporter identified;
    EXPECT_FALSE(identified.GetClientSign().empty());
}

// Every log that exists is uploaded in order; a failed upload is left out of
// the report; the report carries the upload replies' data in upload order.
TEST_F(ReportersTest, LogReportUploadsEveryLogAndReports) {
    struct Case {
        const char* remark;
        const char* remarkJson;  // "" when the member must be missing
    };
    const Case cases[] = {{"", ""}, {"disk \"D:\" full", ",\"remark\":\"disk \\\"D:\\\" full\""}};
    for (const Case& c : cases) {
        server.Reset();
        LogCapture log;
        const std::string ownBytes = StartOwnLog();
        const std::wstring ownLog = g_pSimpleLog->CurrentFile();
        ScratchDir dir;
        const std::wstring installer = dir.Path() + L"PYM-7.log";
        ASSERT_TRUE(WriteFileBytes(installer, "install\r\n"));
        ASSERT_TRUE(WriteFileBytes(dir.Path() + L"PYM-7.SubPack2.log", "sub 2\r\n"));
        ASSERT_TRUE(WriteFileBytes(dir.Path() + L"PYM-7.SubPack3.log", ""));  // refused: empty

        CLogReporter reporter(kSign, kOwnVersion);
        reporter.SetProductVersion("5.6.7");
        reporter.SetRemark(c.remark);
        EXPECT_TRUE(reporter.SendLogs(installer));
        EXPECT_TRUE(reporter.IsReady());

        const std::vector<SeenRequest> seen = server.Requests();
        const std::string upload = kApi + kProductApiUploadLogPath;
        ASSERT_EQ(Paths(seen),
                  (std::vector<std::string>{kApi + kProductApiTokenPath, upload, upload, upload, upload,
                                            std::string("/refuse") + kProductApiUploadLogPath,
                                            kApi + kProductApiWhiteListPath, kApi + kProductApiLogReportPath}));
        EXPECT_EQ(seen[0].body, webapi_test::kTokenBody);
        EXPECT_EQ(seen[0].HeaderValue("X-Client-Sn"), kSign);
        EXPECT_EQ(seen[0].HeaderValue("X-Prod-Id"), "14424");
        EXPECT_EQ(seen[0].HeaderValue("X-Prod-Ver"), kOwnVersion);  // the program's own version
        const std::vector<std::string> headers = UploadHeaders("pym-token-1", true, "5.6.7");
        ExpectUpload(seen[1], upload, FileName(ownLog), ownBytes, headers);
        ExpectUpload(seen[2], upload, "PYM-7.log", "install\r\n", headers);
        ExpectUpload(seen[3], upload, "PYM-7.SubPack2.log", "sub 2\r\n", headers);
        ExpectUpload(seen[4], upload, "PYM-7.SubPack3.log", "", headers);
        EXPECT_EQ(OwnHeaders(seen[5], true), headers);

        const std::string identity =
            std::string("{\"client_sign\":") + kSignJson + ",\"pid\":14424,\"version\":\"1.0.2.3\"";
        EXPECT_EQ(OwnHeaders(seen[6], true), JsonHeaders("pym-token-1"));
        EXPECT_EQ(seen[6].body, identity + "}");
        EXPECT_EQ(OwnHeaders(seen[7], true), JsonHeaders("pym-token-1"));
        EXPECT_EQ(seen[7].body, identity + ",\"type\":2" + c.remarkJson +
                                    ",\"files\":[{\"file_id\":\"log-1\",\"name\":\"" + FileName(ownLog) +
                                    "\",\"size\":" + std::to_string(ownBytes.size()) +
                                    "},{\"file_id\":\"log-2\",\"name\":\"PYM-7.log\",\"size\":9},"
                                    "{\"file_id\":\"log-3\",\"name\":\"PYM-7.SubPack2.log\",\"size\":7}]}");
        EXPECT_EQ(reporter.GetUploadResults().size(), 3u);

        const std::string text = log.Text();
        EXPECT_EQ(Count(text, "[WARN] switch host domain.\r\n"), 1u);
        EXPECT_EQ(Count(text, "[ERROR] upload log, result=[{\"code\":401,\"msg\":\"unauthorized\"}]\r\n"), 1u);
        EXPECT_EQ(Count(text, "[ERROR]"), 1u);
    }
}

// The own log is the file the logger really writes: the fork's file, or the
// one in the folder the logger fell back to.
TEST_F(ReportersTest, OwnLogIsTheLoggersFile) {
    ScratchDir dir;
    ASSERT_TRUE(sys::MakeFolder(dir.Path() + L"Temp"));
    const std::wstring cases[] = {dir.Path() + L"qvForkPYM.log", dir.Path() + L"Temp\\qvPYM.log"};
    for (const std::wstring& path : cases) {
        server.Reset();
        OwnLogger logger(path);
        ASSERT_EQ(CBaseReporter::OwnLogFile(), path);
        const std::string bytes = StartOwnLog();
        ASSERT_FALSE(bytes.empty());
        CLogReporter reporter(kSign, kOwnVersion);
        EXPECT_TRUE(reporter.SendLogs(L""));
        const std::vector<SeenRequest> seen = server.Requests();
        ASSERT_EQ(seen.size(), 4u);
        ExpectUpload(seen[1], kApi + kProductApiUploadLogPath, FileName(path), bytes,
                     UploadHeaders("pym-token-1", true, kOwnVersion));
    }
}

// Only an empty installer log exists (the process log has no line yet), and
// the service refuses empty files: no report, no ticket.
TEST_F(ReportersTest, NothingUploadedSendsNoReport) {
    LogCapture log;
    ScratchDir dir;
    const std::wstring installer = dir.Path() + L"PYM-1.log";
    ASSERT_TRUE(WriteFileBytes(installer, ""));
    CLogReporter logReporter(kSign, kOwnVersion);
    EXPECT_FALSE(logReporter.SendLogs(installer));
    std::vector<SeenRequest> seen = server.Requests();
    EXPECT_EQ(Paths(seen), (std::vector<std::string>{kApi + kProductApiTokenPath, kApi + kProductApiUploadLogPath,
                                                     std::string("/refuse") + kProductApiUploadLogPath}));
    EXPECT_TRUE(logReporter.GetUploadResults().empty());
    EXPECT_EQ(Count(log.Text(), "[ERROR] upload log, result=[{\"code\":401,\"msg\":\"unauthorized\"}]\r\n"), 1u);

    CSupportReporter support(kSign, kOwnVersion);
    support.SetTicket(L"t", L"c", L"a@b.test");
    server.Reset();
    LogCapture quiet;  // a process log that does not exist yet
    EXPECT_FALSE(support.SendLogs(installer));
    seen = server.Requests();
    EXPECT_EQ(Paths(seen), (std::vector<std::string>{kApi + kProductApiTokenPath, kApi + kProductApiTicketFilePath,
                                                     std::string("/refuse") + kProductApiTicketFilePath}));
    EXPECT_TRUE(support.GetAttachmentResults().empty());
    EXPECT_EQ(quiet.Text().find("[INFO] report support."), std::string::npos);
    EXPECT_EQ(quiet.Text().find("[ERROR]"), std::string::npos);  // a refused attachment is not logged
}

TEST_F(ReportersTest, NoTokenStopsTheRun) {
    LogCapture log;
    StartOwnLog();
    Hosts("refuse", "code5");
    CLogReporter reporter(kSign, kOwnVersion);
    EXPECT_FALSE(reporter.SendLogs(L""));
    EXPECT_TRUE(reporter.IsReady());  // Init answered; the token is what is missing
    EXPECT_EQ(Paths(server.Requests()), (std::vector<std::string>{std::string("/refuse") + kProductApiTokenPath,
                                                                  std::string("/code5") + kProductApiTokenPath}));
    EXPECT_EQ(Count(log.Text(), "[ERROR] send file failed! not init.\r\n"), 1u);
}

// Every request of a run goes to the alternate host when the main one
// refuses; the switch is logged each time. The key, the secret and the
// token never reach the log.
TEST_F(ReportersTest, SecondHostAndNoSecretsInTheLog) {
    LogCapture log;
    StartOwnLog();
    Hosts("refuse", "api");
    CLogReporter reporter(kSign, kOwnVersion);
    EXPECT_TRUE(reporter.SendLogs(L""));
    EXPECT_EQ(
        Paths(server.Requests()),
        (std::vector<std::string>{std::string("/refuse") + kProductApiTokenPath, kApi + kProductApiTokenPath,
                                  std::string("/refuse") + kProductApiUploadLogPath, kApi + kProductApiUploadLogPath,
                                  std::string("/refuse") + kProductApiWhiteListPath, kApi + kProductApiWhiteListPath,
                                  std::string("/refuse") + kProductApiLogReportPath, kApi + kProductApiLogReportPath}));
    for (const SeenRequest& r : server.Requests()) {
        if (r.path.find(kProductApiTokenPath) == std::string::npos) {
            EXPECT_EQ(r.HeaderValue("Authorization"), "Bearer pym-token-1") << r.path;
        }
    }
    // A failing run as well: errors are logged, secrets are not.
    Hosts("refuse", "refuse");
    CSupportReporter failing(kSign, kOwnVersion);
    EXPECT_FALSE(failing.SendLogs(L""));
    const std::string text = log.Text();
    EXPECT_EQ(Count(text, "[WARN] switch host domain.\r\n"), 3u);
    EXPECT_EQ(Count(text, "[ERROR] get token failed!"), 1u);
    EXPECT_EQ(text.find(webapi_test::kKey), std::string::npos);
    EXPECT_EQ(text.find(webapi_test::kSecret), std::string::npos);
    EXPECT_EQ(text.find("pym-token-"), std::string::npos);
}

TEST_F(ReportersTest, WhiteListRefusalOnlyLogs) {
    LogCapture log;
    StartOwnLog();
    Hosts("api", "code5");
    CLogReporter reporter("{refused}", kOwnVersion);
    EXPECT_TRUE(reporter.SendLogs(L""));
    EXPECT_EQ(Paths(server.Requests()),
              (std::vector<std::string>{
                  kApi + kProductApiTokenPath, kApi + kProductApiUploadLogPath, kApi + kProductApiWhiteListPath,
                  std::string("/code5") + kProductApiWhiteListPath, kApi + kProductApiLogReportPath}));
    EXPECT_EQ(Count(log.Text(), "[ERROR] add white list failed! code=[5].\r\n"), 1u);
}

// The service refuses a report without a version and a ticket without a
// product: both hosts are asked, the run fails and says so.
TEST_F(ReportersTest, RefusedReportsAreLogged) {
    LogCapture log;
    StartOwnLog();
    CLogReporter logReporter(kSign, "");
    EXPECT_FALSE(logReporter.SendLogs(L""));
    std::vector<SeenRequest> seen = server.Requests();
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[3].path, kApi + kProductApiLogReportPath);
    EXPECT_EQ(seen[4].path, std::string("/refuse") + kProductApiLogReportPath);
    EXPECT_EQ(seen[4].body, seen[3].body);

    server.Reset();
    CSupportReporter support(kSign, kOwnVersion);
    support.SetSupportProductId("none");
    support.SetTicket(L"t", L"c", L"a@b.test");
    EXPECT_FALSE(support.SendLogs(L""));
    seen = server.Requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[2].path, kApi + kProductApiTicketPath);
    EXPECT_EQ(seen[3].path, std::string("/refuse") + kProductApiTicketPath);

    const std::string text = log.Text();
    EXPECT_EQ(Count(text, "[ERROR] log_reports failed! result=[{\"code\":401,\"msg\":\"unauthorized\"}]\r\n"), 1u);
    EXPECT_EQ(Count(text, "[ERROR] report support failed! code=[401].\r\n"), 1u);
    EXPECT_EQ(Count(text, "[WARN] switch host domain.\r\n"), 2u);
}

TEST_F(ReportersTest, SupportTicketTable) {
    struct Case {
        const wchar_t* contact;
        const char* supportId;
        const char* contactJson;
        long long productId;
    };
    const Case cases[] = {
        {L"user@example.test", "4321abc", "\"contact_type\":\"email\",\"email\":\"user@example.test\"", 4321},
        {L"13800138000", "77", "\"contact_type\":\"mobile\",\"mobile\":\"13800138000\"", 77},
    };
    for (const Case& c : cases) {
        server.Reset();
        LogCapture log;
        const std::string ownBytes = StartOwnLog();
        const std::wstring ownLog = g_pSimpleLog->CurrentFile();
        ScratchDir dir;
        const std::wstring installer = dir.Path() + L"PYM-9.log";
        ASSERT_TRUE(WriteFileBytes(dir.Path() + L"PYM-9.SubPack1.log", "sub 1\r\n"));

        CSupportReporter reporter(kSign, kOwnVersion);
        reporter.SetSupportProductId(c.supportId);
        reporter.SetProductVersion("9.8.7");
        EXPECT_TRUE(reporter.SetTicket(L"Install \"failed\"", L"Line 1\nLine 2", c.contact));
        const std::string sentBytes = ReadFileBytes(ownLog);  // with the two lines SetTicket logs
        EXPECT_TRUE(reporter.SendLogs(installer));

        const std::vector<SeenRequest> seen = server.Requests();
        const std::string upload = kApi + kProductApiTicketFilePath;
        ASSERT_EQ(Paths(seen), (std::vector<std::string>{kApi + kProductApiTokenPath, upload, upload,
                                                         kApi + kProductApiTicketPath}));
        const std::vector<std::string> headers = UploadHeaders("pym-token-1", false, "");
        ExpectUpload(seen[1], upload, FileName(ownLog), sentBytes, headers);
        ExpectUpload(seen[2], upload, "PYM-9.SubPack1.log", "sub 1\r\n", headers);
        EXPECT_EQ(OwnHeaders(seen[3], true), JsonHeaders("pym-token-1"));
        EXPECT_EQ(seen[3].body, std::string("{\"title\":\"Install \\\"failed\\\"\",\"contents\":\"Line 1\\nLine 2\",") +
                                    c.contactJson + ",\"product_id\":" + std::to_string(c.productId) +
                                    ",\"product_version\":\"9.8.7\",\"ticket_form_id\":10310875932697,"
                                    "\"attachment\":[{\"token\":\"att-1\",\"file_name\":\"" +
                                    FileName(ownLog) +
                                    "\"},{\"token\":\"att-2\",\"file_name\":\"PYM-9.SubPack1.log\"}]}");
        const std::string text = log.Text();
        std::string contact;
        for (const wchar_t* p = c.contact; *p != 0; ++p) contact += static_cast<char>(*p);
        // The log (uploaded with the ticket) names the kind of contact, never the contact.
        EXPECT_EQ(Count(text, contact), 0u) << text;
        EXPECT_EQ(
            Count(text, "[INFO] contact: " + std::string(contact.find('@') != std::string::npos ? "email" : "mobile") +
                            " given.\r\n"),
            1u);
        EXPECT_EQ(Count(text, "[INFO] content: Line 1\r\nLine 2\r\n"), 1u);
        EXPECT_EQ(Count(text, "[INFO] report support.\r\n"), 1u);
    }
}

}  // namespace
