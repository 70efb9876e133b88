// The on-disk form of the stand-in's stores (see standin.hpp): where the folders are,
// which folders may be trusted, and reading and writing their entries.
#pragma once

#include <optional>
#include <string>

#include "objects.hpp"

namespace certstore::standin {

std::optional<std::string> readFile(const fs::path& p);

UniqueX509 parseX509(const std::string& pemOrDer);
PkeyPtr parseKey(const std::string& pem);
std::string derOf(X509* x);
// The SHA-1 of the DER in upper-case hexadecimal: the name of an entry written by the stand-in.
std::string thumbprint(const std::string& der);

// 0 when the folder may hold a store: it does not exist yet, or it is a folder of the user's own
// that nobody else may write to. Otherwise the Windows error to fail with.
DWORD checkFolder(const fs::path& folder);

// Reads the folder's entries into the store. A folder that does not exist is an empty store; one
// that cannot be read gives the Windows error to fail with. Entries that cannot be read or parsed
// are left out.
DWORD loadFolder(const Ref<Store>& s);

// The key information of the entry `base` (the path without extension): its provider file, or
// the default provider.
KeyInfo keyInfoFor(const fs::path& base, fs::path keyPath, PkeyPtr memoryKey);
PkeyPtr loadKey(const KeyInfo& info);
bool keyPresent(const KeyInfo& info);

// Writes a folder entry: the certificate, and its key and provider name when it has a key.
bool writeEntry(const fs::path& folder, X509* x, EVP_PKEY* key, const std::string& provider,
                fs::path* certFile, fs::path* keyFile);

}  // namespace certstore::standin
