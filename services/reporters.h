// The reporters: one upload run of the program's log files to the maker's
// product web API. CLogReporter sends them to the log service and files a
// log report; CSupportReporter attaches them to a support ticket.
//
// A reporter is made for one run (a local object), optionally given its
// fields, run once with SendLogs and destroyed. It is used by one thread; the
// run blocks that thread for all of its requests.
//
// None of the application key, the app secret or the access token is ever
// written to the log.
#pragma once

#include <string>
#include <vector>

// The product id under which the installer itself reports.
extern const char kReporterProductId[];  // "14424"

class CBaseReporter {
public:
    // The identity of this machine (the shared client identity) and the
    // program's own file version.
    CBaseReporter();
    // The same with the identity and the program's version given; the product
    // version starts as that version.
    CBaseReporter(const std::string& clientSign, const std::string& ownVersion);
    virtual ~CBaseReporter();
    CBaseReporter(const CBaseReporter&) = delete;
    CBaseReporter& operator=(const CBaseReporter&) = delete;

    // Whether the reporter can run.
    virtual bool Init() = 0;
    // Uploads one existing file (wide path); true when the service took it.
    virtual bool UploadFile(const std::wstring& path) = 0;
    // Files the report or ticket for the uploaded paths; true when accepted.
    virtual bool Report(const std::vector<std::wstring>& uploaded) = 0;

    // The whole run: a fresh access token, the program's own log file, then
    // the installer log and its three sub-package logs, then the report.
    // True when the final report or ticket was accepted.
    bool SendLogs(const std::wstring& installerLogPath);

    // The multipart upload of the file at the UTF-8 path as the part "file",
    // with the bearer token and, when withAppHeaders is set, the
    // application header set; tried on the alternate host when the main
    // host's reply is not a success. Returns the reply.
    std::string UploadFileRequest(const std::string& path, const std::string& file, bool withAppHeaders);

    // The installer log itself, then base + ".SubPack1.log" to ".SubPack3.log"
    // (base: the path without its last four characters). None for an empty
    // path.
    static std::vector<std::wstring> InstallerLogCandidates(const std::wstring& installerLogPath);
    // The file the process logger writes (or, without a logger, where it
    // would be); empty when neither is known.
    static std::wstring OwnLogFile();
    // The leading decimal number of the text (0 without one).
    static long long LeadingNumber(const std::string& text);

    void SetSupportProductId(const std::string& id) { supportProductId = id; }
    void SetProductVersion(const std::string& version) { productVersion = version; }
    const std::string& GetClientSign() const { return clientSign; }
    const std::string& GetProductVersion() const { return productVersion; }
    const std::string& GetSupportProductId() const { return supportProductId; }
    bool IsReady() const { return ready; }

protected:
    bool ready = false;
    std::string pid;
    std::string clientSign;
    std::string supportProductId;
    std::string productVersion;
    std::string ownVersion;
    std::string accessToken;
};

class CLogReporter : public CBaseReporter {
public:
    CLogReporter() = default;
    CLogReporter(const std::string& clientSign, const std::string& ownVersion)
        : CBaseReporter(clientSign, ownVersion) {}

    bool Init() override;
    bool UploadFile(const std::wstring& path) override;
    bool Report(const std::vector<std::wstring>& uploaded) override;

    // Puts this client on the log service's white-list; true when accepted.
    bool AddWhiteList();

    void SetRemark(const std::string& text) { remark = text; }
    const std::vector<std::string>& GetUploadResults() const { return uploadResults; }

private:
    std::vector<std::string> uploadResults;
    std::string remark;
};

class CSupportReporter : public CBaseReporter {
public:
    CSupportReporter() = default;
    CSupportReporter(const std::string& clientSign, const std::string& ownVersion)
        : CBaseReporter(clientSign, ownVersion) {}

    bool Init() override;
    bool UploadFile(const std::wstring& path) override;
    bool Report(const std::vector<std::wstring>& uploaded) override;

    // Keeps the ticket's fields in UTF-8; always true.
    bool SetTicket(const std::wstring& ticketTitle, const std::wstring& ticketContents,
                   const std::wstring& ticketContact);

    const std::vector<std::string>& GetAttachmentResults() const { return attachmentResults; }

private:
    std::string title;
    std::string contents;
    std::string contact;
    std::vector<std::string> attachmentResults;
};
