// What the tests need to read the analytics batches back: a batch body is
// "data_list=" + percent-encoded Base64 of the gzip of a JSON array of
// events + "&gzip=1".
#pragma once

#include <zlib.h>

#include <cctype>
#include <string>

namespace analytics_test {

// The whole gzip stream inflated; empty when it is malformed or cut short.
inline std::string Gunzip(const std::string& bytes) {
    z_stream stream{};
    if (inflateInit2(&stream, 31) != Z_OK) return "";
    std::string out;
    char buffer[4096];
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof(buffer);
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof(buffer) - stream.avail_out);
    }
    inflateEnd(&stream);
    return result == Z_STREAM_END ? out : "";
}

// Strict: only unreserved characters and "%" with two upper-case digits.
inline bool PercentDecodeStrict(const std::string& text, std::string* out) {
    out->clear();
    const auto hex = [](char c) {
        return (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size()) return false;
            const int high = hex(text[i + 1]), low = hex(text[i + 2]);
            if (high < 0 || low < 0) return false;
            *out += static_cast<char>(high * 16 + low);
            i += 2;
        } else if (isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~') {
            *out += c;
        } else {
            return false;
        }
    }
    return true;
}

// The Base64 part of a batch body, still percent-encoded; false when the
// body has not the batch's shape.
inline bool BatchPayload(const std::string& body, std::string* payload) {
    const std::string head = "data_list=", tail = "&gzip=1";
    if (body.size() < head.size() + tail.size() || body.compare(0, head.size(), head) != 0 ||
        body.compare(body.size() - tail.size(), tail.size(), tail) != 0) {
        return false;
    }
    *payload = body.substr(head.size(), body.size() - head.size() - tail.size());
    return true;
}

}  // namespace analytics_test
