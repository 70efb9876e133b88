// The PKCS#11 libraries that makers of the tokens common in Brazil install at fixed paths,
// usually without registering them anywhere a browser looks.
#pragma once

#include <span>

namespace certstore::nss {

struct KnownModule {
    // Entries of the same maker are alternatives: at most one of them is loaded, the first that
    // exists (aliases of one library, or versions that must not share a process).
    const char* maker;
    const char* path;
};

std::span<const KnownModule> knownModules();

}  // namespace certstore::nss
