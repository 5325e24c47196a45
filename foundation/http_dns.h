// HTTP-DNS resolver: IPv4 addresses of a host name from a public HTTP-DNS
// service over HTTPS, for download hosts the system's resolver
// gave no address for.
//
// Settings (UTF-8, empty by default; see foundation/settings.h):
//   httpdns.primary, httpdns.fallback  "https://host[:port]", no path
//   httpdns.uid, httpdns.ak, httpdns.key  the account id, access-key id and
//       signing key, each stored as the Base64 of the plain value
// With any of them unusable (empty, an address that is not https, an account
// value that would change the query) nothing is asked of that address.
#pragma once

#include <string>
#include <vector>

// Appends the IPv4 addresses the service gives for hostName (UTF-8) to
// addresses, in reply order; entries already there stay. Only a syntactically
// valid DNS host name is asked for, and only dotted-quad IPv4 entries of the
// reply are taken. Returns whether addresses is non-empty afterwards. Blocks
// for up to two requests (the primary, then the fallback when the primary
// gives an empty reply or fails); calls share no state.
bool HttpDnsResolve(const std::string& hostName, std::vector<std::string>& addresses);

// The checks the resolver applies, for its callers and tests.
// Letters, digits, hyphens and dots; labels of 1 to 63 characters that
// neither start nor end with a hyphen; at most 253 characters in all (no
// trailing dot).
bool IsValidDnsHostName(const std::string& name);
// Four decimal octets 0 to 255 separated by dots, each of 1 to 3 digits and
// without leading zeros ("0" itself is fine), nothing before or after.
bool IsDottedQuadIpv4(const std::string& text);
