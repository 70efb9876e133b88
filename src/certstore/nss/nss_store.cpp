#include "certstore/nss/nss_store.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <link.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "certstore/key_failure.hpp"
#include "certstore/nss/known_modules.hpp"
#include "certstore/nss/nss_api.hpp"
#include "x509/certificate_cache.hpp"

#include <pkcs11.h>

namespace certstore::nss {

Pin::Pin(std::string_view text) : text_(text) {}
Pin::Pin(Pin&& o) noexcept : text_(std::move(o.text_)) {
    // A moved-from string may keep its buffer (short strings always do).
    explicit_bzero(o.text_.data(), o.text_.capacity());
    o.text_.clear();
}
Pin::~Pin() { explicit_bzero(text_.data(), text_.capacity()); }

std::string userDatabase() {
    const char* home = std::getenv("HOME");
    return std::string("sql:") + (home && *home ? home : "") + "/.pki/nssdb";
}

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The lines of a small text file, without their line feeds (as std::getline gives them); none when it
// cannot be read. Plain reads instead of a file stream: the streams would bring the C++ locale
// machinery into the executable, whose relocations every start pays for.
std::vector<std::string> textLines(const std::string& caminho) {
    std::vector<std::string> r;
    const int fd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return r;
    std::string texto;
    char buf[4096];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        texto.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    size_t inicio = 0;
    while (inicio < texto.size()) {
        size_t fim = texto.find('\n', inicio);
        if (fim == std::string::npos) fim = texto.size();
        r.emplace_back(texto, inicio, fim - inicio);
        inicio = fim + 1;
    }
    return r;
}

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

struct FreePrivateKey {
    void operator()(SECKEYPrivateKey* k) const { api()->SECKEY_DestroyPrivateKey(k); }
};
using UniquePrivateKey = std::unique_ptr<SECKEYPrivateKey, FreePrivateKey>;

struct FreeModule {
    void operator()(SECMODModule* m) const { api()->SECMOD_DestroyModule(m); }
};
using UniqueModule = std::unique_ptr<SECMODModule, FreeModule>;

UniqueSlot reference(PK11SlotInfo* s) { return UniqueSlot(api()->PK11_ReferenceSlot(s)); }
// For what must be copied, such as the cleanup of an abandoned call.
using SharedSlot = std::shared_ptr<PK11SlotInfo>;
SharedSlot shared(PK11SlotInfo* s) { return SharedSlot(api()->PK11_ReferenceSlot(s), FreeSlot{}); }
UniqueCert duplicate(CERTCertificate* c) { return UniqueCert(api()->CERT_DupCertificate(c)); }

// ---------------------------------------------------------------- errors

// An NSS error as text: "SEC_ERROR_BAD_PASSWORD (NSS's text)".
std::string nssErrorText(PRErrorCode code) {
    const char* nome = api()->PR_ErrorToName(code);
    const char* texto = api()->PR_ErrorToString(code, 0);
    std::string t = nome ? nome : "erro " + std::to_string(code) + " do NSS";
    if (texto && *texto) t += std::string(" (") + texto + ")";
    return t;
}

// The key failure an NSS error of a key or token stands for; nullopt for any other error, which
// reaches the user as the provider's failure with its text. Signing and logging in happen on a
// token that the latest listing saw, so a token NSS no longer finds was removed since.
std::optional<KeyFailure> failureOf(PRErrorCode code) {
    switch (code) {
        case SEC_ERROR_BAD_PASSWORD:
            return KeyFailure::wrongPin;
        case SEC_ERROR_LOCKED_PASSWORD:
            return KeyFailure::pinBlocked;
        case SEC_ERROR_EXPIRED_PASSWORD:
            return KeyFailure::pinExpired;
        case SEC_ERROR_NO_TOKEN:
            return KeyFailure::tokenRemoved;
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

// The name of a PKCS#11 return value, for the detail of a failure.
std::string ckrText(CK_RV rv) {
    switch (rv) {
#define QA_CKR(n) \
    case n:       \
        return #n;
        QA_CKR(CKR_GENERAL_ERROR)
        QA_CKR(CKR_FUNCTION_FAILED)
        QA_CKR(CKR_DEVICE_ERROR)
        QA_CKR(CKR_DEVICE_MEMORY)
        QA_CKR(CKR_DEVICE_REMOVED)
        QA_CKR(CKR_TOKEN_NOT_PRESENT)
        QA_CKR(CKR_TOKEN_NOT_RECOGNIZED)
        QA_CKR(CKR_SLOT_ID_INVALID)
        QA_CKR(CKR_SESSION_HANDLE_INVALID)
        QA_CKR(CKR_SESSION_CLOSED)
        QA_CKR(CKR_KEY_HANDLE_INVALID)
        QA_CKR(CKR_OBJECT_HANDLE_INVALID)
        QA_CKR(CKR_KEY_TYPE_INCONSISTENT)
        QA_CKR(CKR_KEY_FUNCTION_NOT_PERMITTED)
        QA_CKR(CKR_MECHANISM_INVALID)
        QA_CKR(CKR_DATA_LEN_RANGE)
        QA_CKR(CKR_PIN_INCORRECT)
        QA_CKR(CKR_PIN_INVALID)
        QA_CKR(CKR_PIN_LEN_RANGE)
        QA_CKR(CKR_PIN_EXPIRED)
        QA_CKR(CKR_PIN_LOCKED)
        QA_CKR(CKR_FUNCTION_CANCELED)
        QA_CKR(CKR_USER_NOT_LOGGED_IN)
        QA_CKR(CKR_USER_PIN_NOT_INITIALIZED)
        QA_CKR(CKR_OPERATION_NOT_INITIALIZED)
        QA_CKR(CKR_BUFFER_TOO_SMALL)
        QA_CKR(CKR_CRYPTOKI_NOT_INITIALIZED)
#undef QA_CKR
        default: {
            char t[32];
            std::snprintf(t, sizeof t, "CKR 0x%08lX", static_cast<unsigned long>(rv));
            return t;
        }
    }
}

// The key failure a token's answer stands for; nullopt for any other answer.
std::optional<KeyFailure> failureOfCkr(CK_RV rv) {
    switch (rv) {
        case CKR_FUNCTION_CANCELED:
            return KeyFailure::cancelled;
        case CKR_PIN_INCORRECT:
        case CKR_PIN_INVALID:
        case CKR_PIN_LEN_RANGE:
            return KeyFailure::wrongPin;
        case CKR_PIN_LOCKED:
            return KeyFailure::pinBlocked;
        case CKR_PIN_EXPIRED:
            return KeyFailure::pinExpired;
        case CKR_DEVICE_REMOVED:
        case CKR_TOKEN_NOT_PRESENT:
        case CKR_TOKEN_NOT_RECOGNIZED:
        case CKR_SLOT_ID_INVALID:
        case CKR_SESSION_CLOSED:
        case CKR_SESSION_HANDLE_INVALID:
            return KeyFailure::tokenRemoved;
        case CKR_KEY_HANDLE_INVALID:
        case CKR_OBJECT_HANDLE_INVALID:
            return KeyFailure::keyMissing;
        default:
            return std::nullopt;
    }
}

qa::Error tokenError(const std::string& message, CK_RV rv) {
    qa::Error e = qa::plainError(message + ": " + ckrText(rv));
    if (const auto f = failureOfCkr(rv)) return keyFailure(*f, std::move(e));
    return e;
}

// ---------------------------------------------------------------- slots and time limits

// What the store keeps of one slot across listings: how many calls it abandoned there that have
// not returned yet. While one is out, the slot is stuck and nothing more is sent to it.
class SlotRecord {
public:
    bool stuck() {
        std::lock_guard g(m_);
        return abandoned_ > 0;
    }
    void hold() {
        std::lock_guard g(m_);
        ++abandoned_;
    }
    void release() {
        std::lock_guard g(m_);
        --abandoned_;
    }

private:
    std::mutex m_;
    int abandoned_ = 0;
};
using SlotRecordPtr = std::shared_ptr<SlotRecord>;

// A call running on a thread of its own.
template <class R>
struct Pending {
    std::mutex m;
    std::condition_variable cv;
    std::optional<R> result;
    bool abandoned = false;
    SlotRecordPtr record;
    // Runs, on the call's thread, with the result of a call that came back after it was abandoned.
    std::function<void(R&)> late;
};

// Starts `op` on a thread of its own. The thread owns everything the call uses.
template <class R, class Op>
std::shared_ptr<Pending<R>> start(SlotRecordPtr record, Op op, std::function<void(R&)> late = {}) {
    auto p = std::make_shared<Pending<R>>();
    p->record = std::move(record);
    p->late = std::move(late);
    std::thread([p, op = std::move(op)]() mutable {
        R r = op();
        std::unique_lock lock(p->m);
        if (p->abandoned) {
            lock.unlock();
            if (p->late) p->late(r);
            if (p->record) p->record->release();
            return;
        }
        p->result = std::move(r);
        p->cv.notify_all();
    }).detach();
    return p;
}

// The call's result, or nullopt when it did not come back by `until`: it is then abandoned, and
// its slot stays stuck until it returns.
template <class R>
std::optional<R> await(const std::shared_ptr<Pending<R>>& p, Clock::time_point until) {
    std::unique_lock lock(p->m);
    if (!p->cv.wait_until(lock, until, [&] { return p->result.has_value(); })) {
        p->abandoned = true;
        if (p->record) p->record->hold();
        return std::nullopt;
    }
    return std::move(p->result);
}

template <class R, class Op>
std::optional<R> within(const SlotRecordPtr& record, std::chrono::milliseconds limit, Op op,
                        std::function<void(R&)> late = {}) {
    return await(start<R>(record, std::move(op), std::move(late)), Clock::now() + limit);
}

qa::Error timedOut(const std::string& token) {
    return keyFailure(KeyFailure::timedOut, "o token \"" + token + "\" não respondeu a tempo");
}
qa::Error stuckError(const std::string& token) {
    return keyFailure(KeyFailure::tokenStuck,
                      "o token \"" + token + "\" ainda não respondeu a um pedido anterior");
}

// The module's PKCS#11 entry points.
CK_FUNCTION_LIST* functions(PK11SlotInfo* slot) {
    SECMODModule* m = api()->PK11_GetModule(slot);
    return m ? static_cast<CK_FUNCTION_LIST*>(m->functionList) : nullptr;
}

// ---------------------------------------------------------------- process-wide NSS

// Keeps NSS from asking for a password by itself: logins happen only in Signer::Sign.
char* noPassword(PK11SlotInfo*, PRBool, void*) { return nullptr; }

// The library's full path: a bare name as p11-kit or the loader would find it.
std::string libraryPath(const std::string& library) {
    std::string caminho = library;
    if (!caminho.empty() && caminho.find('/') == std::string::npos) {
        // A bare name: p11-kit's folder of modules first, then wherever the loader would find it
        // (already loaded, or on its search path; dlopen runs nothing a load would not run).
        std::error_code ec;
        for (const char* pasta :
             {"/usr/lib/x86_64-linux-gnu/pkcs11/", "/usr/lib64/pkcs11/", "/usr/lib/pkcs11/"}) {
            if (fs::exists(pasta + library, ec)) {
                caminho = pasta + library;
                break;
            }
        }
        if (caminho.find('/') == std::string::npos) {
            if (void* h = dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL)) {
                link_map* lm = nullptr;
                if (dlinfo(h, RTLD_DI_LINKMAP, &lm) == 0 && lm && lm->l_name && *lm->l_name)
                    caminho = lm->l_name;
                dlclose(h);
            }
        }
    }
    return caminho;
}

// The file a module's library is, for telling one module reached two ways: the same library
// named by a link, by another link to the same file, or by a bare file name that the loader finds
// (p11-kit's configuration names most modules so). The identity is the file's device and inode,
// which no second name of it can change; its real path when it cannot be read.
std::string moduleFile(const std::string& library) {
    const std::string caminho = libraryPath(library);
    if (caminho.find('/') == std::string::npos) return caminho;
    struct stat st {};
    if (::stat(caminho.c_str(), &st) == 0)
        return "arquivo " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    std::error_code ec;
    auto real = fs::canonical(caminho, ec);
    return ec ? caminho : real.string();
}

// The real path of a file, for what is named to NSS and for comparing database folders.
std::string realPath(const std::string& path) {
    if (path.empty() || path.find('/') == std::string::npos) return path;
    std::error_code ec;
    auto p = fs::canonical(path, ec);
    return ec ? path : p.string();
}

struct Process {
    std::mutex m;
    bool started = false;
    qa::Error failure;
    std::vector<ModuleRecord> records;
    std::set<std::string> loaded;  // the files (moduleFile) of the modules tried
    // A refresh of the modules' token lists still running (abandoned by a listing).
    SlotRecordPtr refresh = std::make_shared<SlotRecord>();
    // Every slot's record, by module and slot id, across listings and stores: two tokens alike in
    // every label are two slots.
    std::map<std::pair<SECMODModuleID, CK_SLOT_ID>, SlotRecordPtr> slots;
};

Process& process() {
    static Process* p = new Process;  // kept for the process's life: abandoned threads may use it
    return *p;
}

// The modules NSS holds, with the databases' own; then those the database registers (its
// pkcs11.txt) that NSS left out because their library did not load.
void recordDatabaseModules(Process& pr, const std::string& folder) {
    SECMODListLock* lock = api()->SECMOD_GetDefaultModuleListLock();
    api()->SECMOD_GetReadLock(lock);
    for (SECMODModuleList* l = api()->SECMOD_GetDefaultModuleList(); l; l = l->next) {
        if (!l->module || !l->module->dllName || !*l->module->dllName) continue;
        pr.loaded.insert(moduleFile(l->module->dllName));
        ModuleRecord r{l->module->dllName, ModuleSource::nssDatabase, l->module->loaded != PR_FALSE, {}};
        if (!r.loaded) r.reason = "o NSS não conseguiu carregar o módulo";
        pr.records.push_back(std::move(r));
    }
    api()->SECMOD_ReleaseReadLock(lock);
    if (folder.empty()) return;
    for (const std::string& line : textLines(folder + "/pkcs11.txt")) {
        if (!line.starts_with("library=")) continue;
        std::string library = line.substr(8);
        if (!library.empty() && library.back() == '\r') library.pop_back();
        if (library.size() >= 2 && library.front() == '"' && library.back() == '"')
            library = library.substr(1, library.size() - 2);
        if (library.empty()) continue;
        const std::string arquivo = moduleFile(library);
        if (!arquivo.empty() && pr.loaded.contains(arquivo)) continue;
        std::error_code ec;
        ModuleRecord r{library, ModuleSource::nssDatabase, false, {}};
        r.reason = fs::exists(library, ec) ? "o NSS não conseguiu carregar o módulo"
                                           : "o arquivo do módulo não existe";
        pr.records.push_back(std::move(r));
    }
}

// Loads one module unless a module of the same library is loaded already. A module that does not
// load, or does not answer in time, is recorded with its reason and left out.
void loadModule(Process& pr, const std::string& library, std::string name, ModuleSource source,
                std::chrono::milliseconds limit) {
    const std::string arquivo = moduleFile(library);
    if (arquivo.empty() || !pr.loaded.insert(arquivo).second) return;
    const std::string caminho = realPath(library);
    ModuleRecord r{library, source, false, {}};
    // NSS's parameter string for a module quotes its values; a quote inside one cannot be written there.
    if (caminho.find('"') != std::string::npos) {
        r.reason = "o caminho do módulo tem aspas";
        pr.records.push_back(std::move(r));
        return;
    }
    if (name.empty() || name.find('"') != std::string::npos) name = caminho;
    std::string spec = "name=\"" + name + "\" library=\"" + caminho + "\"";
    struct Carga {
        bool ok = false;
        PRErrorCode erro = 0;
    };
    auto carga = within<Carga>(nullptr, limit, [spec]() mutable {
        Carga c;
        UniqueModule mod(api()->SECMOD_LoadUserModule(spec.data(), nullptr, PR_FALSE));
        c.ok = mod && mod->loaded;
        if (!c.ok) c.erro = api()->PR_GetError();
        return c;
    });
    if (!carga) {
        r.reason = "o módulo não respondeu a tempo ao ser carregado";
    } else if (!carga->ok) {
        r.reason = "o módulo não carregou: " + nssErrorText(carga->erro);
    } else {
        r.loaded = true;
    }
    // Loaded or not, it is tried once (its file went into `loaded` above).
    pr.records.push_back(std::move(r));
}

// Adds p11-kit's configured modules (system and user configuration). Trust-policy modules hold
// certificate authorities and no keys: they are left out.
void loadP11KitModules(Process& pr, std::chrono::milliseconds limit) {
    const ApiP11Kit* kit = apiP11Kit();
    if (!kit) return;
    CK_FUNCTION_LIST** mods = kit->p11_kit_modules_load(nullptr, kP11KitModuleUnmanaged);
    if (!mods) return;
    std::vector<std::pair<std::string, std::string>> achados;
    for (CK_FUNCTION_LIST** m = mods; *m; ++m) {
        char* confianca = kit->p11_kit_config_option(*m, "trust-policy");
        const bool soConfianca = confianca && std::strcmp(confianca, "yes") == 0;
        std::free(confianca);
        char* arquivo = kit->p11_kit_module_get_filename(*m);
        char* nome = kit->p11_kit_module_get_name(*m);
        if (!soConfianca && arquivo) achados.emplace_back(arquivo, nome ? nome : "");
        std::free(arquivo);
        std::free(nome);
    }
    kit->p11_kit_modules_release(mods);
    for (const auto& [arquivo, nome] : achados) loadModule(pr, arquivo, nome, ModuleSource::p11kit, limit);
}

// ---------------------------------------------------------------- Firefox profiles

// The "key=value" lines of an INI file, by section.
std::map<std::string, std::map<std::string, std::string>> readIni(const fs::path& p) {
    std::map<std::string, std::map<std::string, std::string>> r;
    std::string secao;
    for (std::string linha : textLines(p.string())) {
        if (!linha.empty() && linha.back() == '\r') linha.pop_back();
        if (linha.starts_with("[") && linha.ends_with("]")) {
            secao = linha.substr(1, linha.size() - 2);
            r[secao];
            continue;
        }
        const auto igual = linha.find('=');
        if (igual != std::string::npos && !secao.empty())
            r[secao][linha.substr(0, igual)] = linha.substr(igual + 1);
    }
    return r;
}

struct Profiles {
    std::vector<fs::path> all;
    std::optional<fs::path> preferred;  // the default profile, when one is named
};

// The profiles named in ~/.mozilla/firefox/profiles.ini, and the default one: the one that
// installs.ini or an install section of profiles.ini names, else the one marked Default=1.
Profiles firefoxProfiles(const fs::path& home) {
    Profiles r;
    const fs::path pasta = home / ".mozilla" / "firefox";
    const auto perfis = readIni(pasta / "profiles.ini");
    const auto caminho = [&pasta](const std::map<std::string, std::string>& s) -> std::optional<fs::path> {
        const auto p = s.find("Path");
        if (p == s.end() || p->second.empty()) return std::nullopt;
        const auto rel = s.find("IsRelative");
        const bool relativo = rel == s.end() || rel->second != "0";
        return relativo ? pasta / p->second : fs::path(p->second);
    };
    std::optional<fs::path> marcado;
    for (const auto& [secao, valores] : perfis) {
        if (!secao.starts_with("Profile")) continue;
        if (auto p = caminho(valores)) {
            r.all.push_back(*p);
            const auto d = valores.find("Default");
            if (d != valores.end() && d->second == "1") marcado = *p;
        }
    }
    const auto instalacao = [&](const std::map<std::string, std::map<std::string, std::string>>& ini,
                                bool soInstall) -> std::optional<fs::path> {
        for (const auto& [secao, valores] : ini) {
            if (soInstall && !secao.starts_with("Install")) continue;
            const auto d = valores.find("Default");
            if (d == valores.end() || d->second.empty()) continue;
            return fs::path(d->second).is_absolute() ? fs::path(d->second) : pasta / d->second;
        }
        return std::nullopt;
    };
    r.preferred = instalacao(readIni(pasta / "installs.ini"), false);
    if (!r.preferred) r.preferred = instalacao(perfis, true);
    if (!r.preferred) r.preferred = marcado;
    if (!r.preferred && r.all.size() == 1) r.preferred = r.all.front();
    return r;
}

// The libraries of the modules registered in a profile's pkcs11.txt, with their names. NSS's own
// modules, built-in roots and Firefox's helpers are left out: they hold no token keys.
std::vector<std::pair<std::string, std::string>> profileModules(const fs::path& profile) {
    std::vector<std::pair<std::string, std::string>> r;
    std::string biblioteca, nome;
    const auto fechar = [&] {
        const std::string base = fs::path(biblioteca).filename().string();
        const bool propria = base.empty() || base == "libnssckbi.so" || base == "p11-kit-trust.so" ||
                             base == "libosclientcerts.so" || base == "libipcclientcerts.so";
        if (!propria) r.emplace_back(biblioteca, nome);
        biblioteca.clear();
        nome.clear();
    };
    for (std::string linha : textLines((profile / "pkcs11.txt").string())) {
        if (!linha.empty() && linha.back() == '\r') linha.pop_back();
        if (linha.empty()) {
            fechar();
        } else if (linha.starts_with("library=")) {
            biblioteca = linha.substr(8);
        } else if (linha.starts_with("name=")) {
            nome = linha.substr(5);
        }
    }
    fechar();
    return r;
}

// Opens the default Firefox profile's own database, read-only, as one more software token.
void openProfileDatabase(const fs::path& profile, const std::string& mainDatabase) {
    std::error_code ec;
    if (!fs::exists(profile / "cert9.db", ec)) return;
    const std::string pasta = profile.string();
    std::string principal = mainDatabase.starts_with("sql:") ? mainDatabase.substr(4) : mainDatabase;
    if (realPath(principal) == realPath(pasta)) return;
    // NSS's parameter string for the database quotes the folder with single quotes; a folder with one
    // cannot be named there.
    if (pasta.find('\'') != std::string::npos || pasta.find('"') != std::string::npos) return;
    std::string spec = "configdir='sql:" + pasta + "' tokenDescription='Firefox' flags=readOnly";
    // The slot stays open for the life of the process, as NSS's own database does.
    (void)api()->SECMOD_OpenUserDB(spec.c_str());
}

// Initialises NSS once for the process: read-only on the database, or without one when the folder
// is absent; then the modules of every source, each library once. `fresh` tells whether this call
// did it.
qa::Error initialise(const Options& o, bool& fresh) {
    Process& pr = process();
    std::lock_guard g(pr.m);
    fresh = !pr.started;
    if (pr.started) return pr.failure;
    pr.started = true;
    if (!api()) {
        pr.failure = qa::plainError("não foi possível carregar o NSS (libnss3.so)");
        return pr.failure;
    }
    api()->PK11_SetPasswordFunc(noPassword);
    std::string db = o.database.empty() ? userDatabase() : o.database;
    if (db.starts_with("sql:")) db = db.substr(4);
    std::error_code ec;
    SECStatus r;
    if (fs::is_directory(db, ec)) {
        r = api()->NSS_Initialize(("sql:" + db).c_str(), "", "", SECMOD_DB,
                                  NSS_INIT_READONLY | NSS_INIT_NOROOTINIT | NSS_INIT_OPTIMIZESPACE);
    } else {
        r = api()->NSS_NoDB_Init(nullptr);
    }
    if (r != SECSuccess) {
        pr.failure = nssError("não foi possível abrir o banco de dados do NSS " + db, api()->PR_GetError());
        return pr.failure;
    }
    recordDatabaseModules(pr, fs::is_directory(db, ec) ? db : std::string());
    if (o.p11kitModules) loadP11KitModules(pr, o.listingTimeout);
    if (o.firefoxProfiles) {
        const char* h = std::getenv("HOME");
        const Profiles perfis = h && *h ? firefoxProfiles(h) : Profiles{};
        for (const fs::path& p : perfis.all) {
            for (const auto& [biblioteca, nome] : profileModules(p))
                loadModule(pr, biblioteca, nome, ModuleSource::firefoxProfile, o.listingTimeout);
        }
        if (perfis.preferred) openProfileDatabase(*perfis.preferred, db);
    }
    if (o.knownModules) {
        std::set<std::string> fabricantes;
        for (const KnownModule& k : knownModules()) {
            if (fabricantes.contains(k.maker)) continue;
            const std::string caminho =
                o.knownModulesRoot.empty() ? std::string(k.path) : o.knownModulesRoot + k.path;
            if (!fs::exists(caminho, ec)) continue;
            fabricantes.insert(k.maker);
            loadModule(pr, caminho, k.maker, ModuleSource::knownPath, o.listingTimeout);
        }
    }
    return nullptr;
}

// Text of a fixed-width, blank-padded PKCS#11 field.
std::string field(const unsigned char* p, size_t n) {
    std::string s(reinterpret_cast<const char*>(p), n);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// The modules NSS holds, each with a reference.
std::vector<UniqueModule> modules() {
    std::vector<UniqueModule> r;
    SECMODListLock* lock = api()->SECMOD_GetDefaultModuleListLock();
    api()->SECMOD_GetReadLock(lock);
    for (SECMODModuleList* l = api()->SECMOD_GetDefaultModuleList(); l; l = l->next) {
        if (l->module) r.emplace_back(api()->SECMOD_ReferenceModule(l->module));
    }
    api()->SECMOD_ReleaseReadLock(lock);
    return r;
}

// Looks again for tokens inserted and removed since the last listing. Modules with removable
// slots report insertion and removal themselves, and new readers through their slot lists; a
// module whose slots are all fixed (a software token) shows tokens made or deleted by another
// process only once it is initialised again.
void refreshModules() {
    std::vector<UniqueModule> mods = modules();
    bool reiniciar = false;
    for (UniqueModule& m : mods) {
        if (m->internal || !m->loaded || !m->functionList) continue;
        api()->SECMOD_UpdateSlotList(m.get());
        bool fixos = m->slotCount > 0;
        for (int i = 0; i < m->slotCount && fixos; ++i) fixos = !api()->PK11_IsRemovable(m->slots[i]);
        if (!fixos) continue;
        // Finalised here, initialised again by SECMOD_RestartModules with its slots and tokens.
        static_cast<CK_FUNCTION_LIST*>(m->functionList)->C_Finalize(nullptr);
        reiniciar = true;
    }
    if (!reiniciar) return;
    (void)api()->SECMOD_RestartModules(PR_FALSE);
    for (UniqueModule& m : mods) {
        if (!m->internal && m->loaded) api()->SECMOD_UpdateSlotList(m.get());
    }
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

class nssSigner final : public Signer {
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

    // A login made for this signer ends with it: the next request logs in again.
    ~nssSigner() override {
        if (!loggedIn_ || record_->stuck()) return;
        within<bool>(record_, tokenTimeout_, [slot = reference(slot_.get())] {
            logOut(slot.get());
            return true;
        });
    }

    const x509::PublicKey& Public() const override { return parsed_->publicKey; }

    qa::Result<qa::Bytes> Sign(std::span<const uint8_t> digest, Hash hash) override {
        const auto prefix = digestInfoPrefix(hash);
        if (!prefix) return qa::fail(errUnsupportedHashAlgorithm);
        if (digest.size() != digestLength(hash)) return qa::fail(qa::plainError("tamanho de resumo inválido"));
        if (record_->stuck()) return qa::fail(stuckError(token_));
        auto presente = within<bool>(record_, tokenTimeout_, [slot = reference(slot_.get())] {
            return api()->PK11_IsPresent(slot.get()) != PR_FALSE;
        });
        if (!presente) return qa::fail(timedOut(token_));
        if (!*presente)
            return qa::fail(keyFailure(KeyFailure::tokenRemoved, "o token \"" + token_ + "\" foi retirado"));
        if (qa::Error e = login()) return qa::fail(std::move(e));

        std::vector<uint8_t> data = *prefix;
        data.insert(data.end(), digest.begin(), digest.end());
        for (int tentativa = 0; tentativa < 2; ++tentativa) {
            auto r = signOnce(data);
            if (!r) return qa::fail(std::move(r.error()));
            if (!r->needsPin) return std::move(r->signature);
            // The key wants the PIN for each signature, and the token needed no login before.
            if (qa::Error e = askForPin()) return qa::fail(std::move(e));
        }
        return qa::fail(qa::plainError("o token \"" + token_ + "\" pediu o PIN de novo"));
    }

private:
    // The key's modulus as tokens keep it, without leading zero bytes.
    std::vector<uint8_t> modulus() const {
        std::vector<uint8_t> m(parsed_->publicKey.modulus.begin(), parsed_->publicKey.modulus.end());
        while (m.size() > 1 && m.front() == 0) m.erase(m.begin());
        return m;
    }

    qa::Result<Answer> signOnce(const std::vector<uint8_t>& data) {
        const size_t tamanho = parsed_->publicKey.modulus.size() + 16;
        auto r = within<Answer>(
            record_, padded_ ? pinPadTimeout_ : tokenTimeout_,
            [slot = reference(slot_.get()), modulo = modulus(), data = std::vector<uint8_t>(data), pin = pin_,
             padded = padded_, tamanho]() mutable {
                Answer a;
                CK_FUNCTION_LIST* f = functions(slot.get());
                Session s(f, api()->PK11_GetSlotID(slot.get()));
                if ((a.rv = s.rv()) != CKR_OK) return a;
                // The private key whose modulus is the certificate's, found in our own session (the
                // login is the token's, so NSS's view of it plays no part).
                CK_OBJECT_CLASS classe = CKO_PRIVATE_KEY;
                CK_ATTRIBUTE busca[] = {{CKA_CLASS, &classe, sizeof classe},
                                        {CKA_MODULUS, modulo.data(), static_cast<CK_ULONG>(modulo.size())}};
                CK_OBJECT_HANDLE chave = CK_INVALID_HANDLE;
                CK_ULONG achadas = 0;
                if ((a.rv = f->C_FindObjectsInit(s.handle(), busca, 2)) != CKR_OK) return a;
                a.rv = f->C_FindObjects(s.handle(), &chave, 1, &achadas);
                f->C_FindObjectsFinal(s.handle());
                if (a.rv != CKR_OK) return a;
                if (achadas == 0) {
                    a.nssError = api()->PK11_IsPresent(slot.get()) ? SEC_ERROR_NO_KEY : SEC_ERROR_NO_TOKEN;
                    return a;
                }
                // Kept until C_Sign has returned: some modules read it only then.
                CK_MECHANISM mecanismo{CKM_RSA_PKCS, nullptr, 0};
                if ((a.rv = f->C_SignInit(s.handle(), &mecanismo, chave)) != CKR_OK) return a;
                CK_BBOOL sempre = CK_FALSE;
                CK_ATTRIBUTE atributo{CKA_ALWAYS_AUTHENTICATE, &sempre, sizeof sempre};
                if (f->C_GetAttributeValue(s.handle(), chave, &atributo, 1) == CKR_OK && sempre == CK_TRUE) {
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
                a.signature.resize(tamanho);
                CK_ULONG escrito = tamanho;
                a.rv = f->C_Sign(s.handle(), data.data(), data.size(), a.signature.data(), &escrito);
                if (a.rv == CKR_OK) {
                    a.signature.resize(escrito);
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
        auto lido = within<std::optional<CK_TOKEN_INFO>>(
            record_, tokenTimeout_, [slot = reference(slot_.get())]() -> std::optional<CK_TOKEN_INFO> {
                CK_TOKEN_INFO info{};
                if (api()->PK11_GetTokenInfo(slot.get(), &info) != SECSuccess) return std::nullopt;
                return info;
            });
        if (!lido) return timedOut(token_);
        const CK_FLAGS flags = *lido ? (*lido)->flags : 0;
        if (flags & CKF_USER_PIN_LOCKED)
            return keyFailure(KeyFailure::pinBlocked, "o PIN do token \"" + token_ + "\" está bloqueado");
        PinRequest pedido{token_, parsed_->subject.commonName(), (flags & CKF_USER_PIN_COUNT_LOW) != 0,
                          (flags & CKF_USER_PIN_FINAL_TRY) != 0};
        std::optional<Pin> pin = askPin_ ? askPin_(pedido) : std::nullopt;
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
        auto deOutro = within<bool>(record_, tokenTimeout_, [slot = reference(slot_.get())] {
            if (!loggedIn(slot.get())) return false;
            logOut(slot.get());
            return true;
        });
        if (!deOutro) return timedOut(token_);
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

// ---------------------------------------------------------------- identity

class nssIdentity final : public Identity, public ProviderNamer, public KeyLocation {
public:
    nssIdentity(UniqueCert cert, UniqueSlot slot, SlotRecordPtr record, std::string token, std::string module,
                const Options& o)
        : cert_(std::move(cert)),
          slot_(std::move(slot)),
          record_(std::move(record)),
          options_(o),
          token_(std::move(token)),
          module_(std::move(module)) {
        software_ = api()->PK11_IsInternal(slot_.get());
    }

    qa::Result<x509::CertificatePtr> Certificate() override {
        if (!cert_) return qa::fail(qa::plainError("identidade fechada"));
        if (!parsed_) {
            auto p = x509::sharedCertificate({cert_->derCert.data, cert_->derCert.len});
            if (!p) return qa::fail(p.error());
            parsed_ = std::move(*p);
        }
        return parsed_;
    }

    // The chain is built from the certificates NSS holds in memory; no token is asked.
    qa::Result<std::vector<x509::CertificatePtr>> CertificateChain() override {
        if (!cert_) return qa::fail(qa::plainError("identidade fechada"));
        UniqueCertList chain(api()->CERT_GetCertChainFromCert(cert_.get(), api()->PR_Now(), certUsageEmailSigner));
        if (!chain) return qa::fail(nssError("cadeia inválida", api()->PR_GetError()));
        std::vector<x509::CertificatePtr> r;
        for (CERTCertListNode* n = CERT_LIST_HEAD(chain.get()); !CERT_LIST_END(n, chain.get()); n = CERT_LIST_NEXT(n)) {
            // Parsed once per process: every listing asks again for the same chains.
            auto p = x509::sharedCertificate({n->cert->derCert.data, n->cert->derCert.len});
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
            signer_ = std::make_shared<nssSigner>(duplicate(cert_.get()), reference(slot_.get()), token_,
                                                  *parsed, record_, options_);
        }
        return signer_;
    }

    std::string ProviderName() override { return token_; }
    bool InSoftware() override { return software_; }
    std::string ModuleName() override { return module_; }

private:
    UniqueCert cert_;
    UniqueSlot slot_;
    SlotRecordPtr record_;
    Options options_;
    std::string token_;
    std::string module_;
    bool software_ = false;
    x509::CertificatePtr parsed_;
    std::shared_ptr<certstore::Signer> signer_;
};

// ---------------------------------------------------------------- store

// What a listing reads from one slot.
struct SlotReading {
    bool present = false;
    std::string token;
    // The token's maker, model, serial and label: the same token reached through two modules
    // (a module and p11-kit's proxy, or two makers' modules serving one card) reads alike in both.
    std::string identity;
    std::vector<UniqueCert> certs;  // its certificates with a key
};

class nssStore final : public Store {
public:
    explicit nssStore(Options o) : options_(std::move(o)) {}

    void Close() override {}

    qa::Result<std::vector<std::shared_ptr<Identity>>> Identities() override {
        bool nova = false;
        if (qa::Error e = initialise(options_, nova)) return qa::fail(e);
        // The first listing of the process has just loaded everything.
        if (!nova) refresh();

        // Every slot is read on a thread of its own, all at once: a slow token holds up the
        // listing by at most the time limit, and a stuck one not at all.
        struct Leitura {
            UniqueSlot slot;
            SlotRecordPtr record;
            std::string module;
            SECMODModuleID moduleId = 0;
            std::shared_ptr<Pending<SlotReading>> pending;
            size_t rank = 0;  // the module's place in the order its source was read
        };
        std::map<std::string, size_t> ordem;
        {
            Process& pr = process();
            std::lock_guard g(pr.m);
            for (size_t i = 0; i < pr.records.size(); ++i) ordem.emplace(moduleFile(pr.records[i].path), i);
        }
        std::vector<Leitura> leituras;
        for (UniqueModule& m : modules()) {
            for (int i = 0; i < m->slotCount; ++i) {
                Leitura l{reference(m->slots[i]),
                          recordOf(m.get(), m->slots[i]),
                          m->commonName ? m->commonName : "",
                          m->moduleID,
                          {},
                          0};
                const auto o = m->dllName ? ordem.find(moduleFile(m->dllName)) : ordem.end();
                l.rank = o == ordem.end() ? ordem.size() : o->second;
                if (l.record->stuck()) continue;
                l.pending = start<SlotReading>(
                    l.record, [slot = reference(l.slot.get())] { return readSlot(slot.get()); });
                leituras.push_back(std::move(l));
            }
        }
        const Clock::time_point ate = Clock::now() + options_.listingTimeout;
        std::vector<std::pair<Leitura*, SlotReading>> tokens, internos;
        for (Leitura& l : leituras) {
            auto r = await(l.pending, ate);
            if (!r || !r->present) continue;
            (api()->PK11_IsInternal(l.slot.get()) ? internos : tokens).emplace_back(&l, std::move(*r));
        }
        // Tokens first, in the order their modules' sources were read (the NSS database, p11-kit,
        // Firefox, known paths), the software databases last, so that a certificate also copied into
        // a database is listed from the token that holds its key; each certificate once.
        std::stable_sort(tokens.begin(), tokens.end(),
                         [](const auto& a, const auto& b) { return a.first->rank < b.first->rank; });
        for (auto& t : internos) tokens.push_back(std::move(t));
        std::vector<std::shared_ptr<Identity>> r;
        std::set<std::string> vistos;  // DER bytes, held as text
        // Each token once: one that reads alike through a second module is the same token reached
        // twice, and is taken from the module read first; two alike in one module are two tokens,
        // told apart by their slots.
        std::map<std::string, SECMODModuleID> donos;
        for (auto& [l, leitura] : tokens) {
            if (!api()->PK11_IsInternal(l->slot.get())) {
                const auto [dono, novo] = donos.emplace(leitura.identity, l->moduleId);
                if (!novo && dono->second != l->moduleId) continue;
            }
            for (UniqueCert& c : leitura.certs) {
                std::string der(reinterpret_cast<const char*>(c->derCert.data), c->derCert.len);
                if (!vistos.insert(std::move(der)).second) continue;
                r.push_back(std::make_shared<nssIdentity>(std::move(c), reference(l->slot.get()), l->record,
                                                          leitura.token, l->module, options_));
            }
        }
        return r;
    }

    qa::Error Import(std::span<const uint8_t>, const std::string&) override {
        return qa::plainError("o banco de dados do NSS é aberto só para leitura");
    }

private:
    // One slot as a listing sees it; runs on the slot's own thread.
    static SlotReading readSlot(PK11SlotInfo* slot) {
        SlotReading r;
        if (!api()->PK11_IsPresent(slot)) return r;
        CK_TOKEN_INFO info{};
        if (api()->PK11_GetTokenInfo(slot, &info) != SECSuccess) return r;
        r.present = true;
        const char* nome = api()->PK11_GetTokenName(slot);
        r.token = nome ? nome : field(info.label, sizeof info.label);
        r.identity = field(info.manufacturerID, sizeof info.manufacturerID) + '\n' +
                     field(info.model, sizeof info.model) + '\n' +
                     field(info.serialNumber, sizeof info.serialNumber) + '\n' +
                     field(info.label, sizeof info.label);
        UniqueCertList certs(api()->PK11_ListCertsInSlot(slot));
        if (!certs || api()->CERT_FilterCertListForUserCerts(certs.get()) != SECSuccess) return r;
        for (CERTCertListNode* n = CERT_LIST_HEAD(certs.get()); !CERT_LIST_END(n, certs.get());
             n = CERT_LIST_NEXT(n))
            r.certs.push_back(duplicate(n->cert));
        return r;
    }

    static SlotRecordPtr recordOf(SECMODModule* m, PK11SlotInfo* slot) {
        Process& pr = process();
        std::lock_guard g(pr.m);
        auto& r = pr.slots[{m->moduleID, api()->PK11_GetSlotID(slot)}];
        if (!r) r = std::make_shared<SlotRecord>();
        return r;
    }

    // Looks for tokens inserted or removed since the last listing, unless a token is stuck (a
    // module busy in an abandoned call must not be initialised again under it) or an earlier
    // refresh has not come back.
    void refresh() {
        {
            Process& pr = process();
            std::lock_guard g(pr.m);
            for (auto& [chave, r] : pr.slots) {
                if (r->stuck()) return;
            }
        }
        const SlotRecordPtr& emCurso = process().refresh;
        if (emCurso->stuck()) return;
        (void)within<bool>(emCurso, options_.listingTimeout, [] {
            refreshModules();
            return true;
        });
    }

    Options options_;
};

}  // namespace

std::vector<ModuleRecord> moduleRecords() {
    Process& pr = process();
    std::lock_guard g(pr.m);
    return pr.records;
}

qa::Result<std::shared_ptr<Store>> Open(Options options) {
    return std::shared_ptr<Store>(std::make_shared<nssStore>(std::move(options)));
}

}  // namespace certstore::nss
