// The Linux product's certificate source: NSS and PKCS#11 tokens (certstore/nss), the PIN asked in
// a dialog that names the token and the holder.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "certstore/nss/nss_store.hpp"
#include "host/loja.hpp"

namespace host {

// What the PIN dialog says: the token, the certificate's holder and, when the token reports few
// tries left or a final try, that a wrong PIN blocks it.
std::string textoPin(const certstore::nss::PinRequest& pedido);

// The zenity command line of the PIN dialog (program name first): an entry dialog titled with the
// token's name, with the text above and a hidden entry (zenity's --password mode shows no text of
// ours, and in a --forms dialog Return does not answer it).
std::vector<std::string> linhaZenityPin(const certstore::nss::PinRequest& pedido);

// Asks for the PIN in that dialog, in Portuguese. nullopt when the user cancelled or no dialog
// could be shown. The PIN is never written anywhere.
std::optional<certstore::nss::Pin> pedirPin(const certstore::nss::PinRequest& pedido);

}  // namespace host
