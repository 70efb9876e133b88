/*
 * Turns a key or token failure kind into a Portuguese message and a protocol code. Several kinds
 * share a code: tokenAbsent and tokenRemoved give "token_ausente", pinBlocked and pinExpired give
 * "pin_bloqueado", and timedOut and tokenStuck give "tempo". Only providerFailure and an unknown
 * kind add the caller's detail text.
 */
#include "host/falhas.hpp"

namespace host {

Resultado respostaDaFalha(std::optional<certstore::KeyFailure> f, const std::string& detalhe) {
    using certstore::KeyFailure;
    // A missing kind (nullopt) is treated as providerFailure, so it falls through to the generic
    // answer below.
    switch (f.value_or(KeyFailure::providerFailure)) {
        case KeyFailure::cancelled:
            return falha("A digitação do PIN foi cancelada. Nada foi assinado.", "recusado");
        case KeyFailure::wrongPin:
            return falha("PIN incorreto. Atenção: depois de algumas tentativas erradas o token é bloqueado.",
                         "pin_incorreto");
        case KeyFailure::pinBlocked:
            return falha("O PIN do token está bloqueado. Desbloqueie com o PUK no programa do fabricante.",
                         "pin_bloqueado");
        case KeyFailure::pinExpired:
            // The token signs nothing until its PIN is changed, which only the maker's program does.
            return falha("O PIN do token expirou. Troque o PIN no programa do fabricante e tente de novo.",
                         "pin_bloqueado");
        case KeyFailure::tokenAbsent:
            return falha("O token ou cartão não foi encontrado. Conecte-o e tente de novo.", "token_ausente");
        case KeyFailure::tokenRemoved:
            return falha(
                "O token foi retirado depois que os certificados foram lidos. Conecte-o de novo e "
                "tente outra vez.",
                "token_ausente");
        case KeyFailure::keyMissing:
            return falha(
                "A chave deste certificado não está disponível (token desconectado ou certificado sem "
                "chave privada).",
                "chave_ausente");
        case KeyFailure::timedOut:
            return falha("O token não respondeu a tempo. Tente de novo.", "tempo");
        case KeyFailure::tokenStuck:
            return falha(
                "O token ainda não respondeu a um pedido anterior. Retire-o, conecte-o de novo e tente "
                "outra vez.",
                "tempo");
        case KeyFailure::providerFailure:
            break;
    }
    // This is reached after the break for providerFailure or nullopt. `detalhe` is appended
    // verbatim after the colon.
    return falha("O certificado não assinou: " + detalhe, "assinatura");
}

// The failure kind is looked up along the error's chain, and the chain's whole text is used only
// when no named kind is found.
Resultado erroDeAssinatura(const qa::Error& e) {
    return respostaDaFalha(certstore::keyFailureOf(e), qa::errorText(e));
}

}  // namespace host
