// Runs the RSASSA-PKCS1-v1_5 SHA-256 verification vectors of a Wycheproof file through
// crypto::verifyRsaSha256. Shared by the native and the Windows tests.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "x509/crypto.hpp"

namespace x509test {

// Decodes two characters per byte, so "0aFF" becomes {0x0A, 0xFF}. `c | 0x20` lower-cases letters,
// so 'A' and 'a' both give 10. A trailing odd character is dropped, and an empty string gives no
// bytes.
inline qa::Bytes hexBytes(std::string_view hex) {
    qa::Bytes out;
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    return out;
}

// readable stays false until the file is opened and parsed. The three counts tally vectors by
// their expected result, whatever the verifier answered.
struct WycheproofOutcome {
    bool readable = false;
    int valid = 0, invalid = 0, acceptable = 0;
    // "tcId N: expected ..., got ..." for every vector whose result differs.
    std::vector<std::string> mismatches;
};

// A missing member reads as an empty string, which hexBytes turns into no bytes.
inline std::string memberText(const json::Valor& v, std::string_view name) {
    const json::Valor* m = v.membro(name);
    return m ? m->texto : std::string();
}

inline WycheproofOutcome runWycheproof(const std::string& path) {
    WycheproofOutcome out;
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto doc = json::ler(text.str());
    // Returns with readable false if the file cannot be opened, the JSON fails to parse or there
    // is no testGroups.
    if (!in || !doc || !doc->membro("testGroups")) return out;
    out.readable = true;
    // Each group carries one public key that is shared by all its tests.
    for (const auto& group : doc->membro("testGroups")->itens) {
        const json::Valor* key = group.membro("publicKey");
        if (!key) {
            // A group without a key counts as a mismatch, so a malformed vector file cannot pass
            // quietly.
            out.mismatches.push_back("group without publicKey");
            continue;
        }
        const qa::Bytes n = hexBytes(memberText(*key, "modulus"));
        const qa::Bytes e = hexBytes(memberText(*key, "publicExponent"));
        const json::Valor* tests = group.membro("tests");
        if (!tests) continue;
        for (const auto& t : tests->itens) {
            const std::string result = memberText(t, "result");
            const qa::Bytes msg = hexBytes(memberText(t, "msg"));
            const qa::Bytes sig = hexBytes(memberText(t, "sig"));
            // The message is hashed here because verifyRsaSha256 takes the digest, not the
            // message.
            const auto digest = crypto::sha256(msg);
            const bool ok = crypto::verifyRsaSha256(n, e, digest, sig);
            // The label is "?" when tcId is missing, so the mismatch is still recorded.
            const std::string id = "tcId " + (t.membro("tcId") ? t.membro("tcId")->texto : "?");
            if (result == "valid") {
                ++out.valid;
                if (!ok) out.mismatches.push_back(id + ": valid signature refused");
            } else if (result == "invalid") {
                ++out.invalid;
                if (ok) out.mismatches.push_back(id + ": invalid signature accepted");
            } else if (result == "acceptable") {
                ++out.acceptable;  // either answer is right
            } else {
                // An unknown result counts in no total but is reported as a mismatch.
                out.mismatches.push_back(id + ": unknown result " + result);
            }
        }
    }
    return out;
}

}  // namespace x509test
