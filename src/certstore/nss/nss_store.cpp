#include "certstore/nss/nss_store.hpp"

#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "certstore/key_failure.hpp"
#include "certstore/nss/nss_api.hpp"

namespace certstore::nss {

Pin::Pin(std::string_view text) : text_(text) {}
Pin::Pin(Pin&& o) noexcept : text_(std::move(o.text_)) {
    // A moved-from string may keep its buffer (short strings always do).
    explicit_bzero(o.text_.data(), o.text_.size());
    o.text_.clear();
}
Pin::~Pin() { explicit_bzero(text_.data(), text_.size()); }

std::string userDatabase() {
    const char* home = std::getenv("HOME");
    return std::string("sql:") + (home && *home ? home : "") + "/.pki/nssdb";
}

namespace {

// ---------------------------------------------------------------- handles

struct FreeCert {
    void operator()(CERTCertificate* c) const { api()->CERT_DestroyCertificate(c); }
};
using UniqueCert = std::unique_ptr<CERTCertificate, FreeCert>;

struct FreeCertList {
    void operator()(CERTCertList* l) const { api()->CERT_DestroyCertList(l); }
};
using UniqueCertList = std::unique_ptr<CERTCertList, FreeCertList>;

struct FreeSlot {
    void operator()(PK11SlotInfo* s) const { api()->PK11_FreeSlot(s); }
};
using UniqueSlot = std::unique_ptr<PK11SlotInfo, FreeSlot>;

struct FreeSlotList {
    void operator()(PK11SlotList* l) const { api()->PK11_FreeSlotList(l); }
};
using UniqueSlotList = std::unique_ptr<PK11SlotList, FreeSlotList>;

struct FreePrivateKey {
    void operator()(SECKEYPrivateKey* k) const { api()->SECKEY_DestroyPrivateKey(k); }
};
using UniquePrivateKey = std::unique_ptr<SECKEYPrivateKey, FreePrivateKey>;

struct FreeModule {
    void operator()(SECMODModule* m) const { api()->SECMOD_DestroyModule(m); }
};
using UniqueModule = std::unique_ptr<SECMODModule, FreeModule>;

UniqueSlot reference(PK11SlotInfo* s) { return UniqueSlot(api()->PK11_ReferenceSlot(s)); }
UniqueCert duplicate(CERTCertificate* c) { return UniqueCert(api()->CERT_DupCertificate(c)); }

// ---------------------------------------------------------------- errors

// The NSS error of the calling thread as text: "SEC_ERROR_BAD_PASSWORD (text)".
std::string nssErrorText(PRErrorCode code) {
    const char* nome = api()->PR_ErrorToName(code);
    const char* texto = api()->PR_ErrorToString(code, 0);
    std::string t = nome ? nome : "erro " + std::to_string(code) + " do NSS";
    if (texto && *texto) t += std::string(" (") + texto + ")";
    return t;
}

// The key failure an NSS error of a key or token stands for; nullopt for any other error, which
// reaches the user as the provider's failure with its text.
std::optional<KeyFailure> failureOf(PRErrorCode code) {
    switch (code) {
        case SEC_ERROR_BAD_PASSWORD:
            return KeyFailure::wrongPin;
        case SEC_ERROR_LOCKED_PASSWORD:
            return KeyFailure::pinBlocked;
        case SEC_ERROR_NO_TOKEN:
            return KeyFailure::tokenAbsent;
        case SEC_ERROR_NO_KEY:
            return KeyFailure::keyMissing;
        default:
            return std::nullopt;
    }
}

// The error of a failed NSS call: "message: SEC_ERROR_… (NSS's text)", marked with the key failure
// it stands for when there is one.
qa::Error nssError(const std::string& message, PRErrorCode code) {
    qa::Error e = qa::plainError(message + ": " + nssErrorText(code));
    if (const auto f = failureOf(code)) return keyFailure(*f, std::move(e));
    return e;
}

// ---------------------------------------------------------------- time limits

// What an operation run on a token gives back: the NSS error is thread-local, so it is read on the
// thread that made the call.
struct Outcome {
    bool ok = false;
    PRErrorCode error = 0;
    SECItem signature{siBuffer, nullptr, 0};
};

// Runs `op` on a thread of its own and waits for it up to `limit`. A token that does not answer by
// then is left behind with that thread, which owns everything it uses; nullopt tells the caller.
template <class F>
std::optional<Outcome> withinTime(std::chrono::milliseconds limit, F op) {
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        std::optional<Outcome> result;
        bool abandoned = false;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, op = std::move(op)]() mutable {
        Outcome r = op();
        std::lock_guard lock(shared->m);
        if (shared->abandoned) {
            if (r.signature.data) api()->SECITEM_FreeItem(&r.signature, PR_FALSE);
            return;
        }
        shared->result = r;
        shared->cv.notify_one();
    }).detach();
    std::unique_lock lock(shared->m);
    if (!shared->cv.wait_for(lock, limit, [&] { return shared->result.has_value(); })) {
        shared->abandoned = true;
        return std::nullopt;
    }
    return shared->result;
}

qa::Error timedOut(const std::string& token) {
    return keyFailure(KeyFailure::timedOut, "o token \"" + token + "\" não respondeu a tempo");
}

// ---------------------------------------------------------------- process-wide NSS

// Keeps NSS from asking for a password by itself: logins happen only in Signer::Sign.
char* noPassword(PK11SlotInfo*, PRBool, void*) { return nullptr; }

// The real path of a module's library, for telling one module reached two ways.
std::string realPath(const char* path) {
    if (!path || !*path) return {};
    std::error_code ec;
    auto p = std::filesystem::canonical(path, ec);
    return ec ? std::string(path) : p.string();
}

// The libraries of the modules NSS has loaded.
std::set<std::string> loadedLibraries() {
    std::set<std::string> r;
    SECMODListLock* lock = api()->SECMOD_GetDefaultModuleListLock();
    api()->SECMOD_GetReadLock(lock);
    for (SECMODModuleList* l = api()->SECMOD_GetDefaultModuleList(); l; l = l->next) {
        if (l->module && l->module->dllName) r.insert(realPath(l->module->dllName));
    }
    api()->SECMOD_ReleaseReadLock(lock);
    return r;
}

// The modules tried so far, for the diagnostic report.
std::mutex recordsLock;
std::vector<ModuleRecord> records;

void record(ModuleRecord r) {
    std::lock_guard lock(recordsLock);
    records.push_back(std::move(r));
}

// Why a module's library did not load, as far as can be told without loading it again.
std::string notLoadedReason(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return "o arquivo do módulo não existe";
    return "o NSS não conseguiu carregar o módulo (a biblioteca não abre ou não é um módulo PKCS#11 que "
           "funcione)";
}

// Records every module the database registers (its pkcs11.txt), loaded or not. The internal
// software module has no library and is not a module the user added.
void recordDatabaseModules(const std::string& folder, const std::set<std::string>& loaded) {
    std::ifstream in(folder + "/pkcs11.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("library=")) continue;
        std::string library = line.substr(8);
        if (!library.empty() && library.back() == '\r') library.pop_back();
        if (library.size() >= 2 && library.front() == '"' && library.back() == '"')
            library = library.substr(1, library.size() - 2);
        if (library.empty()) continue;
        ModuleRecord r;
        r.path = library;
        r.source = ModuleSource::nssDatabase;
        r.loaded = loaded.contains(realPath(library.c_str()));
        if (!r.loaded) r.reason = notLoadedReason(library);
        record(std::move(r));
    }
}

// Adds p11-kit's configured modules (system and user configuration) that NSS has not loaded yet.
// Trust-policy modules hold certificate authorities and no keys: they are left out.
void loadP11KitModules() {
    const ApiP11Kit* kit = apiP11Kit();
    if (!kit) return;
    CK_FUNCTION_LIST** mods = kit->p11_kit_modules_load(nullptr, kP11KitModuleUnmanaged);
    if (!mods) return;
    std::set<std::string> loaded = loadedLibraries();
    for (CK_FUNCTION_LIST** m = mods; *m; ++m) {
        char* confianca = kit->p11_kit_config_option(*m, "trust-policy");
        const bool soConfianca = confianca && std::strcmp(confianca, "yes") == 0;
        std::free(confianca);
        char* arquivo = kit->p11_kit_module_get_filename(*m);
        char* nome = kit->p11_kit_module_get_name(*m);
        const std::string caminho = realPath(arquivo);
        std::string rotulo = nome ? nome : caminho;
        std::free(arquivo);
        std::free(nome);
        if (soConfianca || caminho.empty() || loaded.contains(caminho)) continue;
        // The module spec quotes its values; a quote inside one cannot be written there.
        if (caminho.find('"') != std::string::npos) continue;
        if (rotulo.find('"') != std::string::npos) rotulo = caminho;
        std::string spec = "name=\"" + rotulo + "\" library=\"" + caminho + "\"";
        UniqueModule mod(api()->SECMOD_LoadUserModule(spec.data(), nullptr, PR_FALSE));
        // A module that fails to load leaves its tokens out, not the listing.
        ModuleRecord rec;
        rec.path = caminho;
        rec.source = ModuleSource::p11kit;
        rec.loaded = mod && mod->loaded;
        if (!rec.loaded) rec.reason = notLoadedReason(caminho);
        record(std::move(rec));
        if (mod && mod->loaded) loaded.insert(caminho);
    }
    kit->p11_kit_modules_release(mods);
}

// Initialises NSS once for the process: read-only on the database, or without one when the folder
// is absent.
qa::Error initialise(const Options& o) {
    static std::once_flag once;
    static qa::Error failure;
    std::call_once(once, [&o] {
        if (!api()) {
            failure = qa::plainError("não foi possível carregar o NSS (libnss3.so)");
            return;
        }
        api()->PK11_SetPasswordFunc(noPassword);
        std::string db = o.database.empty() ? userDatabase() : o.database;
        if (db.starts_with("sql:")) db = db.substr(4);
        std::error_code ec;
        SECStatus r;
        if (std::filesystem::is_directory(db, ec)) {
            r = api()->NSS_Initialize(("sql:" + db).c_str(), "", "", SECMOD_DB,
                                      NSS_INIT_READONLY | NSS_INIT_NOROOTINIT | NSS_INIT_OPTIMIZESPACE);
        } else {
            r = api()->NSS_NoDB_Init(nullptr);
        }
        if (r != SECSuccess) {
            failure = nssError("não foi possível abrir o banco de dados do NSS " + db, api()->PR_GetError());
            return;
        }
        recordDatabaseModules(db, loadedLibraries());
        if (o.p11kitModules) loadP11KitModules();
    });
    return failure;
}

// Text of a fixed-width, blank-padded PKCS#11 field.
std::string field(const unsigned char* p, size_t n) {
    std::string s(reinterpret_cast<const char*>(p), n);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// ---------------------------------------------------------------- signer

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

class nssSigner final : public Signer {
public:
    nssSigner(UniqueCert cert, UniqueSlot slot, std::string token, x509::CertificatePtr parsed,
              const Options& o)
        : cert_(std::move(cert)),
          slot_(std::move(slot)),
          token_(std::move(token)),
          parsed_(std::move(parsed)),
          askPin_(o.askPin),
          tokenTimeout_(o.tokenTimeout),
          pinPadTimeout_(o.pinPadTimeout) {}

    // A login made for this signer ends with it: the next request logs in again.
    ~nssSigner() override {
        if (!loggedIn_ || stuck_) return;
        withinTime(tokenTimeout_, [slot = reference(slot_.get())] {
            api()->PK11_Logout(slot.get());
            return Outcome{true};
        });
    }

    const x509::PublicKey& Public() const override { return parsed_->publicKey; }

    qa::Result<qa::Bytes> Sign(std::span<const uint8_t> digest, Hash hash) override {
        const auto prefix = digestInfoPrefix(hash);
        if (!prefix) return qa::fail(errUnsupportedHashAlgorithm);
        if (digest.size() != digestLength(hash)) return qa::fail(qa::plainError("tamanho de resumo inválido"));
        if (stuck_) return qa::fail(timedOut(token_));
        if (!api()->PK11_IsPresent(slot_.get()))
            return qa::fail(keyFailure(KeyFailure::tokenAbsent, "o token \"" + token_ + "\" não está presente"));
        if (qa::Error e = login()) return qa::fail(std::move(e));

        std::vector<uint8_t> data = *prefix;
        data.insert(data.end(), digest.begin(), digest.end());
        auto r = withinTime(tokenTimeout_, [slot = reference(slot_.get()), cert = duplicate(cert_.get()),
                                            data = std::move(data)]() mutable {
            Outcome o;
            UniquePrivateKey key(api()->PK11_FindPrivateKeyFromCert(slot.get(), cert.get(), nullptr));
            if (!key) {
                // NSS reports a key it did not find without saying why (its error may even be one
                // left from an earlier call); a present token means the key is not there.
                o.error = SEC_ERROR_NO_KEY;
                return o;
            }
            const int len = api()->PK11_SignatureLen(key.get());
            if (len <= 0) {
                o.error = api()->PR_GetError();
                return o;
            }
            o.signature.data = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(len), 1));
            o.signature.len = static_cast<unsigned>(len);
            SECItem in{siBuffer, data.data(), static_cast<unsigned>(data.size())};
            if (api()->PK11_SignWithMechanism(key.get(), CKM_RSA_PKCS, nullptr, &o.signature, &in) !=
                SECSuccess) {
                o.error = api()->PR_GetError();
                std::free(o.signature.data);
                o.signature = {siBuffer, nullptr, 0};
                return o;
            }
            o.ok = true;
            return o;
        });
        if (!r) {
            stuck_ = true;
            return qa::fail(timedOut(token_));
        }
        if (!r->ok) {
            // A key that vanished from a token that is gone is a missing token.
            PRErrorCode code = r->error;
            if (code == SEC_ERROR_NO_KEY && !api()->PK11_IsPresent(slot_.get())) code = SEC_ERROR_NO_TOKEN;
            return qa::fail(nssError("o token \"" + token_ + "\" não assinou", code));
        }
        qa::Bytes sig(r->signature.data, r->signature.data + r->signature.len);
        std::free(r->signature.data);
        return sig;
    }

private:
    // Logs in to the token when it needs it: the PIN from the dialog, or the token's own PIN pad.
    qa::Error login() {
        if (!api()->PK11_NeedLogin(slot_.get()) || api()->PK11_IsLoggedIn(slot_.get(), nullptr)) return nullptr;
        std::optional<Outcome> r;
        if (api()->PK11_ProtectedAuthenticationPath(slot_.get())) {
            // NSS passes no PIN to a token with a protected authentication path.
            r = withinTime(pinPadTimeout_, [slot = reference(slot_.get())] {
                Outcome o;
                o.ok = api()->PK11_CheckUserPassword(slot.get(), "") == SECSuccess;
                if (!o.ok) o.error = api()->PR_GetError();
                return o;
            });
        } else {
            // A token that says its PIN is locked is not asked for one.
            CK_TOKEN_INFO info{};
            if (api()->PK11_GetTokenInfo(slot_.get(), &info) == SECSuccess && (info.flags & CKF_USER_PIN_LOCKED))
                return keyFailure(KeyFailure::pinBlocked, "o PIN do token \"" + token_ + "\" está bloqueado");
            std::optional<Pin> pin = askPin_ ? askPin_(token_) : std::nullopt;
            if (!pin) return keyFailure(KeyFailure::cancelled, "a digitação do PIN do token \"" + token_ + "\" foi cancelada");
            auto dono = std::make_shared<Pin>(std::move(*pin));
            r = withinTime(tokenTimeout_, [slot = reference(slot_.get()), dono] {
                Outcome o;
                o.ok = api()->PK11_CheckUserPassword(slot.get(), dono->c_str()) == SECSuccess;
                if (!o.ok) o.error = api()->PR_GetError();
                return o;
            });
        }
        if (!r) {
            stuck_ = true;
            return timedOut(token_);
        }
        if (!r->ok) return nssError("o token \"" + token_ + "\" recusou o login", r->error);
        loggedIn_ = true;
        return nullptr;
    }

    UniqueCert cert_;
    UniqueSlot slot_;
    std::string token_;
    x509::CertificatePtr parsed_;
    std::function<std::optional<Pin>(const std::string&)> askPin_;
    std::chrono::milliseconds tokenTimeout_;
    std::chrono::milliseconds pinPadTimeout_;
    bool loggedIn_ = false;
    // The token left an operation unanswered: nothing more is sent to it from this signer.
    bool stuck_ = false;
};

// ---------------------------------------------------------------- identity

class nssIdentity final : public Identity, public ProviderNamer, public KeyLocation {
public:
    nssIdentity(UniqueCert cert, UniqueSlot slot, const Options& o)
        : cert_(std::move(cert)), slot_(std::move(slot)), options_(o) {
        const char* t = api()->PK11_GetTokenName(slot_.get());
        token_ = t ? t : "";
        SECMODModule* m = api()->PK11_GetModule(slot_.get());
        module_ = m && m->commonName ? m->commonName : "";
        software_ = api()->PK11_IsInternal(slot_.get());
    }

    qa::Result<x509::CertificatePtr> Certificate() override {
        if (!cert_) return qa::fail(qa::plainError("identidade fechada"));
        if (!parsed_) {
            auto p = x509::parseCertificate({cert_->derCert.data, cert_->derCert.len});
            if (!p) return qa::fail(p.error());
            parsed_ = std::move(*p);
        }
        return parsed_;
    }

    qa::Result<std::vector<x509::CertificatePtr>> CertificateChain() override {
        if (!cert_) return qa::fail(qa::plainError("identidade fechada"));
        UniqueCertList chain(api()->CERT_GetCertChainFromCert(cert_.get(), api()->PR_Now(), certUsageEmailSigner));
        if (!chain) return qa::fail(nssError("cadeia inválida", api()->PR_GetError()));
        std::vector<x509::CertificatePtr> r;
        for (CERTCertListNode* n = CERT_LIST_HEAD(chain.get()); !CERT_LIST_END(n, chain.get()); n = CERT_LIST_NEXT(n)) {
            auto p = x509::parseCertificate({n->cert->derCert.data, n->cert->derCert.len});
            if (!p) return qa::fail(p.error());
            r.push_back(std::move(*p));
        }
        if (r.empty()) return qa::fail(qa::plainError("cadeia inválida"));
        return r;
    }

    void Close() override {
        signer_.reset();
        slot_.reset();
        cert_.reset();
    }

    qa::Error Delete() override { return qa::plainError("o banco de dados do NSS é aberto só para leitura"); }

    qa::Result<std::shared_ptr<certstore::Signer>> Signer() override {
        if (!cert_) return qa::fail(qa::plainError("identidade fechada"));
        if (!signer_) {
            auto parsed = Certificate();
            if (!parsed) return qa::fail(parsed.error());
            signer_ = std::make_shared<nssSigner>(duplicate(cert_.get()), reference(slot_.get()), token_, *parsed,
                                                  options_);
        }
        return signer_;
    }

    std::string ProviderName() override { return token_; }
    bool InSoftware() override { return software_; }
    std::string ModuleName() override { return module_; }

private:
    UniqueCert cert_;
    UniqueSlot slot_;
    Options options_;
    std::string token_;
    std::string module_;
    bool software_ = false;
    x509::CertificatePtr parsed_;
    std::shared_ptr<certstore::Signer> signer_;
};

// ---------------------------------------------------------------- store

class nssStore final : public Store {
public:
    explicit nssStore(Options o) : options_(std::move(o)) {}

    void Close() override {}

    qa::Result<std::vector<std::shared_ptr<Identity>>> Identities() override {
        if (qa::Error e = initialise(options_)) return qa::fail(e);
        const std::vector<UniqueSlot> tokens = distinctTokens();

        std::vector<std::shared_ptr<Identity>> r;
        UniqueCertList certs(api()->PK11_ListCerts(PK11CertListUserUnique, nullptr));
        if (!certs) return r;  // no certificate with a key anywhere
        // Certificates already taken, by their DER bytes (held as text: GCC 12 warns falsely on the
        // optimised comparison of byte vectors in a set).
        std::set<std::string> vistos;
        for (CERTCertListNode* n = CERT_LIST_HEAD(certs.get()); !CERT_LIST_END(n, certs.get()); n = CERT_LIST_NEXT(n)) {
            PK11SlotInfo* slot = tokenOf(n->cert, tokens);
            if (!slot) continue;
            std::string der(reinterpret_cast<const char*>(n->cert->derCert.data), n->cert->derCert.len);
            if (!vistos.insert(std::move(der)).second) continue;
            r.push_back(std::make_shared<nssIdentity>(duplicate(n->cert), reference(slot), options_));
        }
        return r;
    }

    qa::Error Import(std::span<const uint8_t>, const std::string&) override {
        return qa::plainError("o banco de dados do NSS é aberto só para leitura");
    }

private:
    // The present tokens of every module, each token once (the first module that reaches it wins),
    // tokens of the software database last so that a certificate also copied there is listed from
    // the token that holds its key.
    static std::vector<UniqueSlot> distinctTokens() {
        std::vector<UniqueSlot> todos;
        SECMODListLock* lock = api()->SECMOD_GetDefaultModuleListLock();
        api()->SECMOD_GetReadLock(lock);
        for (SECMODModuleList* l = api()->SECMOD_GetDefaultModuleList(); l; l = l->next) {
            if (!l->module) continue;
            for (int i = 0; i < l->module->slotCount; ++i) todos.push_back(reference(l->module->slots[i]));
        }
        api()->SECMOD_ReleaseReadLock(lock);

        std::vector<UniqueSlot> tokens, internos;
        std::set<std::string> vistos;
        for (UniqueSlot& s : todos) {
            if (!api()->PK11_IsPresent(s.get())) continue;
            CK_TOKEN_INFO info{};
            if (api()->PK11_GetTokenInfo(s.get(), &info) != SECSuccess) continue;
            const std::string chave = field(info.manufacturerID, sizeof info.manufacturerID) + '\n' +
                                      field(info.model, sizeof info.model) + '\n' +
                                      field(info.serialNumber, sizeof info.serialNumber) + '\n' +
                                      field(info.label, sizeof info.label);
            if (!api()->PK11_IsInternal(s.get()) && !vistos.insert(chave).second) continue;
            (api()->PK11_IsInternal(s.get()) ? internos : tokens).push_back(std::move(s));
        }
        for (UniqueSlot& s : internos) tokens.push_back(std::move(s));
        return tokens;
    }

    // The first of `tokens` that holds the certificate, or null.
    static PK11SlotInfo* tokenOf(CERTCertificate* cert, const std::vector<UniqueSlot>& tokens) {
        UniqueSlotList onde(api()->PK11_GetAllSlotsForCert(cert, nullptr));
        if (!onde) return nullptr;
        for (const UniqueSlot& t : tokens) {
            for (PK11SlotListElement* e = onde->head; e; e = e->next) {
                if (e->slot == t.get()) return t.get();
            }
        }
        return nullptr;
    }

    Options options_;
};

}  // namespace

std::vector<ModuleRecord> moduleRecords() {
    std::lock_guard lock(recordsLock);
    return records;
}

qa::Result<std::shared_ptr<Store>> Open(Options options) {
    return std::shared_ptr<Store>(std::make_shared<nssStore>(std::move(options)));
}

}  // namespace certstore::nss
