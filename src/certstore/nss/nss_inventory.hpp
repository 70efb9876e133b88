// What the diagnostic report reads of NSS once the source has listed: the tokens of the loaded
// modules and every certificate NSS sees, with a private key or not. Nothing here logs in to a
// token or reads a key, and no token is waited for past a time limit.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "certstore/certstore.hpp"
#include "certstore/nss/time_limits.hpp"

namespace certstore::nss {

struct TokenRecord {
    std::string module;        // the module's name
    std::string label;         // the token's label
    std::string manufacturer;  // the token's maker
    std::string model;
    bool software = false;    // NSS's own software database
    bool needsLogin = false;  // its keys need a PIN
    bool stuck = false;       // the slot did not answer in time, or still owes an earlier call:
                              // only `module` is known
};

// The present tokens of every loaded module, in the modules' order; a module with a slot that did
// not answer within `limit`, or that still owes an abandoned call, once as stuck. Empty before NSS
// was initialised by a listing.
std::vector<TokenRecord> tokenRecords(std::chrono::milliseconds limit = kReportTimeout);

// Every certificate of every token that answers within `limit`, public objects only, each once. An
// error before NSS was initialised.
qa::Result<Inventory> allCertificates(std::chrono::milliseconds limit = kReportTimeout);

}  // namespace certstore::nss
