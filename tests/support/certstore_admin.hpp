// What the tests do to the current user's store beside what the product does: add the keys and
// certificates of a PKCS #12 file, and remove an identity's key and certificate. The product only
// lists and signs, so these stay out of its interface; the classes of the Windows source name
// `StoreAdmin` their friend so that it can reach their handles.
#pragma once

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>
#include <string>

#include "certstore/windows/errors.hpp"
#include "certstore/windows/store.hpp"

namespace certstore {

struct StoreAdmin {
    // Adds the certificates and keys of a PKCS #12 file protected by `password` to `store`, the
    // user's "MY" store opened by Open().
    static qa::Error Import(Store& store, std::span<const uint8_t> data, const std::string& password) {
        auto* win = dynamic_cast<winStore*>(&store);
        if (win == nullptr || !win->store_) return qa::plainError("store is closed");
        if (data.size() > std::numeric_limits<DWORD>::max()) return qa::plainError("PFX too large");
        auto wide = stringToUTF16(password);
        if (!wide) return wide.error();

        CRYPT_DATA_BLOB blob{static_cast<DWORD>(data.size()), const_cast<BYTE*>(data.data())};
        const auto pw = reinterpret_cast<LPCWSTR>(wide->get());
        // Keys go to the CNG software provider, which signs with every SHA-2 hash. A platform that
        // does not know that flag refuses it; the keys then go to the provider that it chooses.
        UniqueStore pfx(calls().PFXImportCertStore(&blob, pw, CRYPT_USER_KEYSET | PKCS12_PREFER_CNG_KSP));
        qa::Error err = pfx ? nullptr : lastError("failed to import PFX");
        if (err && !hasCode(err, status(ERROR_INVALID_PASSWORD))) {
            pfx.reset(calls().PFXImportCertStore(&blob, pw, CRYPT_USER_KEYSET));
            err = pfx ? nullptr : lastError("failed to import PFX");
        }
        volatile char16_t* secret = wide->get();
        for (size_t i = 0; secret[i] != 0; ++i) secret[i] = 0;
        if (err) return err;

        size_t added = 0;
        PCCERT_CONTEXT ctx = nullptr;
        // Each round releases the previous context; one left in hand is released by hand.
        while ((ctx = calls().CertEnumCertificatesInStore(pfx.get(), ctx)) != nullptr) {
            if (!calls().CertAddCertificateContextToStore(win->store_.get(), ctx,
                                                          CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
                qa::Error e = lastError("failed to add certificate to store");
                calls().CertFreeCertificateContext(ctx);
                return e;
            }
            ++added;
        }
        if (added == 0) return qa::plainError("no certificates in PFX");
        return nullptr;
    }

    // Removes the private key and the certificate from the store, then closes the identity.
    static qa::Error Delete(Identity& identity) {
        auto* id = dynamic_cast<winIdentity*>(&identity);
        if (id == nullptr || id->chain_.empty()) return qa::plainError("identity is closed");
        // The key first: a certificate left without its key is no longer an identity, while a key
        // left without its certificate could not be found again.
        auto key = id->getPrivateKey();
        if (!key) return key.error();
        if (qa::Error e = deleteKey(**key)) {
            // The signer may have lost its handle; the next Signer() acquires the key afresh.
            id->signer_->Close();
            id->signer_.reset();
            return e;
        }

        auto store = openStore();
        if (!store) return store.error();
        const PCCERT_CONTEXT found = calls().CertFindCertificateInStore(
            (*store)->store_.get(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_EXISTING,
            id->chain_.front().context.get(), nullptr);
        if (!found) return lastError("failed to find certificate in store");
        // The call releases `found`, whether it succeeds or not.
        if (!calls().CertDeleteCertificateFromStore(found)) return lastError("failed to delete certificate");
        id->Close();
        return nullptr;
    }

private:
    // Deletes the key from its provider. The handle is released, except when a CNG deletion
    // fails; a CryptoAPI handle is released before its container is deleted.
    static qa::Error deleteKey(winPrivateKey& key) {
        if (key.cngHandle_) {
            const SECURITY_STATUS st = calls().NCryptDeleteKey(key.cngHandle_.get(), 0);
            if (st != 0) return qa::wrapError("failed to delete key", checkStatus(st));
            key.cngHandle_.release();  // a successful NCryptDeleteKey has freed the handle
            return nullptr;
        }
        if (key.capiProv_) {
            auto container = provText(key.capiProv_.get(), PP_CONTAINER, "failed to get key container name");
            if (!container) return container.error();
            auto provider = provText(key.capiProv_.get(), PP_NAME, "failed to get key provider name");
            if (!provider) return provider.error();
            BYTE typeBytes[4] = {};
            DWORD typeLen = sizeof typeBytes;
            if (!calls().CryptGetProvParam(key.capiProv_.get(), PP_PROVTYPE, typeBytes, &typeLen, 0))
                return lastError("failed to get key provider type");
            DWORD type = 0;
            std::memcpy(&type, typeBytes, sizeof type);
            // Our handle goes first: a provider may write a container back when a handle on it is
            // released. With CRYPT_DELETEKEYSET the call deletes the container and hands out no handle.
            key.capiProv_.reset();
            HCRYPTPROV unused = 0;
            if (!calls().CryptAcquireContextA(&unused, container->c_str(), provider->c_str(), type,
                                              CRYPT_DELETEKEYSET))
                return lastError("failed to delete key");
            return nullptr;
        }
        return qa::plainError("bad private key");
    }

    static qa::Result<std::string> provText(HCRYPTPROV prov, DWORD param, const char* what) {
        DWORD size = 0;
        if (!calls().CryptGetProvParam(prov, param, nullptr, &size, 0)) return qa::fail(lastError(what));
        std::string text(size, '\0');
        if (!calls().CryptGetProvParam(prov, param, reinterpret_cast<BYTE*>(text.data()), &size, 0))
            return qa::fail(lastError(what));
        text.resize(std::min<size_t>(size, text.size()));
        if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
        return text;
    }
};

}  // namespace certstore
