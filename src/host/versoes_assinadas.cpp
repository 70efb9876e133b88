/*
 * Checks the published version file against the publisher's release key and reads its version
 * text. The key is decoded once from the Base64 constant the build carries and kept for the life
 * of the process. lerArquivoAssinatura turns the signature file into raw bytes, and
 * assinadoPeloEditor runs the RSA check over the SHA-256 of the file's exact bytes. versaoEstrita
 * parses the version text on its own and shares no state with the two checks.
 */
#include "host/versoes_assinadas.hpp"

#include "qa_chave_versoes.h"  // generated from the release key named at configure time
#include "x509/certificate.hpp"
#include "x509/crypto.hpp"

namespace host {
namespace {

// The compiled-in key, read once; nullopt when the build has none or it is not RSA 3072.
const std::optional<x509::PublicKey>& chaveDoEditor() {
    // A function-local static, so the lambda runs once, on the first call; every later call
    // returns the same result, nullopt included.
    static const std::optional<x509::PublicKey> chave = []() -> std::optional<x509::PublicKey> {
        const auto der = crypto::b64Decode(QA_CHAVE_VERSOES_B64);
        if (!der || der->empty()) return std::nullopt;
        auto k = x509::parseSubjectPublicKeyInfo(*der);
        // The modulus must be exactly 384 bytes with the top bit of its first byte set, so the key
        // really has 3072 bits and is not a shorter one padded to that length.
        if (!k || k->type != x509::KeyType::rsa || k->modulus.size() != kBytesAssinaturaVersoes ||
            (k->modulus[0] & 0x80) == 0) {
            return std::nullopt;
        }
        return std::move(*k);
    }();
    return chave;
}

}  // namespace

std::optional<qa::Bytes> lerArquivoAssinatura(std::span<const uint8_t> arquivo) {
    std::string_view texto(reinterpret_cast<const char*>(arquivo.data()), arquivo.size());
    // Only one trailing line feed is removed; anything else stays in the text given to the
    // decoder.
    if (texto.ends_with('\n')) texto.remove_suffix(1);
    auto assinatura = crypto::b64Decode(texto);
    if (!assinatura || assinatura->size() != kBytesAssinaturaVersoes) return std::nullopt;
    return assinatura;
}

bool assinadoPeloEditor(std::span<const uint8_t> arquivo, std::span<const uint8_t> assinatura) {
    const auto& chave = chaveDoEditor();
    // The length is checked again because a caller may pass a signature that did not come from
    // lerArquivoAssinatura.
    if (!chave || assinatura.size() != kBytesAssinaturaVersoes) return false;
    return crypto::verifyRsaSha256(chave->modulus, chave->exponent, crypto::sha256(arquivo), assinatura);
}

std::optional<std::array<uint32_t, 3>> versaoEstrita(std::string_view texto) {
    std::array<uint32_t, 3> numeros{};
    size_t i = 0;
    for (size_t parte = 0; parte < numeros.size(); ++parte) {
        if (parte > 0) {
            if (i >= texto.size() || texto[i] != '.') return std::nullopt;
            ++i;
        }
        const size_t inicio = i;
        uint32_t n = 0;
        // Each part takes at most five digits, so n stays at most 99999 and cannot overflow; a
        // sixth digit is left unread and then fails the dot or end check. "1.20.300" gives {1, 20,
        // 300}, "01.2.3" gives {1, 2, 3}, and "1.2" fails at the missing second dot.
        while (i < texto.size() && texto[i] >= '0' && texto[i] <= '9' && i - inicio < 5) {
            n = n * 10 + static_cast<uint32_t>(texto[i] - '0');
            ++i;
        }
        if (i == inicio) return std::nullopt;
        numeros[parte] = n;
    }
    if (i != texto.size()) return std::nullopt;
    return numeros;
}

}  // namespace host
