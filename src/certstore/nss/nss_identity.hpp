// One certificate with a private key on a token or database slot: its certificate, the chain NSS
// builds for it from the certificates it holds, and its signer.
#pragma once

#include <memory>
#include <string>

#include "certstore/certstore.hpp"
#include "certstore/nss/nss_handles.hpp"
#include "certstore/nss/nss_store.hpp"
#include "certstore/nss/slot_calls.hpp"

namespace certstore::nss {

// The identity of `cert` on `slot`, named by its token and module.
std::shared_ptr<Identity> newIdentity(UniqueCert cert, UniqueSlot slot, SlotRecordPtr record, std::string token,
                                      std::string module, const Options& o);

}  // namespace certstore::nss
