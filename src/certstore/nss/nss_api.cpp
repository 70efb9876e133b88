#include "certstore/nss/nss_api.hpp"

#include <dlfcn.h>

namespace certstore::nss {

const Api* api() {
    static const Api* resolvida = []() -> const Api* {
        // Kept open for the life of the process: NSS holds its modules and their threads.
        void* lib = dlopen("libnss3.so", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return nullptr;
        static Api a;
        bool completa = true;
#define QA_RESOLVE(nome)                                                   \
    a.nome = reinterpret_cast<decltype(a.nome)>(dlsym(lib, #nome)); \
    completa = completa && a.nome != nullptr;
        QA_NSS_FUNCOES(QA_RESOLVE)
#undef QA_RESOLVE
        return completa ? &a : nullptr;
    }();
    return resolvida;
}

const ApiP11Kit* apiP11Kit() {
    static const ApiP11Kit* resolvida = []() -> const ApiP11Kit* {
        void* lib = dlopen("libp11-kit.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return nullptr;
        static ApiP11Kit a;
        bool completa = true;
#define QA_RESOLVE(nome)                                                   \
    a.nome = reinterpret_cast<decltype(a.nome)>(dlsym(lib, #nome)); \
    completa = completa && a.nome != nullptr;
        QA_P11KIT_FUNCOES(QA_RESOLVE)
#undef QA_RESOLVE
        return completa ? &a : nullptr;
    }();
    return resolvida;
}

}  // namespace certstore::nss
