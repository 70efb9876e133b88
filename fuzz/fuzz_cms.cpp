// libFuzzer target for the "cms" format: the request members that ask for it, the OID writer and
// the CMS encoder.
//
// The input is a request's "dados" text, a zero byte, then a certificate's DER.
// Members: either a format that is consistent (a profile or a policy only with "cms", a policy of
// a writable OID, 32 bytes of hash and an http(s) address), or the "pedido" answer naming the
// member at fault.
// OIDs: whatever text the writer accepts, the reader reads back as the same text.
// Encoder: over any certificate that parses, the signed attributes are one DER SET whose elements
// are sorted and read to the end, and the SignedData around them is read to the end with those
// same attributes inside under [0].
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/formato.hpp"
#include "x509/cms.hpp"
#include "x509/crypto.hpp"
#include "x509/der.hpp"

namespace {

namespace der = x509::der;

// A DER SET read to its end: its elements, or nothing when it is not one.
std::optional<std::vector<qa::Bytes>> elementos(std::span<const uint8_t> bytes, uint8_t tag) {
    der::Reader r(bytes);
    auto s = r.expect(tag, "set");
    if (!s || !r.finish("set")) return std::nullopt;
    der::Reader in(s->content);
    std::vector<qa::Bytes> out;
    while (!in.empty()) {
        auto e = in.next();
        if (!e) return std::nullopt;
        out.emplace_back(e->whole.begin(), e->whole.end());
    }
    return out;
}

bool contem(std::span<const uint8_t> todo, std::span<const uint8_t> parte) {
    return std::search(todo.begin(), todo.end(), parte.begin(), parte.end()) != todo.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> entrada(data, size);
    const auto zero = std::find(entrada.begin(), entrada.end(), uint8_t{0});
    const std::string_view texto(reinterpret_cast<const char*>(data), static_cast<size_t>(zero - entrada.begin()));
    const std::span<const uint8_t> certDer =
        zero == entrada.end() ? std::span<const uint8_t>() : entrada.subspan(static_cast<size_t>(zero - entrada.begin()) + 1);

    host::MembrosFormato m;
    std::optional<host::Formato> formato;
    if (json::decodificar(texto, {{"formato", host::guardar(m.formato)},
                                  {"perfil", host::guardar(m.perfil)},
                                  {"politica", host::guardar(m.politica)}})) {
        auto f = host::lerFormato(m);
        if (f) {
            if (!f->Cms && (f->Pades || f->Politica)) std::abort();
            if (f->Politica) {
                if (f->Politica->sha256.size() != 32 || !der::oidContent(f->Politica->oid)) std::abort();
                if (host::linhaFormato(*f).find(f->Politica->oid) == std::string::npos) std::abort();
            }
            if (f->Cms == host::linhaFormato(*f).empty()) std::abort();
            formato = *f;
        } else if (f.error().codigo != "pedido" || f.error().erro.find("O membro \"") != 0) {
            std::abort();
        }
    }

    if (auto c = der::oidContent(texto)) {
        if (der::oidText(*c).value_or("") != texto) std::abort();
    }

    auto cert = x509::parseCertificate(certDer);
    if (!cert) return 0;
    const auto resumo = crypto::sha256(entrada);
    if (!formato) formato = host::Formato{true, size % 2 == 1, std::nullopt};
    auto atributos = host::atributosAssinados(*formato, **cert, resumo, static_cast<int64_t>(size) * 86400 * 97 - 4102444800);
    // A certificate that parsed always has an issuer and a serial number to name.
    if (!atributos) std::abort();
    auto lista = elementos(*atributos, der::tag::set);
    if (!lista || !std::is_sorted(lista->begin(), lista->end())) std::abort();
    if (lista->size() != 3u + (formato->Pades ? 0u : 1u) + (formato->Politica ? 1u : 0u)) std::abort();

    const std::vector<x509::CertificatePtr> cadeia{*cert, *cert};
    const qa::Bytes assinatura(entrada.begin(), entrada.begin() + static_cast<ptrdiff_t>(std::min<size_t>(size, 64)));
    auto cms = x509::cms::signedData(**cert, cadeia, *atributos, assinatura);
    if (!cms) std::abort();
    der::Reader r(*cms);
    auto ci = r.expect(der::tag::sequence, "content info");
    if (!ci || !r.finish("content info")) std::abort();
    qa::Bytes implicito = *atributos;
    implicito[0] = der::tag::explicitTag(0);
    if (!contem(*cms, implicito) || !contem(*cms, (*cert)->der)) std::abort();
    return 0;
}
