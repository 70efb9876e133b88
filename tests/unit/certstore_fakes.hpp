// Fakes of the certificate-access call layer. `LoudCalls` replaces every entry of the table with a
// function that fails the test, naming the call and the calls made before it; a test then replaces
// only the entries that it expects to be called, each of which records itself with `note`.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

#include "certstore/windows/calls.hpp"

namespace certfake {

// The calls made so far by the fakes of the current test, in order.
inline std::vector<std::string>& callLog() {
    static std::vector<std::string> log;
    return log;
}
inline void note(const std::string& call) { callLog().push_back(call); }
inline std::string history() {
    std::string out;
    for (const auto& c : callLog()) out += (out.empty() ? "" : ", ") + c;
    return out.empty() ? "none" : out;
}
inline size_t countOf(const std::string& call) {
    return static_cast<size_t>(std::count(callLog().begin(), callLog().end(), call));
}

template <size_t N>
struct Name {
    char text[N];
    constexpr Name(const char (&s)[N]) { std::copy_n(s, N, text); }
};

template <class F, Name N>
struct Loud;
template <class R, class... A, Name N>
struct Loud<R (*)(A...), N> {
    static R call(A...) {
        ADD_FAILURE() << "unexpected call to " << N.text << " after " << callLog().size()
                      << " expected call(s): " << history();
        if constexpr (!std::is_void_v<R>) return R{};
    }
};

#define QA_LOUD(member) calls.member = &Loud<decltype(certstore::Calls::member), #member>::call

class LoudCalls : public ::testing::Test {
protected:
    LoudCalls() {
        callLog().clear();
        auto& calls = certstore::calls();
        QA_LOUD(CertOpenStore);
        QA_LOUD(CertCloseStore);
        QA_LOUD(CertFindChainInStore);
        QA_LOUD(CertFreeCertificateChain);
        QA_LOUD(CertDuplicateCertificateContext);
        QA_LOUD(CertFreeCertificateContext);
        QA_LOUD(CertGetCertificateContextProperty);
        QA_LOUD(CryptAcquireCertificatePrivateKey);
        QA_LOUD(CryptCreateHash);
        QA_LOUD(CryptGetHashParam);
        QA_LOUD(CryptSetHashParam);
        QA_LOUD(CryptSignHashA);
        QA_LOUD(CryptDestroyHash);
        QA_LOUD(CryptReleaseContext);
        QA_LOUD(NCryptSignHash);
        QA_LOUD(NCryptFreeObject);
        QA_LOUD(GetLastError);
        QA_LOUD(SetLastError);
        QA_LOUD(FormatMessageA);
        QA_LOUD(LocalFree);
        QA_LOUD(PFXImportCertStore);
        QA_LOUD(CertEnumCertificatesInStore);
        QA_LOUD(CertAddCertificateContextToStore);
        QA_LOUD(CertFindCertificateInStore);
        QA_LOUD(CertDeleteCertificateFromStore);
        QA_LOUD(NCryptDeleteKey);
        QA_LOUD(CryptAcquireContextA);
        QA_LOUD(CryptGetProvParam);
    }

    // A thread last-error value that the fakes set and the component reads.
    static inline certstore::DWORD fakeLastError = 0;
    void useFakeLastError() {
        fakeLastError = 0;
        certstore::calls().GetLastError = [] { return fakeLastError; };
        certstore::calls().SetLastError = [](certstore::DWORD e) {
            note("SetLastError");
            fakeLastError = e;
        };
    }
    // The platform's (the stand-in's) system texts, so that error texts read as they will.
    void useSystemTexts() {
        certstore::calls().FormatMessageA = certstore::platformCalls().FormatMessageA;
        certstore::calls().LocalFree = certstore::platformCalls().LocalFree;
    }

private:
    certstore::CallsOverride restore_;
};

#undef QA_LOUD

}  // namespace certfake
