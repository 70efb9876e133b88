#include "certstore/nss/nss_signer.hpp"

#include <optional>
#include <vector>

#include "certstore/key_failure.hpp"
#include "certstore/nss/module_discovery.hpp"
#include "certstore/nss/nss_errors.hpp"

namespace certstore::nss {

namespace {

// The DER prefix of the DigestInfo of each hash the signer knows.
std::optional<std::vector<uint8_t>> digestInfoPrefix(Hash h) {
    switch (h) {
        case Hash::SHA1:
            return std::vector<uint8_t>{0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                        0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
        case Hash::SHA256:
            return std::vector<uint8_t>{0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                        0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
        case Hash::SHA384:
            return std::vector<uint8_t>{0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                        0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
        case Hash::SHA512:
            return std::vector<uint8_t>{0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                        0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};
        default:
            return std::nullopt;
    }
}

// A PKCS#11 session of our own on the slot, closed when it goes.
class Session {
public:
    Session(CK_FUNCTION_LIST* f, CK_SLOT_ID slot) : f_(f) {
        rv_ = f_->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &h_);
    }
    ~Session() {
        if (rv_ == CKR_OK) f_->C_CloseSession(h_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    CK_RV rv() const { return rv_; }
    CK_SESSION_HANDLE handle() const { return h_; }

private:
    CK_FUNCTION_LIST* f_;
    CK_SESSION_HANDLE h_ = CK_INVALID_HANDLE;
    CK_RV rv_ = CKR_GENERAL_ERROR;
};

// Whether the token is logged in, as a session of our own sees it: the login is the token's, for
// every session of the process, and NSS's own session may be gone since a removal.
bool loggedIn(PK11SlotInfo* slot) {
    CK_FUNCTION_LIST* f = functions(slot);
    if (!f) return false;
    Session s(f, api()->PK11_GetSlotID(slot));
    CK_SESSION_INFO info{};
    if (s.rv() != CKR_OK || f->C_GetSessionInfo(s.handle(), &info) != CKR_OK) return false;
    return info.state == CKS_RO_USER_FUNCTIONS || info.state == CKS_RW_USER_FUNCTIONS ||
           info.state == CKS_RW_SO_FUNCTIONS;
}

// Logs the token out, through a session of our own and NSS's; run too on the thread of a login or
// signature that came back too late, so that no login survives a failure.
void logOut(PK11SlotInfo* slot) {
    if (CK_FUNCTION_LIST* f = functions(slot)) {
        Session s(f, api()->PK11_GetSlotID(slot));
        if (s.rv() == CKR_OK) f->C_Logout(s.handle());
    }
    api()->PK11_Logout(slot);
}

// What one call to the token gave back.
struct Answer {
    CK_RV rv = CKR_OK;         // the token's answer to our own PKCS#11 call
    PRErrorCode nssError = 0;  // or NSS's error, when an NSS call failed
    bool needsPin = false;     // the key wants the PIN for this signature and none is at hand
    qa::Bytes signature;       // owned here, whichever thread ends with it
};

class nssSigner final : public Signer, public SigningSession {
public:
    nssSigner(UniqueCert cert, UniqueSlot slot, std::string token, x509::CertificatePtr parsed,
              SlotRecordPtr record, const Options& o)
        : cert_(std::move(cert)),
          slot_(std::move(slot)),
          token_(std::move(token)),
          parsed_(std::move(parsed)),
          record_(std::move(record)),
          askPin_(o.askPin),
          tokenTimeout_(o.tokenTimeout),
          pinPadTimeout_(o.pinPadTimeout),
          padded_(api()->PK11_ProtectedAuthenticationPath(slot_.get())) {}

    // A login made for this signer ends at the latest with it.
    ~nssSigner() override {
        if (!loggedIn_ || busy()) return;
        within<bool>(record_, tokenTimeout_, [slot = reference(slot_.get())] {
            logOut(slot.get());
            return true;
        });
    }

    const x509::PublicKey& Public() const override { return parsed_->publicKey; }

    // The request's signatures are done: the PIN is wiped (by a call abandoned with it, once that
    // call returns) and the slot logged out (by an abandoned call, once it returns: it logs out then).
    void EndSigning() override {
        pin_.reset();
        if (!loggedIn_) return;
        loggedIn_ = false;
        if (busy()) return;
        (void)within<bool>(record_, tokenTimeout_, [slot = reference(slot_.get())] {
            logOut(slot.get());
            return true;
        });
    }

    qa::Result<qa::Bytes> Sign(std::span<const uint8_t> digest, Hash hash) override {
        const auto prefix = digestInfoPrefix(hash);
        if (!prefix) return qa::fail(errUnsupportedHashAlgorithm);
        if (digest.size() != digestLength(hash)) return qa::fail(qa::plainError("tamanho de resumo inválido"));
        if (busy()) return qa::fail(stuckError(token_));
        auto present = within<bool>(record_, tokenTimeout_, [slot = reference(slot_.get())] {
            return api()->PK11_IsPresent(slot.get()) != PR_FALSE;
        });
        if (!present) return qa::fail(timedOut(token_));
        if (!*present)
            return qa::fail(keyFailure(KeyFailure::tokenRemoved, "o token \"" + token_ + "\" foi retirado"));
        if (qa::Error e = login()) return qa::fail(std::move(e));

        std::vector<uint8_t> data = *prefix;
        data.insert(data.end(), digest.begin(), digest.end());
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto r = signOnce(data);
            if (!r) return qa::fail(std::move(r.error()));
            if (!r->needsPin) return std::move(r->signature);
            // The key wants the PIN for each signature, and the token needed no login before.
            if (qa::Error e = askForPin()) return qa::fail(std::move(e));
        }
        return qa::fail(qa::plainError("o token \"" + token_ + "\" pediu o PIN de novo"));
    }

private:
    // Whether nothing may be sent to the token now: a call to it was abandoned and has not
    // returned, or a refresh that holds its module has not.
    bool busy() { return record_->stuck() || heldByRefresh(api()->PK11_GetModule(slot_.get())); }

    // The key's modulus as tokens keep it, without leading zero bytes.
    std::vector<uint8_t> modulus() const {
        std::vector<uint8_t> m(parsed_->publicKey.modulus.begin(), parsed_->publicKey.modulus.end());
        while (m.size() > 1 && m.front() == 0) m.erase(m.begin());
        return m;
    }

    qa::Result<Answer> signOnce(const std::vector<uint8_t>& data) {
        const size_t length = parsed_->publicKey.modulus.size() + 16;
        auto r = within<Answer>(
            record_, padded_ ? pinPadTimeout_ : tokenTimeout_,
            [slot = reference(slot_.get()), modulusBytes = modulus(), data = std::vector<uint8_t>(data), pin = pin_,
             padded = padded_, length]() mutable {
                Answer a;
                CK_FUNCTION_LIST* f = functions(slot.get());
                Session s(f, api()->PK11_GetSlotID(slot.get()));
                if ((a.rv = s.rv()) != CKR_OK) return a;
                // The private key whose modulus is the certificate's, found in our own session (the
                // login is the token's, so NSS's view of it plays no part).
                CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
                CK_ATTRIBUTE search[] = {{CKA_CLASS, &keyClass, sizeof keyClass},
                                        {CKA_MODULUS, modulusBytes.data(), static_cast<CK_ULONG>(modulusBytes.size())}};
                CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
                CK_ULONG count = 0;
                if ((a.rv = f->C_FindObjectsInit(s.handle(), search, 2)) != CKR_OK) return a;
                a.rv = f->C_FindObjects(s.handle(), &key, 1, &count);
                f->C_FindObjectsFinal(s.handle());
                if (a.rv != CKR_OK) return a;
                if (count == 0) {
                    a.nssError = api()->PK11_IsPresent(slot.get()) ? SEC_ERROR_NO_KEY : SEC_ERROR_NO_TOKEN;
                    return a;
                }
                // Kept until C_Sign has returned: some modules read it only then.
                CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
                if ((a.rv = f->C_SignInit(s.handle(), &mechanism, key)) != CKR_OK) return a;
                CK_BBOOL always = CK_FALSE;
                CK_ATTRIBUTE attribute{CKA_ALWAYS_AUTHENTICATE, &always, sizeof always};
                if (f->C_GetAttributeValue(s.handle(), key, &attribute, 1) == CKR_OK && always == CK_TRUE) {
                    if (!padded && !pin) {
                        a.needsPin = true;
                        return a;
                    }
                    // The PIN of this signature: typed on the PIN pad, or the one the user gave.
                    CK_UTF8CHAR_PTR p =
                        padded ? nullptr : reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin->c_str()));
                    const CK_ULONG n = padded ? 0 : pin->size();
                    if ((a.rv = f->C_Login(s.handle(), CKU_CONTEXT_SPECIFIC, p, n)) != CKR_OK) return a;
                }
                a.signature.resize(length);
                CK_ULONG written = length;
                a.rv = f->C_Sign(s.handle(), data.data(), data.size(), a.signature.data(), &written);
                if (a.rv == CKR_OK) {
                    a.signature.resize(written);
                } else {
                    a.signature.clear();
                }
                return a;
            },
            [slot = shared(slot_.get())](Answer&) { logOut(slot.get()); });
        if (!r) return qa::fail(timedOut(token_));
        if (r->nssError)
            return qa::fail(nssError("o token \"" + token_ + "\" não achou a chave", r->nssError));
        if (r->rv != CKR_OK) return qa::fail(tokenError("o token \"" + token_ + "\" não assinou", r->rv));
        return std::move(*r);
    }

    // The PIN dialog, with what the token says of the tries left. An empty PIN counts as a cancel:
    // it is never sent to the token.
    qa::Error askForPin() {
        auto info = within<std::optional<CK_TOKEN_INFO>>(
            record_, tokenTimeout_, [slot = reference(slot_.get())]() -> std::optional<CK_TOKEN_INFO> {
                CK_TOKEN_INFO info{};
                if (api()->PK11_GetTokenInfo(slot.get(), &info) != SECSuccess) return std::nullopt;
                return info;
            });
        if (!info) return timedOut(token_);
        const CK_FLAGS flags = *info ? (*info)->flags : 0;
        if (flags & CKF_USER_PIN_LOCKED)
            return keyFailure(KeyFailure::pinBlocked, "o PIN do token \"" + token_ + "\" está bloqueado");
        PinRequest request{token_, parsed_->subject.commonName(), (flags & CKF_USER_PIN_COUNT_LOW) != 0,
                          (flags & CKF_USER_PIN_FINAL_TRY) != 0};
        std::optional<Pin> pin = askPin_ ? askPin_(request) : std::nullopt;
        if (!pin || pin->empty())
            return keyFailure(KeyFailure::cancelled,
                              "a digitação do PIN do token \"" + token_ + "\" foi cancelada");
        pin_ = std::make_shared<Pin>(std::move(*pin));
        return nullptr;
    }

    // Logs in to the token when it needs it: the PIN from the dialog, or the token's own PIN pad. A
    // login that this signer did not make is not trusted: the slot is logged out and the PIN asked.
    qa::Error login() {
        if (loggedIn_ || !api()->PK11_NeedLogin(slot_.get())) return nullptr;
        auto foreign = within<bool>(record_, tokenTimeout_, [slot = reference(slot_.get())] {
            if (!loggedIn(slot.get())) return false;
            logOut(slot.get());
            return true;
        });
        if (!foreign) return timedOut(token_);
        if (!padded_) {
            if (qa::Error e = askForPin()) return e;
        }
        auto r = within<CK_RV>(
            record_, padded_ ? pinPadTimeout_ : tokenTimeout_,
            [slot = reference(slot_.get()), pin = pin_, padded = padded_]() {
                CK_FUNCTION_LIST* f = functions(slot.get());
                Session s(f, api()->PK11_GetSlotID(slot.get()));
                if (s.rv() != CKR_OK) return s.rv();
                CK_UTF8CHAR_PTR p =
                    padded ? nullptr : reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin->c_str()));
                const CK_RV rv = f->C_Login(s.handle(), CKU_USER, p, padded ? 0 : pin->size());
                // The login is the token's, for every session of the process: NSS's included.
                return rv == CKR_USER_ALREADY_LOGGED_IN ? CKR_OK : rv;
            },
            [slot = shared(slot_.get())](CK_RV& rv) {
                if (rv == CKR_OK) logOut(slot.get());
            });
        if (!r) return timedOut(token_);
        if (*r != CKR_OK) return tokenError("o token \"" + token_ + "\" recusou o login", *r);
        loggedIn_ = true;
        return nullptr;
    }

    UniqueCert cert_;
    UniqueSlot slot_;
    std::string token_;
    x509::CertificatePtr parsed_;
    SlotRecordPtr record_;
    std::function<std::optional<Pin>(const PinRequest&)> askPin_;
    std::chrono::milliseconds tokenTimeout_;
    std::chrono::milliseconds pinPadTimeout_;
    bool padded_;
    bool loggedIn_ = false;
    // The PIN of this signer's request, for keys that want it at every signature; wiped with it.
    std::shared_ptr<const Pin> pin_;
};

}  // namespace

std::shared_ptr<Signer> newSigner(UniqueCert cert, UniqueSlot slot, std::string token,
                                  x509::CertificatePtr parsed, SlotRecordPtr record, const Options& o) {
    return std::make_shared<nssSigner>(std::move(cert), std::move(slot), std::move(token), std::move(parsed),
                                       std::move(record), o);
}

}  // namespace certstore::nss
