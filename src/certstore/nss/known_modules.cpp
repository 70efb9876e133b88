#include "certstore/nss/known_modules.hpp"

namespace certstore::nss {

namespace {

// Where each entry comes from: the public probe lists of Brazilian signing libraries and the
// token set-up scripts of Brazilian Linux users ("lists"), and the distribution packages of the
// makers' clients ("packages"). OpenSC is left out: distributions register it with p11-kit, and
// its probing can stop some tokens from answering to their maker's module.
constexpr KnownModule kConhecidos[] = {
    // SafeSign Identity Client (G&D StarSign and GD Burti tokens): lists; /usr/lib64 from packages.
    {"SafeSign", "/usr/lib/libaetpkss.so"},
    {"SafeSign", "/usr/lib/libaetpkss.so.3"},
    {"SafeSign", "/usr/lib/libaetpkss.so.3.0"},
    {"SafeSign", "/usr/lib64/libaetpkss.so"},
    {"SafeSign", "/usr/lib64/libaetpkss.so.3"},
    // SafeNet Authentication Client (eToken 5100/5110): lists; /usr/lib/pkcs11 from packages.
    // Two versions in one process may crash: one path only.
    {"SafeNet", "/usr/lib/libeToken.so"},
    {"SafeNet", "/usr/lib/libeTPkcs11.so"},
    {"SafeNet", "/usr/lib/pkcs11/libeTPkcs11.so"},
    {"SafeNet", "/usr/lib/pkcs11/libeToken.so"},
    {"SafeNet", "/usr/lib64/libeToken.so"},
    {"SafeNet", "/usr/lib/libeToken.so.4"},
    {"SafeNet", "/lib64/libeToken.so.8"},
    // Thales/Gemalto IDPrime: lists; /usr/lib/pkcs11 from packages.
    {"IDPrime", "/usr/lib/libIDPrimePKCS11.so"},
    {"IDPrime", "/usr/lib/pkcs11/libIDPrimePKCS11.so"},
    // Watchdata: lists.
    {"Watchdata", "/usr/lib/watchdata/ICP/lib/libwdpkcs_icp.so"},
    {"Watchdata", "/usr/lib/watchdata/lib/libwdpkcs.so"},
    {"Watchdata", "/opt/watchdata/lib64/libwdpkcs.so"},
    {"Watchdata", "/usr/lib/libwdpkcs.so"},
    {"Watchdata", "/usr/local/lib/libwdpkcs.so"},
    {"Watchdata", "/usr/local/lib64/libwdpkcs.so"},
    // Oberthur/IDEMIA AWP (Cosmo cards): lists.
    {"AWP", "/usr/local/AWP/lib/libOcsCryptoki.so"},
    // Feitian ePass2003: lists.
    {"ePass2003", "/usr/lib/ePass2003-Linux-x64/x86_64/redist/libcastle.so.1.0.0"},
    // Pronova ePass NG: lists.
    {"ePass NG", "/usr/lib/libepsng_p11.so"},
    {"ePass NG", "/usr/lib/libepsng_p11.so.1"},
    {"ePass NG", "/usr/local/ngsrv/libepsng_p11.so.1"},
    // Safeweb: lists.
    {"Safeweb", "/usr/lib/libcmP11.so"},
    // GD, older clients: lists.
    {"GD", "/usr/lib/libgpkcs11.so"},
    {"GD", "/usr/lib/libgpkcs11.so.2"},
    // SerproID and NeoID (certificates in the cloud): lists and set-up scripts.
    {"SerproID", "/usr/lib/libserproidp11.so"},
    {"SerproID", "/usr/lib/libneoidp11.so"},
    // birdID (certificates in the cloud): lists. The folder's name has spaces.
    {"birdID", "/opt/Assistente Desktop birdID/resources/extraResources/linux/x64/vault-pkcs11.so"},
};

}  // namespace

std::span<const KnownModule> knownModules() { return kConhecidos; }

}  // namespace certstore::nss
