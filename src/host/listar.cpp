/*
 * Answers "listar". It reads the holder filter, asks the store for its certificates, and drops
 * each one that has any reason against signing, including repeats. It then applies the filter and
 * sorts ICP-Brasil certificates first, then by lower-cased common name. Each certificate kept
 * becomes a record with its id, names, dates, kind, provider, chain and ICP data. The kind is the
 * source's own when it gives one, otherwise a guess from the provider's name. The same reasons,
 * phrased by textoMotivo, serve other callers through motivosDoCertificado and servePara.
 */
#include "host/listar.hpp"

#include <algorithm>
#include <ctime>
#include <set>

#include "common/utf.hpp"
#include "host/base64.hpp"
#include "host/datas.hpp"
#include "host/impressao.hpp"
#include "host/titular_icp.hpp"

namespace host {

// ---------------------------------------------------------------- eligibility and kinds

std::vector<Motivo> motivosDoCertificado(const x509::Certificate& cert, int64_t agora) {
    // Every applicable reason is collected, not just the first, so an expired CA gives both
    // vencido and autoridade. A certificate is still valid at exactly notBefore or notAfter.
    std::vector<Motivo> r;
    if (cert.publicKey.type != x509::KeyType::rsa) r.push_back(Motivo::algoritmo);
    if (agora < cert.notBefore) r.push_back(Motivo::aindaNaoValido);
    if (agora > cert.notAfter) r.push_back(Motivo::vencido);
    // An absent or zero key usage restricts nothing. A non-zero one needs digitalSignature or
    // nonRepudiation, so keyEncipherment alone gives usoDaChave.
    if (cert.keyUsage && *cert.keyUsage != 0 &&
        (*cert.keyUsage & (x509::keyusage::digitalSignature | x509::keyusage::nonRepudiation)) == 0) {
        r.push_back(Motivo::usoDaChave);
    }
    if (cert.isCA) r.push_back(Motivo::autoridade);
    return r;
}

bool servePara(const x509::Certificate& cert, int64_t agora) {
    return motivosDoCertificado(cert, agora).empty();
}

// The result has one entry per certificate, at the same index. An unreadable one gets only
// ilegivel.
std::vector<std::vector<Motivo>> avaliarListagem(const std::vector<Certificado>& certificados,
                                                 int64_t agora) {
    std::vector<std::vector<Motivo>> r;
    r.reserve(certificados.size());
    std::set<std::string> vistos;
    for (const Certificado& c : certificados) {
        if (!c.Cert) {
            r.push_back({Motivo::ilegivel});
            continue;
        }
        std::vector<Motivo> motivos = motivosDoCertificado(*c.Cert, agora);
        // The first occurrence of a certificate that may sign wins.
        if (motivos.empty() && !vistos.insert(impressao(*c.Cert)).second) motivos.push_back(Motivo::repetido);
        r.push_back(std::move(motivos));
    }
    return r;
}

// A null cert drops the dates from the two validity texts. semChave is not among the reasons
// motivosDoCertificado gives.
std::string textoMotivo(Motivo motivo, const x509::Certificate* cert) {
    switch (motivo) {
        case Motivo::algoritmo:
            return "a chave não é RSA";
        case Motivo::aindaNaoValido:
            return cert ? "ainda não é válido (válido a partir de " + dataUTC(cert->notBefore) + ")"
                        : "ainda não é válido";
        case Motivo::vencido:
            return cert ? "vencido em " + dataUTC(cert->notAfter) : "vencido";
        case Motivo::usoDaChave:
            return "o uso da chave não permite assinatura digital";
        case Motivo::autoridade:
            return "é de uma autoridade certificadora (AC)";
        case Motivo::semChave:
            return "sem chave privada";
        case Motivo::ilegivel:
            return "não pôde ser lido";
        case Motivo::repetido:
            return "repetido (o mesmo certificado já foi listado por outro provedor)";
    }
    // This is reached only for a value outside the enum's named cases.
    return {};
}

bool servePara(const x509::Certificate& cert) {
    return servePara(cert, static_cast<int64_t>(std::time(nullptr)));
}

// This is a case-sensitive substring test on the issuer's organization values, first of the
// certificate and then of each chain link. Null links and an absent chain add nothing.
bool ehICPBrasil(const std::optional<std::vector<x509::CertificatePtr>>& cadeia,
                 const x509::Certificate& cert) {
    const auto emitidoPelaICP = [](const x509::Certificate& c) {
        for (const auto& o : c.issuer.values(x509::oid::organization)) {
            if (o.find("ICP-Brasil") != std::string::npos) return true;
        }
        return false;
    };
    if (emitidoPelaICP(cert)) return true;
    if (!cadeia) return false;
    return std::any_of(cadeia->begin(), cadeia->end(),
                       [&](const x509::CertificatePtr& c) { return c && emitidoPelaICP(*c); });
}

namespace {

// ASCII-only lower case: the provider names compared here are ASCII.
std::string minusculasAscii(std::string_view s) {
    std::string r(s);
    for (char& c : r) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return r;
}

bool contemAlgum(const std::string& s, std::initializer_list<std::string_view> partes) {
    return std::any_of(partes.begin(), partes.end(),
                       [&](std::string_view p) { return s.find(p) != std::string::npos; });
}

// Names of cloud signing services and of their providers, in lower case.
bool ehNuvem(const std::string& minusculo) {
    // These are substrings, not whole words: any name containing "psc" or "remote", for example,
    // counts as cloud.
    return contemAlgum(minusculo, {"cloud", "nuvem", "vidaas", "birdid", "neoid", "remote", "psc"});
}

}  // namespace

// An empty provider gives an empty kind. The software-provider names are tested before the cloud
// words, so a name matching both gives "A1". For example, "Remote Signer" gives "A3 em nuvem", and
// any other non-empty name gives "A3".
std::string tipoPorProvedor(std::string_view provedor) {
    // Lower-casing only ASCII letters cannot create or destroy a match: every word looked for is ASCII.
    const std::string p = minusculasAscii(provedor);
    if (p.empty()) return {};
    if (contemAlgum(p,
                    {"microsoft software key storage", "microsoft enhanced", "microsoft strong cryptographic",
                     "microsoft base cryptographic", "microsoft rsa schannel"})) {
        return "A1";
    }
    if (ehNuvem(p)) return "A3 em nuvem";
    return "A3";
}

// A software key is "A1" whatever its names. Otherwise the token's label or the module's name can
// mark it as cloud.
std::string tipoPorToken(bool emSoftware, std::string_view token, std::string_view modulo) {
    if (emSoftware) return "A1";
    if (ehNuvem(minusculasAscii(token)) || ehNuvem(minusculasAscii(modulo))) return "A3 em nuvem";
    return "A3";
}

// ---------------------------------------------------------------- sorting

namespace {

// This is a simple per-block case fold for the sort key. parPar lowers an even code point by
// adding 1, so 0x100 becomes 0x101, and parImpar does the same for odd ones, so 0x139 becomes
// 0x13A. A code point outside these ranges is returned unchanged.
char32_t minuscula(char32_t c) {
    // Pairs where the capital is at an even (par) or odd position and the small letter follows it.
    const auto parPar = [c] { return (c % 2 == 0) ? c + 1 : c; };
    const auto parImpar = [c] { return (c % 2 == 1) ? c + 1 : c; };
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    // Latin-1 Supplement (not the multiplication sign).
    if (c >= 0xC0 && c <= 0xDE) return c == 0xD7 ? c : c + 32;
    // Latin Extended-A.
    if (c >= 0x100 && c <= 0x12F) return parPar();
    if (c == 0x130) return 'i';
    if (c >= 0x132 && c <= 0x137) return parPar();
    if (c >= 0x139 && c <= 0x148) return parImpar();
    if (c >= 0x14A && c <= 0x177) return parPar();
    // Capital Y with diaeresis folds to 0xFF, outside its own block.
    if (c == 0x178) return 0xFF;
    if (c >= 0x179 && c <= 0x17E) return parImpar();
    // Greek.
    if (c == 0x386) return 0x3AC;
    // 0x388–0x38A map to 0x3AD–0x3AF, and on the line below, 0x38E and 0x38F map to 0x3CD and
    // 0x3CE.
    if (c >= 0x388 && c <= 0x38A) return c + 37;
    if (c == 0x38C) return 0x3CC;
    if (c == 0x38E || c == 0x38F) return c + 63;
    // 0x3A2 is skipped: adding 32 would give the final-sigma code point.
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
    // Cyrillic.
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0x460 && c <= 0x481) return parPar();
    if (c >= 0x48A && c <= 0x4BF) return parPar();
    if (c == 0x4C0) return 0x4CF;
    if (c >= 0x4C1 && c <= 0x4CE) return parImpar();
    if (c >= 0x4D0 && c <= 0x52F) return parPar();
    // Latin Extended Additional (Vietnamese and others).
    if (c >= 0x1E00 && c <= 0x1E95) return parPar();
    if (c == 0x1E9E) return 0xDF;
    if (c >= 0x1EA0 && c <= 0x1EFF) return parPar();
    // Fullwidth Latin capitals.
    if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;
    return c;
}

}  // namespace

std::string minusculas(std::string_view texto) {
    std::string r;
    r.reserve(texto.size());
    // decode advances pos past one code point, which is folded and re-encoded. The key is then
    // compared as UTF-8 bytes.
    for (size_t pos = 0; pos < texto.size();) qa::utf::append(r, minuscula(qa::utf::decode(texto, pos)));
    return r;
}

// ---------------------------------------------------------------- the action

json::Valor itemLista(const Certificado& c) {
    // c.Cert must not be null. listar calls this only for entries with no reasons, and a null
    // certificate always has the reason ilegivel.
    const x509::Certificate& cert = *c.Cert;
    json::Valor cadeia = json::Valor::lista();
    if (c.Cadeia) {
        for (const auto& elo : *c.Cadeia) {
            // The certificate itself is already in "certificado_b64".
            if (elo && elo->der != cert.der) cadeia.mais(json::Valor::deTexto(b64(elo->der)));
        }
    }
    json::Valor item = json::Valor::novoRegistro();
    item.com("id", json::Valor::deTexto(impressao(cert)))
        .com("nome", json::Valor::deTexto(cert.subject.commonName()))
        .com("assunto", json::Valor::deTexto(x509::distinguishedNameText(cert.subject)))
        .com("emissor", json::Valor::deTexto(cert.issuer.commonName()))
        .com("valido_ate", json::Valor::deTexto(dataUTC(cert.notAfter)))
        .com("valido_ate_em", json::Valor::deTexto(dataHoraUTC(cert.notAfter)))
        .com("tipo", json::Valor::deTexto(c.Tipo.empty() ? tipoPorProvedor(c.Provedor) : c.Tipo));
    if (!c.Provedor.empty()) item.com("provedor", json::Valor::deTexto(c.Provedor));
    item.com("icp_brasil", json::Valor::deBooleano(ehICPBrasil(c.Cadeia, cert)))
        .com("certificado_b64", json::Valor::deTexto(b64(cert.der)))
        .com("cadeia_b64", std::move(cadeia));
    if (auto icp = membroIcp(cert)) item.com("icp", std::move(*icp));
    return item;
}

Resultado listar(const Pedido& pedido, Loja& loja) {
    auto filtro = lerFiltroTitular(pedido.Dados);
    // A malformed filter is answered with the failure lerFiltroTitular built, unchanged.
    if (!filtro) return std::move(filtro.error());
    auto certificados = loja.Listar();
    if (!certificados) {
        return falha("Não foi possível ler os certificados deste computador (" +
                         qa::errorText(certificados.error()) + ").",
                     "loja");
    }
    struct Entrada {
        bool icp;
        std::string chave;
        json::Valor item;
    };
    std::vector<Entrada> entradas;
    // One time is used for every certificate, so they are all judged at the same instant.
    const auto avaliacao = avaliarListagem(*certificados, static_cast<int64_t>(std::time(nullptr)));
    for (size_t i = 0; i < certificados->size(); ++i) {
        const Certificado& c = (*certificados)[i];
        // A certificate with any reason against it, a repeat included, is left out without a word.
        if (!avaliacao[i].empty()) continue;
        // A repeated certificate has the same holder: filtering after the repetitions keeps the
        // first occurrence whatever the filter.
        if (*filtro && !doTitular(*c.Cert, **filtro)) continue;
        entradas.push_back(
            {ehICPBrasil(c.Cadeia, *c.Cert), minusculas(c.Cert->subject.commonName()), itemLista(c)});
    }
    // The stable sort keeps the store's order among equal names. Bytes compare as unsigned, so a
    // name starting "é" sorts after one starting "z".
    std::stable_sort(entradas.begin(), entradas.end(), [](const Entrada& a, const Entrada& b) {
        if (a.icp != b.icp) return a.icp;
        return a.chave < b.chave;
    });
    json::Valor lista = json::Valor::lista();
    for (auto& e : entradas) lista.mais(std::move(e.item));
    json::Valor dados = json::Valor::objeto();
    dados.com("certificados", std::move(lista));
    return sucesso(std::move(dados));
}

// This lists through the same path with an empty "Dados".
Resultado listar(Loja& loja) { return listar(Pedido{"listar", {}, {}}, loja); }

}  // namespace host
