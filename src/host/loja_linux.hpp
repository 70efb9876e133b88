// The Linux product's certificate source: NSS and PKCS#11 tokens (certstore/nss), the PIN asked in
// a password dialog.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "certstore/nss/nss_store.hpp"
#include "host/loja.hpp"

namespace host {

// The zenity command line of the PIN dialog (program name first): a password entry titled with
// the token's name.
std::vector<std::string> linhaZenityPin(const std::string& token);

// Asks for the PIN of the token in a password dialog, in Portuguese. nullopt when the user
// cancelled or no dialog could be shown. The PIN is never written anywhere.
std::optional<certstore::nss::Pin> pedirPin(const std::string& token);

}  // namespace host
