// The retention-offer client: whether an offer exists (asked once while the
// installer prepares) and the claim of it with an e-mail address. It talks to
// the main product-API host only and asks for a fresh access token before
// each of its requests.
//
// Threads: QueryRedeem runs on the Prepare thread while the main thread may
// read the offer; ApplyRedeem on the window's offer thread. Every member is
// read and written under the one lock of the client, the offer fields
// together, so a reader sees no offer or the whole offer. The lock is never
// held across a request.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// The product version sent when none is known.
extern const char kRedeemDefaultProductVersion[];  // "4.0.5.0"
// The apply code of an offer the user already claimed.
constexpr int kRedeemAlreadyClaimed = 366001;

class RedeemApi {
public:
    // The language is "en-us". The application key is read from the
    // settings for each request, so the client may be made before the
    // settings are loaded.
    RedeemApi();
    RedeemApi(const RedeemApi&) = delete;
    RedeemApi& operator=(const RedeemApi&) = delete;

    // Stores the four values, asks for the offer and keeps it. True when an
    // offer record came back (its type may still be 0: nothing to show).
    bool QueryRedeem(int productId, const std::string& productVersion, const std::string& clientSn,
                     const std::string& version);
    // Claims the queried offer for the address: the reply's code (0 success,
    // kRedeemAlreadyClaimed, another server code, or -1 for no readable reply).
    int ApplyRedeem(const std::string& email);

    // Appends the application header set (and gives the product version its
    // default first when it is still empty).
    void AddCommonHeaders(std::vector<std::string>& headers);
    // A token from the main host only; empty on any failure. Logs nothing.
    std::string GetAccessToken();

    std::string GetTipsTitle() const;
    std::string GetTipsContent() const;
    std::string GetEmail() const;
    void SetEmail(const std::string& email);
    int GetRedeemType() const;
    int64_t GetRedeemId() const;
    int GetApplyResult() const;
    void SetApplyResult(int result);
    std::string GetProductVersion() const;

private:
    mutable std::mutex m_lock;
    std::string version;
    std::string clientSn;
    std::string appKey;
    int productId = 0;
    std::string productVersion;
    std::string lang;
    int redeemType = 0;
    int64_t redeemId = 0;
    std::string tipsTitle;
    std::string tipsContent;
    int applyResult = 0;
    std::string email;
};
