#include "certstore/nss/module_discovery.hpp"

#include <dlfcn.h>
#include <grp.h>
#include <link.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "certstore/nss/firefox_profiles.hpp"
#include "certstore/nss/known_modules.hpp"
#include "certstore/nss/nss_errors.hpp"
#include "common/files_linux.hpp"

namespace certstore::nss {

namespace {

// Keeps NSS from asking for a password by itself: logins happen only in Signer::Sign.
char* noPassword(PK11SlotInfo*, PRBool, void*) { return nullptr; }

// The library's full path: a bare name as p11-kit or the loader would find it.
std::string libraryPath(const std::string& library) {
    std::string path = library;
    if (!path.empty() && path.find('/') == std::string::npos) {
        // A bare name: p11-kit's folder of modules first, then wherever the loader would find it
        // (already loaded, or on its search path; dlopen runs nothing a load would not run).
        for (const char* folder :
             {"/usr/lib/x86_64-linux-gnu/pkcs11/", "/usr/lib64/pkcs11/", "/usr/lib/pkcs11/"}) {
            if (qa::files::exists(folder + library)) {
                path = folder + library;
                break;
            }
        }
        if (path.find('/') == std::string::npos) {
            if (void* h = dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL)) {
                link_map* lm = nullptr;
                if (dlinfo(h, RTLD_DI_LINKMAP, &lm) == 0 && lm && lm->l_name && *lm->l_name)
                    path = lm->l_name;
                dlclose(h);
            }
        }
    }
    return path;
}

}  // namespace

// The file a module's library is, for telling one module reached two ways: the same library
// named by a link, by another link to the same file, or by a bare file name that the loader finds
// (p11-kit's configuration names most modules so). The identity is the file's device and inode,
// which no second name of it can change; its real path when it cannot be read.
std::string moduleFile(const std::string& library) {
    const std::string path = libraryPath(library);
    if (path.find('/') == std::string::npos) return path;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return "arquivo " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    return qa::files::realPath(path).value_or(path);
}

// The real path of a file, for what is named to NSS and for comparing database folders.
std::string realPath(const std::string& path) {
    if (path.empty() || path.find('/') == std::string::npos) return path;
    return qa::files::realPath(path).value_or(path);
}

Process& process() {
    static Process* p = new Process;  // kept for the process's life: abandoned threads may use it
    return *p;
}

SlotRecordPtr slotRecord(SECMODModule* m, PK11SlotInfo* slot) {
    Process& pr = process();
    std::lock_guard g(pr.m);
    auto& r = pr.slots[{m->moduleID, api()->PK11_GetSlotID(slot)}];
    if (!r) r = std::make_shared<SlotRecord>();
    return r;
}

bool heldByRefresh(const SECMODModule* m) { return m && !m->internal && process().refresh->stuck(); }

namespace {

// The modules the database registers (its pkcs11.txt), by library and name, in its order. NSS is
// told not to load them itself (NSS_Initialize would, on the request thread with no time limit):
// the source loads them as it loads every other module.
std::vector<std::pair<std::string, std::string>> databaseModules(const std::string& folder) {
    std::vector<std::pair<std::string, std::string>> r;
    if (folder.empty()) return r;
    const auto text = qa::files::read(folder + "/pkcs11.txt");
    if (!text) return r;
    std::string library, name;
    const auto close = [&] {
        if (!library.empty()) r.emplace_back(library, name);
        library.clear();
        name.clear();
    };
    const auto value = [](std::string_view v) {
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        return std::string(v);
    };
    for (const std::string_view line : qa::files::lines(*text)) {
        if (line.empty()) {
            close();
        } else if (line.starts_with("library=")) {
            library = value(line.substr(8));
        } else if (line.starts_with("name=")) {
            name = value(line.substr(5));
        }
    }
    close();
    return r;
}

// Whether a user other than root and the host's own user can write through this file's or
// folder's owner or mode. A group's write counts unless every member of the group is one of those
// two. Access-control lists are not read.
bool othersCanWrite(const struct stat& st) {
    const uid_t me = ::geteuid();
    if (st.st_uid != 0 && st.st_uid != me) return true;
    if (st.st_mode & S_IWOTH) return true;
    if (!(st.st_mode & S_IWGRP)) return false;
    const passwd* own = ::getpwuid(me);
    const std::string myName = own && own->pw_name ? own->pw_name : "";
    const auto ours = [&](const char* n) { return n && (std::strcmp(n, "root") == 0 || n == myName); };
    const group* g = ::getgrgid(st.st_gid);
    if (!g) return true;
    for (char** m = g->gr_mem; m && *m; ++m) {
        if (!ours(*m)) return true;
    }
    // Users whose primary group it is.
    bool other = false;
    ::setpwent();
    while (const passwd* p = ::getpwent()) {
        if (p->pw_gid == st.st_gid && p->pw_uid != 0 && p->pw_uid != me) {
            other = true;
            break;
        }
    }
    ::endpwent();
    return other;
}

// The real path of an existing file or folder, links resolved; empty when it cannot be resolved.
std::string resolved(const std::string& path) {
    char* r = ::realpath(path.c_str(), nullptr);
    if (!r) return {};
    std::string s(r);
    std::free(r);
    return s;
}

// The folder that holds an absolute path ("/" for "/x").
std::string folderOf(const std::string& path) {
    const size_t i = path.find_last_of('/');
    return i == 0 || i == std::string::npos ? std::string("/") : path.substr(0, i);
}

// Why a module must not be loaded from this real folder: it, or a folder above it, can be changed by
// another user (the module in it replaced). A folder with the sticky bit (/tmp) is passed: another
// user can add to it but not replace what is not theirs. Empty when none can.
std::string changeableFolder(std::string folder) {
    while (true) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0) return "a pasta do módulo não pode ser lida: " + folder;
        if (!(st.st_mode & S_ISVTX) && othersCanWrite(st)) return "outro usuário pode alterar " + folder;
        if (folder == "/") return {};
        folder = folderOf(folder);
    }
}

// Why a module's library must not be loaded; empty when it may be. A path with a slash that does not
// start at the root would resolve against the host's working folder (a bare file name is looked up
// by the loader in the system's folders, and stays allowed). A library that another user can change,
// or one in a folder another user can change, on its real path or where it was named (a link there
// can be pointed elsewhere), could be made to run anything in the host.
std::string refusal(const std::string& library) {
    if (library.find('/') == std::string::npos) return {};
    if (library.front() != '/')
        return "o caminho do módulo é relativo; só um nome de arquivo ou um caminho a partir da raiz é aceito";
    const std::string real = resolved(library);
    struct stat st {};
    if (real.empty() || ::stat(real.c_str(), &st) != 0) return "o arquivo do módulo não existe";
    if (othersCanWrite(st)) return "outro usuário pode alterar " + real;
    // A link named by the path, owned by another user, can be replaced by them even in a sticky folder.
    if (::lstat(library.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && st.st_uid != 0 && st.st_uid != ::geteuid())
        return "outro usuário pode alterar " + library;
    if (std::string why = changeableFolder(folderOf(real)); !why.empty()) return why;
    const std::string named = resolved(folderOf(library));
    if (!named.empty() && named != folderOf(real)) return changeableFolder(named);
    return {};
}

// Loads one module unless a module of the same library is loaded already. A module that does not
// load, or does not answer in time, is recorded with its reason and left out.
void loadModule(Process& pr, const std::string& library, std::string name, ModuleSource source,
                std::chrono::milliseconds limit) {
    ModuleRecord r{library, source, false, {}};
    // Refused before anything of it is read: its file's identity would resolve a relative path too.
    r.reason = refusal(library);
    // A bare file name: the library the loader would find under it.
    if (r.reason.empty() && library.find('/') == std::string::npos) r.reason = refusal(libraryPath(library));
    if (!r.reason.empty()) {
        pr.records.push_back(std::move(r));
        return;
    }
    const std::string file = moduleFile(library);
    if (file.empty() || !pr.loaded.insert(file).second) return;
    const std::string path = realPath(library);
    // NSS's parameter string for a module quotes its values; a quote inside one cannot be written there.
    if (path.find('"') != std::string::npos) {
        r.reason = "o caminho do módulo tem aspas";
        pr.records.push_back(std::move(r));
        return;
    }
    if (name.empty() || name.find('"') != std::string::npos) name = path;
    std::string spec = "name=\"" + name + "\" library=\"" + path + "\"";
    struct Load {
        bool ok = false;
        PRErrorCode error = 0;
    };
    auto load = within<Load>(nullptr, limit, [spec]() mutable {
        Load c;
        UniqueModule mod(api()->SECMOD_LoadUserModule(spec.data(), nullptr, PR_FALSE));
        c.ok = mod && mod->loaded;
        if (!c.ok) c.error = api()->PR_GetError();
        return c;
    });
    if (!load) {
        r.reason = "o módulo não respondeu a tempo ao ser carregado";
    } else if (!load->ok) {
        r.reason = "o módulo não carregou: " + nssErrorText(load->error);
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
    std::vector<std::pair<std::string, std::string>> found;
    for (CK_FUNCTION_LIST** m = mods; *m; ++m) {
        char* trust = kit->p11_kit_config_option(*m, "trust-policy");
        const bool trustOnly = trust && std::strcmp(trust, "yes") == 0;
        std::free(trust);
        char* file = kit->p11_kit_module_get_filename(*m);
        char* name = kit->p11_kit_module_get_name(*m);
        if (!trustOnly && file) found.emplace_back(file, name ? name : "");
        std::free(file);
        std::free(name);
    }
    kit->p11_kit_modules_release(mods);
    for (const auto& [file, name] : found) loadModule(pr, file, name, ModuleSource::p11kit, limit);
}

}  // namespace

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
    SECStatus r;
    const bool dbFolder = qa::files::isDirectory(db);
    if (dbFolder) {
        r = api()->NSS_Initialize(("sql:" + db).c_str(), "", "", SECMOD_DB,
                                  NSS_INIT_READONLY | NSS_INIT_NOROOTINIT | NSS_INIT_OPTIMIZESPACE |
                                      NSS_INIT_NOMODDB);
    } else {
        r = api()->NSS_NoDB_Init(nullptr);
    }
    if (r != SECSuccess) {
        pr.failure = nssError("não foi possível abrir o banco de dados do NSS " + db, api()->PR_GetError());
        return pr.failure;
    }
    for (const auto& [library, name] : databaseModules(dbFolder ? db : std::string()))
        loadModule(pr, library, name, ModuleSource::nssDatabase, o.listingTimeout);
    if (o.p11kitModules) loadP11KitModules(pr, o.listingTimeout);
    if (o.firefoxProfiles) {
        const char* h = std::getenv("HOME");
        const Profiles profiles = h && *h ? firefoxProfiles(h) : Profiles{};
        for (const std::string& p : profiles.all) {
            for (const auto& [library, name] : profileModules(p))
                loadModule(pr, library, name, ModuleSource::firefoxProfile, o.listingTimeout);
        }
        if (profiles.preferred) openProfileDatabase(*profiles.preferred, db);
    }
    if (o.knownModules) {
        std::set<std::string> makers;
        for (const KnownModule& k : knownModules()) {
            if (makers.contains(k.maker)) continue;
            const std::string path =
                o.knownModulesRoot.empty() ? std::string(k.path) : o.knownModulesRoot + k.path;
            if (!qa::files::exists(path)) continue;
            makers.insert(k.maker);
            loadModule(pr, path, k.maker, ModuleSource::knownPath, o.listingTimeout);
        }
    }
    return nullptr;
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
    bool restart = false;
    for (UniqueModule& m : mods) {
        if (m->internal || !m->loaded || !m->functionList) continue;
        api()->SECMOD_UpdateSlotList(m.get());
        bool allFixed = m->slotCount > 0;
        for (int i = 0; i < m->slotCount && allFixed; ++i) allFixed = !api()->PK11_IsRemovable(m->slots[i]);
        if (!allFixed) continue;
        // Finalised here, initialised again by SECMOD_RestartModules with its slots and tokens.
        static_cast<CK_FUNCTION_LIST*>(m->functionList)->C_Finalize(nullptr);
        restart = true;
    }
    if (!restart) return;
    (void)api()->SECMOD_RestartModules(PR_FALSE);
    for (UniqueModule& m : mods) {
        if (!m->internal && m->loaded) api()->SECMOD_UpdateSlotList(m.get());
    }
}

std::vector<ModuleRecord> moduleRecords() {
    Process& pr = process();
    std::lock_guard g(pr.m);
    return pr.records;
}

}  // namespace certstore::nss
