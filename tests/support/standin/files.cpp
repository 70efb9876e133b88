/*
 * Keeps certificate stores as folders of files under the user's data folder and moves entries
 * between those files and in-memory store objects. loadFolder reads a folder's PEM or DER
 * certificates, each with its sibling .key and .provider files, along with PKCS #12 bundles, and
 * turns each into a Cert through newCert and putCert. writeEntry goes the other way: it names
 * files by the certificate's SHA-1 thumbprint and writes each one through a temporary file and a
 * rename. checkFolder must pass before a folder is trusted, so the folder and its parent must be
 * directories owned by the effective user that no group or other user can write. addPem parses
 * caller-supplied PEM, checks that the key matches, and writes the entry into the MY store folder.
 */
#include "files.hpp"

#include <pwd.h>
#include <unistd.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "standin/standin.hpp"
#include "ops.hpp"
#include "signing.hpp"

namespace certstore::standin {

namespace {

struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using UniqueBio = std::unique_ptr<BIO, BioFree>;

// BIO_get_mem_data returns a pointer into the BIO's own unterminated buffer plus its length, so
// the text is copied out with that explicit length before the caller's UniqueBio frees the BIO.
std::string bioText(BIO* b) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(b, &data);
    return std::string(data, static_cast<size_t>(n));
}

std::string pemOfCert(X509* x) {
    UniqueBio bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), x);
    return bioText(bio.get());
}

std::string pemOfKey(EVP_PKEY* k) {
    UniqueBio bio(BIO_new(BIO_s_mem()));
    // With no cipher and no callbacks the key is written unencrypted; only the owner-only
    // permissions that writeFile gives .key files protect it on disk.
    PEM_write_bio_PrivateKey(bio.get(), k, nullptr, nullptr, 0, nullptr, nullptr);
    return bioText(bio.get());
}

// Cuts at the first CR or LF, so a provider file ending in "\r\n" or "\n" yields the bare name,
// and text with neither comes back whole.
std::string firstLine(const std::string& s) { return s.substr(0, s.find_first_of("\r\n")); }

// Writes to p plus ".tmp" and renames it over p, so a reader never sees a half-written entry. For
// a secret, permissions are narrowed right after the stream creates the file and before any data
// goes in. The inner scope closes the stream before the rename.
bool writeFile(const fs::path& p, const std::string& data, bool secret) {
    const fs::path tmp = p.string() + ".tmp";
    std::error_code ec;
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        if (secret) fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write, ec);
        if (ec) return false;
        out << data;
        if (!out.flush()) return false;
    }
    fs::rename(tmp, p, ec);
    return !ec;
}

// The user's home folder: $HOME, or without it the password database's entry for the user, so
// that the store never falls back to a shared folder that another user could have made.
std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    // sysconf can report no limit (-1); the scratch buffer for getpwuid_r then falls back to a
    // fixed 16384 bytes.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0) size = 16384;
    std::vector<char> buffer(static_cast<size_t>(size));
    passwd entry{};
    passwd* found = nullptr;
    // A lookup error, a missing entry, or a home directory that is not absolute gives the empty
    // string, which storeFolder treats as having no home folder.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir || *found->pw_dir != '/')
        return {};
    return found->pw_dir;
}

// A file that cannot be read, decoded or opened with the password passed to PKCS12_parse adds
// nothing. The leaf gets key info only when the bundle holds a key, and that key stays in memory
// with no key path. The extra certificates are added without keys.
void loadPkcs12(const Ref<Store>& s, const fs::path& file) {
    auto data = readFile(file);
    if (!data) return;
    const auto* p = reinterpret_cast<const unsigned char*>(data->data());
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(
        d2i_PKCS12(nullptr, &p, static_cast<long>(data->size())), PKCS12_free);
    if (!p12) return;
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* ca = nullptr;
    if (!PKCS12_parse(p12.get(), "", &key, &cert, &ca)) return;
    PkeyPtr ownedKey = own(key);
    UniqueX509 ownedCert(cert);
    // replace_extension() with no argument strips the extension: "/s/ab.p12" becomes "/s/ab", so
    // keyInfoFor reads "/s/ab.provider" and names the container "ab".
    const fs::path base = fs::path(file).replace_extension();
    if (ownedCert) {
        std::optional<KeyInfo> info;
        if (ownedKey) info = keyInfoFor(base, {}, ownedKey);
        putCert(*s, newCert(s, std::move(ownedCert), std::move(info), file));
    }
    for (int i = 0; ca && i < sk_X509_num(ca); ++i)
        putCert(*s, newCert(s, UniqueX509(sk_X509_value(ca, i)), {}, file));
    sk_X509_free(ca);
}

}  // namespace

std::optional<std::string> readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return s.str();
}

UniqueX509 parseX509(const std::string& data) {
    // The PEM form is tried first; if that fails, the same bytes are decoded as DER from the start
    // of data, whatever position the BIO has reached.
    UniqueBio bio(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
    if (X509* x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) return UniqueX509(x);
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    return UniqueX509(d2i_X509(nullptr, &p, static_cast<long>(data.size())));
}

PkeyPtr parseKey(const std::string& pem) {
    UniqueBio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return own(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>("")));
}

std::string derOf(X509* x) {
    unsigned char* buf = nullptr;
    const int n = i2d_X509(x, &buf);
    if (n <= 0) return {};
    std::string der(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    OPENSSL_free(buf);
    return der;
}

std::string thumbprint(const std::string& der) {
    unsigned char md[SHA_DIGEST_LENGTH];
    // Each of the 20 digest bytes becomes two digits, high nibble first (byte 0x3C gives "3C"), so
    // a thumbprint is always 40 characters.
    SHA1(reinterpret_cast<const unsigned char*>(der.data()), der.size(), md);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : md) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

DWORD checkFolder(const fs::path& folder) {
    // The store's own folder and the application's folder above it.
    for (const fs::path& p : {folder.parent_path(), folder}) {
        struct stat st {};
        // lstat does not follow links, so a symbolic link in either place fails S_ISDIR and is
        // refused.
        if (::lstat(p.c_str(), &st) != 0) {
            if (errno == ENOENT) continue;
            return errno == EACCES || errno == EPERM ? kErrorAccessDenied : kErrorReadFault;
        }
        // For example, mode 0755 owned by the user passes, while 0775 has S_IWGRP set and is
        // refused.
        if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return kErrorAccessDenied;
    }
    return 0;
}

DWORD loadFolder(const Ref<Store>& s) {
    std::error_code ec;
    fs::directory_iterator it(s->folder, ec);
    // A missing folder is an empty store rather than an error. Any other open error leaves ec set,
    // which skips the loop and is mapped to a return code below.
    if (ec == std::errc::no_such_file_or_directory) return 0;
    std::vector<fs::path> files;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code entryError;
        // An error on one entry only drops that entry; is_regular_file follows symbolic links, so
        // a link to a regular file is loaded.
        if (it->is_regular_file(entryError)) files.push_back(it->path());
    }
    if (ec) return ec == std::errc::permission_denied ? kErrorAccessDenied : kErrorReadFault;
    // Sorting makes the load order, and so which duplicate putCert keeps, independent of the order
    // the directory lists its entries in.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        const std::string ext = file.extension().string();
        // The extension comparison is case-sensitive, so a file ending in ".P12" or ".CRT" is
        // skipped.
        if (ext == ".p12" || ext == ".pfx") {
            loadPkcs12(s, file);
            continue;
        }
        if (ext != ".crt" && ext != ".cer" && ext != ".pem") continue;
        auto data = readFile(file);
        if (!data) continue;
        UniqueX509 x = parseX509(*data);
        if (!x) continue;
        const fs::path base = fs::path(file).replace_extension();
        const fs::path keyPath = base.string() + ".key";
        std::optional<KeyInfo> info;
        // The key file is only recorded here, not read; loadKey parses it when the key is used. If
        // exists reports an error, info stays empty.
        if (fs::exists(keyPath, ec)) info = keyInfoFor(base, keyPath, nullptr);
        Ref<Cert> c = newCert(s, std::move(x), std::move(info), file);
        // A duplicate without a key does not replace an entry that has one.
        auto same = std::find_if(s->certs.begin(), s->certs.end(),
                                 [&](const Ref<Cert>& o) { return o->der == c->der; });
        // In every other case putCert replaces the earlier entry. Because names are sorted, a
        // later keyed file wins over an earlier keyless one.
        if (same != s->certs.end() && (*same)->key && !c->key) continue;
        putCert(*s, std::move(c));
    }
    return 0;
}

KeyInfo keyInfoFor(const fs::path& base, fs::path keyPath, PkeyPtr memoryKey) {
    KeyInfo info;
    auto provider = readFile(base.string() + ".provider");
    info.provider = provider ? firstLine(*provider) : std::string();
    // The default provider is used both when the .provider file is missing and when its first line
    // is empty.
    if (info.provider.empty()) info.provider = kDefaultProvider;
    // For entries written by writeEntry, the container is the thumbprint, because that is the file
    // name without its extension.
    info.container = base.filename().string();
    info.keyPath = std::move(keyPath);
    info.memoryKey = std::move(memoryKey);
    return info;
}

PkeyPtr loadKey(const KeyInfo& info) {
    // A key held in memory is shared rather than parsed again. A file key is read and parsed on
    // every call, and a missing or unparsable file gives null.
    if (info.memoryKey) return info.memoryKey;
    auto pem = readFile(info.keyPath);
    if (!pem) return nullptr;
    return parseKey(*pem);
}

bool keyPresent(const KeyInfo& info) {
    std::error_code ec;
    // For a file key this only checks that the file exists; its contents are not parsed.
    return info.memoryKey || fs::exists(info.keyPath, ec);
}

bool writeEntry(const fs::path& folder, X509* x, EVP_PKEY* key, const std::string& provider,
                fs::path* certFile, fs::path* keyFile) {
    if (checkFolder(folder) != 0) return false;
    // The folders above the application's are the user's; the application's own two are made
    // private to the user, whatever the umask.
    std::error_code ec;
    // Only the folders above the two application folders are created with default modes. The error
    // from this call is ignored, and any failure shows up at the mkdir below.
    fs::create_directories(folder.parent_path().parent_path(), ec);
    for (const fs::path& p : {folder.parent_path(), folder}) {
        // EEXIST is accepted, so an existing folder is kept and then checked again after the
        // permissions step.
        if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    // This replaces the store folder's mode with owner read, write and execute. The parent keeps
    // its mode, and the second checkFolder refuses it if others can write to it.
    fs::permissions(folder, fs::perms::owner_all, ec);
    if (ec || checkFolder(folder) != 0) return false;
    const std::string base = (folder / thumbprint(derOf(x))).string();
    if (key) {
        // The key and provider files are written before the certificate, so loadFolder finds the
        // .key beside a .crt as soon as the .crt appears.
        if (!writeFile(base + ".key", pemOfKey(key), true)) return false;
        if (!writeFile(base + ".provider", provider + "\n", false)) return false;
        if (keyFile) *keyFile = base + ".key";
    }
    if (!writeFile(base + ".crt", pemOfCert(x), false)) return false;
    if (certFile) *certFile = base + ".crt";
    return true;
}

std::string storeFolder(const std::string& storeName) {
    fs::path base;
    // XDG_DATA_HOME is used only when it is absolute. An unset, empty or relative value falls back
    // to HOME/.local/share; for example, HOME=/home/u gives /home/u/.local/share.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
        base = xdg;
    } else {
        const std::string home = homeFolder();
        if (home.empty()) return {};
        base = fs::path(home) / ".local" / "share";
    }
    return (base / "quillar-assinador" / storeName).string();
}

qa::Error addPem(const std::string& certPem, const std::string& keyPemOrEmpty,
                 const std::string& providerName) {
    UniqueX509 x = parseX509(certPem);
    if (!x) return qa::plainError("invalid certificate");
    PkeyPtr key;
    if (!keyPemOrEmpty.empty()) {
        key = parseKey(keyPemOrEmpty);
        if (!key) return qa::plainError("invalid private key");
        // X509_check_private_key returns 1 only when the key matches the certificate's public key;
        // any other value is treated as a mismatch.
        if (X509_check_private_key(x.get(), key.get()) != 1)
            return qa::plainError("key does not match certificate");
    }
    const std::string folder = storeFolder("MY");
    if (folder.empty()) return qa::plainError("cannot find the user's home folder");
    // An empty name stores the same default provider that keyInfoFor assumes when it reads an
    // entry back.
    const std::string provider = providerName.empty() ? kDefaultProvider : providerName;
    if (!writeEntry(folder, x.get(), key.get(), provider, nullptr, nullptr))
        return qa::plainError("cannot write to " + folder);
    // Every failure above returns a plainError, and returning nullptr signals success.
    return nullptr;
}

}  // namespace certstore::standin
