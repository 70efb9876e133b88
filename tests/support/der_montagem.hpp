// DER written by hand, for certificates that no library would make: holder data of every shape,
// broken encodings. Portable (no OpenSSL), so the Windows test binary builds the same certificates.
// Signatures are not computed: the certificate reader does not check them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "x509/der.hpp"

namespace montagem {

using qa::Bytes;

inline Bytes tlv(uint8_t tag, const Bytes& content) {
    Bytes out;
    x509::der::appendHeader(out, tag, content.size());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Bytes seq(std::initializer_list<Bytes> parts) { return tlv(0x30, cat(parts)); }
inline Bytes str(uint8_t tag, std::string_view s) { return tlv(tag, Bytes(s.begin(), s.end())); }
inline Bytes oid(std::string_view dotted) {
    std::vector<uint64_t> arcs;
    size_t p = 0;
    while (p <= dotted.size()) {
        size_t q = dotted.find('.', p);
        if (q == std::string_view::npos) q = dotted.size();
        arcs.push_back(std::stoull(std::string(dotted.substr(p, q - p))));
        p = q + 1;
    }
    Bytes content;
    auto arc = [&](uint64_t v) {
        uint8_t groups[10];
        int n = 0;
        do {
            groups[n++] = static_cast<uint8_t>(v & 0x7F);
            v >>= 7;
        } while (v);
        while (n--) content.push_back(static_cast<uint8_t>(groups[n] | (n ? 0x80 : 0)));
    };
    arc(arcs[0] * 40 + arcs[1]);
    for (size_t i = 2; i < arcs.size(); ++i) arc(arcs[i]);
    return tlv(0x06, content);
}
// An extension; a critical one carries the BOOLEAN TRUE between its id and its value.
inline Bytes ext(std::string_view id, const Bytes& value, bool critical = false) {
    return critical ? seq({oid(id), tlv(0x01, {0xFF}), tlv(0x04, value)}) : seq({oid(id), tlv(0x04, value)});
}

// GeneralName entries of a subject alternative name.
inline Bytes otherName(std::string_view type, const Bytes& value) {
    return tlv(0xA0, cat({oid(type), tlv(0xA0, value)}));
}
inline Bytes email(std::string_view address) { return str(0x81, address); }
inline Bytes subjectAltName(std::initializer_list<Bytes> names) { return ext("2.5.29.17", seq(names)); }
// The value of a certificatePolicies extension: one PolicyInformation per OID, without qualifiers.
inline Bytes policyList(std::initializer_list<std::string_view> ids) {
    Bytes list;
    for (auto id : ids) {
        const Bytes info = seq({oid(id)});
        list.insert(list.end(), info.begin(), info.end());
    }
    return tlv(0x30, list);
}
inline Bytes policies(std::initializer_list<std::string_view> ids) {
    return ext("2.5.29.32", policyList(ids));
}

// A certificate that may sign (RSA key, valid from 2024 to 2050, no key usage, not a CA) named
// `nome`, with these extensions.
inline Bytes certificado(std::string_view nome, std::initializer_list<Bytes> extensoes = {},
                         uint8_t serie = 1) {
    const Bytes algoritmo = seq({oid("1.2.840.113549.1.1.11"), tlv(0x05, {})});
    const Bytes chave =
        seq({seq({oid("1.2.840.113549.1.1.1"), tlv(0x05, {})}),
             tlv(0x03,
                 cat({{0x00}, seq({tlv(0x02, {0x00, 0xC1, 0x02, 0x03}), tlv(0x02, {0x01, 0x00, 0x01})})}))});
    const auto nomeDe = [](std::string_view cn) {
        return seq({tlv(0x31, seq({oid("2.5.4.3"), str(0x0C, cn)}))});
    };
    Bytes corpo = cat({tlv(0xA0, tlv(0x02, {0x02})), tlv(0x02, {serie}), algoritmo, nomeDe("AC Teste"),
                       seq({str(0x17, "240101000000Z"), str(0x18, "20500101000000Z")}), nomeDe(nome), chave});
    if (extensoes.size() != 0) {
        const Bytes lista = tlv(0xA3, tlv(0x30, cat(extensoes)));
        corpo.insert(corpo.end(), lista.begin(), lista.end());
    }
    return seq({tlv(0x30, corpo), algoritmo, tlv(0x03, {0x00, 0x01, 0x02})});
}

}  // namespace montagem
