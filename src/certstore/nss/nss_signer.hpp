// Signing with a key on a token: PKCS #1 v1.5 over a DigestInfo, through a PKCS#11 session of the
// source's own, with the login and the PIN dialog it needs, every token call time-limited.
#pragma once

#include <memory>
#include <string>

#include "certstore/certstore.hpp"
#include "certstore/nss/nss_handles.hpp"
#include "certstore/nss/nss_store.hpp"
#include "certstore/nss/slot_calls.hpp"
#include "x509/certificate.hpp"

namespace certstore::nss {

// The signer of the key of `cert` on the token of `slot`, whose calls are timed and recorded on
// `record`. A login it makes, and the PIN typed for it, end with the request (SigningSession::EndSigning)
// or, at the latest, with the signer.
std::shared_ptr<Signer> newSigner(UniqueCert cert, UniqueSlot slot, std::string token,
                                  x509::CertificatePtr parsed, SlotRecordPtr record, const Options& o);

}  // namespace certstore::nss
