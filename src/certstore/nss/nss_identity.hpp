// One certificate with a private key on a token or database slot: its certificate, its chain built
// from the certificates the listing read, and its signer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "certstore/certstore.hpp"
#include "certstore/nss/nss_handles.hpp"
#include "certstore/nss/nss_store.hpp"
#include "certstore/nss/slot_calls.hpp"

namespace certstore::nss {

// Every certificate a listing read from the slots it reached, keys or not: where chains are built
// from, with no token asked again.
using CertPool = std::shared_ptr<const std::vector<UniqueCert>>;

// The identity of `cert` on `slot`, named by its token and module; its chain is built from `pool`.
std::shared_ptr<Identity> newIdentity(UniqueCert cert, UniqueSlot slot, SlotRecordPtr record, std::string token,
                                      std::string module, CertPool pool, const Options& o);

}  // namespace certstore::nss
