// The Linux certificate source: the user's NSS database (the one Chrome, Chromium and Edge keep
// in ~/.pki/nssdb), every PKCS#11 module registered in it, and the modules p11-kit is configured
// with, behind the certstore interfaces. Failures of keys and tokens are marked with the key
// failure they stand for (certstore/key_failure.hpp), from the NSS error or the token's answer.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "certstore/certstore.hpp"

namespace certstore::nss {

// A PIN as the user typed it, wiped from memory when it goes away. Never copied.
class Pin {
public:
    explicit Pin(std::string_view text);
    ~Pin();
    Pin(Pin&& o) noexcept;
    Pin& operator=(Pin&&) = delete;
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;
    const char* c_str() const { return text_.c_str(); }

private:
    std::string text_;
};

struct Options {
    // The database folder, "sql:" first or not; an absent folder is a database without
    // certificates. Empty: the user's (userDatabase()).
    std::string database;
    // Whether the modules of p11-kit's configuration are loaded beside the database's.
    bool p11kitModules = true;
    // Asks the user for the PIN of the named token; nullopt when the user cancelled or no dialog
    // could be shown. Unset: no token is logged in to.
    std::function<std::optional<Pin>(const std::string& token)> askPin;
    // How long a token may take over one operation before the attempt ends with a time-out, and
    // over a login typed on the token's own PIN pad.
    std::chrono::milliseconds tokenTimeout{std::chrono::seconds(30)};
    std::chrono::milliseconds pinPadTimeout{std::chrono::minutes(3)};
};

// "sql:$HOME/.pki/nssdb".
std::string userDatabase();

// Where a module the source tried to load was found.
enum class ModuleSource { nssDatabase, p11kit, firefoxProfile, knownPath };

// One module the source tried to load.
struct ModuleRecord {
    std::string path;
    ModuleSource source;
    bool loaded = false;
    std::string reason;  // why it did not load, in Portuguese; empty when loaded
};

// The modules tried so far by the process, in the order found (empty before the first listing).
std::vector<ModuleRecord> moduleRecords();

// The store over NSS. Nothing is loaded before the first Identities(). NSS is process-wide: the
// first store that lists fixes the database and the modules for the life of the process.
qa::Result<std::shared_ptr<Store>> Open(Options options);

}  // namespace certstore::nss
