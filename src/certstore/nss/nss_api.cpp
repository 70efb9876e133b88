/*
 * Resolves the NSS and p11-kit entry points once per process, on first call. Each lambda opens its
 * library, fills a static table with dlsym through the X-macro lists, and yields null if the
 * library or any one symbol is missing.
 */
#include "certstore/nss/nss_api.hpp"

#include <dlfcn.h>

namespace certstore::nss {

const Api* api() {
    // A static's initialiser runs once, even with concurrent first callers, so a failed open is
    // remembered and never retried.
    static const Api* resolved = []() -> const Api* {
        // Kept open for the life of the process: NSS holds its modules and their threads.
        void* lib = dlopen("libnss3.so", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return nullptr;
        // Static so the returned pointer outlives the lambda.
        static Api a;
        bool complete = true;
#define QA_RESOLVE(name)                                                   \
    a.name = reinterpret_cast<decltype(a.name)>(dlsym(lib, #name)); \
    complete = complete && a.name != nullptr;
        // One unresolved name makes the whole table null, so callers check only the pointer.
        QA_NSS_FUNCTIONS(QA_RESOLVE)
#undef QA_RESOLVE
        return complete ? &a : nullptr;
    }();
    return resolved;
}

const ApiP11Kit* apiP11Kit() {
    static const ApiP11Kit* resolved = []() -> const ApiP11Kit* {
        // This handle, too, is never closed.
        void* lib = dlopen("libp11-kit.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return nullptr;
        static ApiP11Kit a;
        bool complete = true;
#define QA_RESOLVE(name)                                                   \
    a.name = reinterpret_cast<decltype(a.name)>(dlsym(lib, #name)); \
    complete = complete && a.name != nullptr;
        QA_P11KIT_FUNCTIONS(QA_RESOLVE)
#undef QA_RESOLVE
        return complete ? &a : nullptr;
    }();
    return resolved;
}

}  // namespace certstore::nss
