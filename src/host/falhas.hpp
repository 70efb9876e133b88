// The one table from a key or token failure, as every certificate source reports it
// (certstore/key_failure.hpp), to the answer's code and message.
#pragma once

#include <optional>
#include <string>

#include "certstore/key_failure.hpp"
#include "common/erro.hpp"
#include "host/protocolo.hpp"

namespace host {

// The answer for a failure of this kind. A failure the table does not name (nullopt), and a
// provider failure, answer "assinatura" with "O certificado não assinou: " and `detalhe`: support
// reads that text.
Resultado respostaDaFalha(std::optional<certstore::KeyFailure> falha, const std::string& detalhe);

// The answer for an error of signing: the failure named along the error's chain, the whole error's
// text as the detail.
Resultado erroDeAssinatura(const qa::Error& e);

}  // namespace host
