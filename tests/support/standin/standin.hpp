// The Linux stand-in of the Windows certificate services: the current user's certificate stores
// are folders in the user's data directory, $XDG_DATA_HOME/quillar-assinador/<store> (or
// ~/.local/share/quillar-assinador/<store>, the home folder taken from the password database when
// HOME is unset). A store whose folder, or the quillar-assinador folder above it, belongs to
// another user or may be written by others does not open (ERROR_ACCESS_DENIED). An entry of the "MY" store is a certificate file
// <name>.crt (PEM or DER; .cer and .pem are read too), optionally its private key <name>.key (PEM)
// and the name of the key's provider <name>.provider (first line). A <name>.p12 or <name>.pfx
// without a password holds a certificate, its key and CA certificates. Certificates without a key
// may be kept to complete chains.
//
// The provider name says what kind of handle the key gets, as on Windows: a name containing
// "Key Storage Provider" (the default is "Microsoft Software Key Storage Provider") gives a CNG key
// handle; any other name, such as "Microsoft Enhanced RSA and AES Cryptographic Provider", a
// CryptoAPI provider handle. ECDSA keys always get CNG handles.
#pragma once

#include <string>

#include "common/erro.hpp"

namespace certstore::standin {

// The folder of the current user's store of that name; empty when the user has no home folder.
std::string storeFolder(const std::string& storeName = "MY");

// Adds a certificate (PEM) to the current user's "MY" store, with its private key (PEM) when one
// is given, and the key's provider name (empty: "Microsoft Software Key Storage Provider").
qa::Error addPem(const std::string& certPem, const std::string& keyPemOrEmpty,
                 const std::string& providerName);

}  // namespace certstore::standin
