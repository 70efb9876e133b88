// The format of a signature that "assinar" and "assinar_lote" return: the bare PKCS #1 value over
// the document's digest ("pkcs1", the default), or a detached CMS SignedData ("cms") whose signed
// attributes carry the document's digest, in the profile for any document ("cades") or for a
// PDF's byte range ("pades": no signing time, the PDF carries its own), optionally under a
// signature policy.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/protocolo.hpp"
#include "json/json.hpp"
#include "x509/certificate.hpp"
#include "x509/cms.hpp"

namespace host {

struct Formato {
    bool Cms = false;
    bool Pades = false;
    std::optional<x509::cms::Policy> Politica;
};

// The request's members "formato", "perfil" and "politica" as they came (absent or null: nullopt).
struct MembrosFormato {
    std::optional<json::Valor> formato, perfil, politica;
};

// A reader for json::decodificar that keeps the member's value as it is.
std::function<bool(const json::Valor&)> guardar(std::optional<json::Valor>& destino);

// Limits of the policy's shape.
inline constexpr size_t kArcosPolitica = 20;
inline constexpr size_t kTamanhoUriPolitica = 200;

// The format the members ask for; a malformed one, or "perfil" or "politica" without
// "formato": "cms", is the "pedido" failure whose message names the member at fault.
std::expected<Formato, Resultado> lerFormato(const MembrosFormato& m);

// The question's line that says what is signed ("Formato: CAdES, política 2.16.76.1.7.1.1.2.3");
// empty for "pkcs1", whose question stays as it always was.
std::string linhaFormato(const Formato& f);

// The signed attributes of one document digest in this format, the signing time (cades) `agora`.
qa::Result<qa::Bytes> atributosAssinados(const Formato& f, const x509::Certificate& cert,
                                         std::span<const uint8_t> resumo, int64_t agora);

}  // namespace host
