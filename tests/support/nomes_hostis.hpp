// Document names that try to make a question lie once the bidirectional algorithm lays it out:
// right-to-left letters at the start, at the end, around digits and brackets, Arabic digits, stacked
// combining marks, and format characters that the host removes before anything is shown. Shared by
// the layout tests and the pictures of the questions on both platforms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace teste {

inline const std::vector<std::string>& nomesHostis() {
    static const std::vector<std::string> nomes = {
        "a.pdf  [1111-2222]  \u05D0",              // a right-to-left letter after a fake code
        "\u05D0.pdf",                              // one at the start
        "\u05E9\u05DC\u05D5\u05DD 1234-5678] [9",  // around digits and brackets
        "] \u05D1 [",                              // brackets only, around a letter
        "\u0661\u0662\u0663\u0664-\u0665\u0666 \u0645\u0644\u0641",  // Arabic digits and letters
        "\u0645\u0633\u062A\u0646\u062F \u0663",                     // all Arabic, ending in a digit
        "\u202E[D4C3-B2A1]  fdp.otartnoc",                           // an override (removed)
        "x\u2067\u05D2 12]\u2069 [",                                 // an isolate of its own (removed)
        // stacked combining marks
        "e\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301 \u05D3 2",
    };
    return nomes;
}

// The holder's name of a hostile certificate.
inline const char* const kTitularHostil = "\u05DE\u05E8\u05D9\u05D4 [12345678909] 7";

// Distinct digests, one per item, so that each check code is its own.
inline std::vector<std::vector<uint8_t>> resumosDistintos(size_t n) {
    std::vector<std::vector<uint8_t>> r;
    for (size_t i = 0; i < n; ++i) {
        std::vector<uint8_t> b(32);
        for (size_t j = 0; j < b.size(); ++j) b[j] = static_cast<uint8_t>(i * 37 + j * 11 + 5);
        r.push_back(b);
    }
    return r;
}

}  // namespace teste
