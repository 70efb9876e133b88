// The Linux certificate source: the user's NSS database (the one Chrome, Chromium and Edge keep
// in ~/.pki/nssdb) with every PKCS#11 module registered in it, the modules p11-kit is configured
// with, those registered in the user's Firefox profiles, and those that token makers install at
// known paths (known_modules.cpp); A1 certificates of the default Firefox profile's own database
// too. Every database is opened read-only. Failures of keys and tokens are marked with the key
// failure they stand for (certstore/key_failure.hpp), from the NSS error or the token's answer.
//
// Tokens come and go while the host runs: every listing looks again. A token that leaves a call
// unanswered is never waited for twice: until that call returns, every later call that would
// touch its slot fails at once as stuck, and listings leave the slot out.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "certstore/certstore.hpp"
#include "certstore/nss/time_limits.hpp"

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
    size_t size() const { return text_.size(); }
    bool empty() const { return text_.empty(); }

private:
    std::string text_;
};

// What the PIN dialog shows.
struct PinRequest {
    std::string token;      // the token's name
    std::string holder;     // the certificate's holder (its subject's common name)
    bool triesLow = false;  // the token says a wrong PIN was typed recently
    bool finalTry = false;  // the next wrong PIN blocks the token
};

struct Options {
    // The database folder, "sql:" first or not; an absent folder is a database without
    // certificates. Empty: the user's (userDatabase()).
    std::string database;
    // Whether the modules of p11-kit's configuration are loaded beside the database's.
    bool p11kitModules = true;
    // Whether the user's Firefox profiles are read: their modules, and the default profile's
    // certificates.
    bool firefoxProfiles = true;
    // Whether the known module paths of token makers are tried.
    bool knownModules = true;
    // For tests only: the folder the known module paths are taken under (empty: "/").
    std::string knownModulesRoot;
    // Asks the user for the PIN; nullopt when the user cancelled or no dialog could be shown.
    // Unset: no token is logged in to.
    std::function<std::optional<Pin>(const PinRequest&)> askPin;
    // The time limits (time_limits.hpp says what each covers); only tests change them.
    std::chrono::milliseconds tokenTimeout{kTokenTimeout};
    std::chrono::milliseconds pinPadTimeout{kPinPadTimeout};
    std::chrono::milliseconds listingTimeout{kListingTimeout};
};

// "sql:$HOME/.pki/nssdb".
std::string userDatabase();

// Where a module was found.
enum class ModuleSource { nssDatabase, p11kit, firefoxProfile, knownPath };

// One module the source tried to load, for the diagnostic report.
struct ModuleRecord {
    std::string path;  // the library as its source names it
    ModuleSource source;
    bool loaded = false;
    std::string reason;  // why it was not loaded, in Portuguese; empty when loaded
};

// The modules tried so far by the process, in the order they were found.
std::vector<ModuleRecord> moduleRecords();

// The store over NSS. Nothing is loaded before the first Identities(). NSS is process-wide: the
// first store that lists fixes the database and the modules for the life of the process.
qa::Result<std::shared_ptr<Store>> Open(Options options);

}  // namespace certstore::nss
