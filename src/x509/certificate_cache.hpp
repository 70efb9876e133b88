// Certificates parsed once per process. The certificate sources hand out the same certificates on
// every listing (a browser session asks for the list again and again, each time with every
// identity's chain): the first request parses each distinct certificate, and the later ones get
// the same record back, shared.
#pragma once

#include <cstddef>
#include <span>

#include "x509/certificate.hpp"

namespace x509 {

// The certificate of these DER bytes, as parseCertificate gives it, parsed at most once per process
// while it stays remembered: the same bytes give the same record. A certificate that does not parse
// is not remembered (its error comes back each time). Safe to call from any thread.
//
// The records are found by a digest of the bytes and always confirmed by comparing every byte, so a
// digest shared by two certificates never mixes them up. At most a bounded number of certificates
// (and of their bytes) is remembered: past that, the older ones are forgotten all at once.
qa::Result<CertificatePtr> sharedCertificate(std::span<const uint8_t> der);

// For tests and benchmarks only.
namespace cache_teste {
// Forgets every remembered certificate (as a new process would start).
void clear();
// How many certificates are remembered.
size_t size();
}  // namespace cache_teste

}  // namespace x509
