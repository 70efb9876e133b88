// The Linux product's certificate source: NSS and PKCS#11 tokens (certstore/nss), the PIN asked in
// a dialog that names the token and the holder.
#pragma once

#include <optional>

#include "certstore/nss/nss_store.hpp"
#include "host/loja.hpp"

namespace host {

// The request with the token's and the holder's names made safe to show in the PIN dialog
// (platform/linux/dialogos_linux.hpp), which shows them as they come.
certstore::nss::PinRequest pinComNomesSeguros(const certstore::nss::PinRequest& pedido);

// Asks for the PIN in the platform's PIN dialog (platform/linux/dialogos_linux.cpp), in Portuguese,
// showing the names as they come. nullopt when the user cancelled or no dialog could be shown (why
// goes to the error stream). The PIN is never written anywhere.
std::optional<certstore::nss::Pin> pedirPin(const certstore::nss::PinRequest& pedido);

}  // namespace host
