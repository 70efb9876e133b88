/*
 * Checks the request's "formato", "perfil" and "politica" members, in that order, and turns them
 * into a Formato. It then phrases the signing question's line and builds the CMS signed
 * attributes. Every refusal is a "pedido" failure that names the member at fault. Shape checks on
 * "perfil" and "politica" come before the demand for "cms". So a malformed "politica" sent with
 * "pkcs1" is reported as malformed, not as misplaced.
 */
#include "host/formato.hpp"

#include <algorithm>

#include "x509/crypto.hpp"
#include "x509/der.hpp"

namespace host {

// destino is captured by reference, so the optional must outlive the returned reader. The reader
// always returns true.
std::function<bool(const json::Valor&)> guardar(std::optional<json::Valor>& destino) {
    return [&destino](const json::Valor& v) {
        destino = v;
        return true;
    };
}

namespace {

Resultado invalido(const std::string& mensagem) { return falha(mensagem, "pedido"); }

bool textoIgual(const std::optional<json::Valor>& v, std::string_view s) {
    return v && v->tipo == json::Valor::Tipo::texto && v->texto == s;
}

// A dotted OID with at most kArcosPolitica arcs that DER can write.
bool oidValido(std::string_view oid) {
    // The number of arcs is the dot count plus one, so "2.16.76.1.7.1.1.2.3" has 8 dots and 9
    // arcs. DER encoding must then also succeed.
    if (static_cast<size_t>(std::count(oid.begin(), oid.end(), '.')) + 1 > kArcosPolitica) return false;
    return x509::der::oidContent(oid).has_value();
}

// An http or https address, scheme in any case, with a host part, of printable ASCII without
// spaces and without the characters an URI never holds unescaped.
bool uriValida(std::string_view uri) {
    if (uri.size() > kTamanhoUriPolitica) return false;
    const auto comeca = [&uri](std::string_view esquema) {
        if (uri.size() < esquema.size()) return false;
        for (size_t i = 0; i < esquema.size(); ++i) {
            char c = uri[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != esquema[i]) return false;
        }
        return true;
    };
    size_t resto = 0;
    if (comeca("https://"))
        resto = 8;
    else if (comeca("http://"))
        resto = 7;
    else
        return false;
    if (resto >= uri.size() || uri[resto] == '/' || uri[resto] == '?' || uri[resto] == '#') return false;
    // The whole text, scheme included, is checked. A byte of 0x80 or above fails whether char is
    // signed or not.
    return std::all_of(uri.begin(), uri.end(), [](char c) {
        return c > 0x20 && c < 0x7F && std::string_view("\"<>\\^`{|}").find(c) == std::string_view::npos;
    });
}

constexpr const char* kSoComCms = "\" só vale com \"formato\": \"cms\".";

}  // namespace

std::expected<Formato, Resultado> lerFormato(const MembrosFormato& m) {
    Formato f;
    // An absent "formato" leaves both flags false, which is "pkcs1".
    if (m.formato) {
        if (textoIgual(m.formato, "cms"))
            f.Cms = true;
        else if (!textoIgual(m.formato, "pkcs1"))
            return std::unexpected(invalido(R"(O membro "formato" é inválido: use "pkcs1" ou "cms".)"));
    }
    if (m.perfil) {
        if (!textoIgual(m.perfil, "cades") && !textoIgual(m.perfil, "pades"))
            return std::unexpected(invalido(R"(O membro "perfil" é inválido: use "cades" ou "pades".)"));
        if (!f.Cms) return std::unexpected(invalido(std::string("O membro \"perfil") + kSoComCms));
        // "cades" leaves Pades false, and the validity check above has already ruled out any other
        // value.
        f.Pades = textoIgual(m.perfil, "pades");
    }
    if (m.politica) {
        const json::Valor& p = *m.politica;
        std::optional<json::Valor> oid, hash, uri;
        if (p.tipo != json::Valor::Tipo::objeto ||
            !json::decodificar(p, {{"oid", guardar(oid)}, {"hash_b64", guardar(hash)}, {"uri", guardar(uri)}})) {
            return std::unexpected(invalido(
                R"(O membro "politica" é inválido: use um objeto com "oid", "hash_b64" e, se quiser, "uri".)"));
        }
        if (!oid || oid->tipo != json::Valor::Tipo::texto || !oidValido(oid->texto)) {
            return std::unexpected(invalido(
                R"(O membro "politica.oid" é inválido: use o identificador da política em números separados por pontos (por exemplo 2.16.76.1.7.1.1.2.3).)"));
        }
        std::optional<qa::Bytes> resumo;
        if (hash && hash->tipo == json::Valor::Tipo::texto) resumo = crypto::b64Decode(hash->texto);
        // A hash that is not text, or that fails to decode, leaves resumo empty. A decoded value
        // must be exactly 32 bytes, the size of SHA-256.
        if (!resumo || resumo->size() != 32) {
            return std::unexpected(invalido(
                R"(O membro "politica.hash_b64" é inválido: use o SHA-256 do documento da política (32 bytes) em Base64.)"));
        }
        if (uri && (uri->tipo != json::Valor::Tipo::texto || !uriValida(uri->texto))) {
            return std::unexpected(invalido(
                R"(O membro "politica.uri" é inválido: use um endereço http ou https de até 200 caracteres.)"));
        }
        if (!f.Cms) return std::unexpected(invalido(std::string("O membro \"politica") + kSoComCms));
        // An absent "uri" becomes an empty string.
        f.Politica = x509::cms::Policy{oid->texto, std::move(*resumo), uri ? uri->texto : std::string()};
    }
    return f;
}

std::string linhaFormato(const Formato& f) {
    if (!f.Cms) return {};
    // For example, CAdES with policy 2.16.76.1.7.1.1.2.3 gives "Formato: CAdES, política
    // 2.16.76.1.7.1.1.2.3", and PAdES without a policy gives "Formato: PAdES (PDF), sem política".
    std::string linha = f.Pades ? "Formato: PAdES (PDF)" : "Formato: CAdES";
    linha += f.Politica ? ", política " + f.Politica->oid : ", sem política";
    return linha;
}

qa::Result<qa::Bytes> atributosAssinados(const Formato& f, const x509::Certificate& cert,
                                         std::span<const uint8_t> resumo, int64_t agora) {
    x509::cms::AttributeInput in;
    in.messageDigest = resumo;
    if (!f.Pades) in.signingTime = agora;
    // The pointer refers to f's policy, which lives for the whole call to signedAttributes.
    if (f.Politica) in.policy = &*f.Politica;
    return x509::cms::signedAttributes(cert, in);
}

}  // namespace host
