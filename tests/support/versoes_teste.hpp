// What the update tests publish: version files signed with the build's throwaway release keys, and
// a minimal Windows program carrying a version record.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "common/erro.hpp"

namespace teste {

// The RSA PKCS #1 v1.5 SHA-256 signature of `dados` with the build's throwaway key `nome`
// ("privada", the key the host carries, or "outra", one it does not know), made by the platform's
// own library (OpenSSL on Linux, CryptoAPI on Windows). Empty when signing failed.
qa::Bytes assinarComChaveDeTeste(std::span<const uint8_t> dados, std::string_view nome);

// The signature file as scripts/release writes it: Base64 and one line feed.
std::string arquivoAssinatura(std::string_view dados, std::string_view nome = "privada");

// A PE32+ image with one section holding a resource tree with one version record whose fixed part
// says product version a.b.c.d (the file version too). Not runnable: only its records are read.
inline qa::Bytes programaComVersao(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
    qa::Bytes p(0x200 + 0x200, 0);
    const auto u16 = [&p](size_t pos, uint32_t v) {
        p[pos] = static_cast<uint8_t>(v);
        p[pos + 1] = static_cast<uint8_t>(v >> 8);
    };
    const auto u32 = [&](size_t pos, uint32_t v) {
        u16(pos, v & 0xFFFF);
        u16(pos + 2, v >> 16);
    };
    p[0] = 'M';
    p[1] = 'Z';
    u32(0x3C, 0x40);
    std::memcpy(&p[0x40], "PE\0\0", 4);
    u16(0x44, 0x8664);  // machine: x86-64
    u16(0x46, 1);       // one section
    u16(0x54, 240);     // optional header size (PE32+ with 16 directories)
    u16(0x56, 0x22);
    const size_t opc = 0x58;
    u16(opc, 0x20B);
    u32(opc + 108, 16);
    u32(opc + 112 + 2 * 8, 0x1000);  // resource directory
    u32(opc + 112 + 2 * 8 + 4, 0x100);
    const size_t secao = opc + 240;
    std::memcpy(&p[secao], ".rsrc", 5);
    u32(secao + 8, 0x100);
    u32(secao + 12, 0x1000);
    u32(secao + 16, 0x200);
    u32(secao + 20, 0x200);
    const size_t r = 0x200;
    u16(r + 14, 1);  // root: one entry, type 16 (version)
    u32(r + 16, 16);
    u32(r + 20, 0x80000000u | 0x18);
    u16(r + 0x18 + 14, 1);  // name 1
    u32(r + 0x18 + 16, 1);
    u32(r + 0x18 + 20, 0x80000000u | 0x30);
    u16(r + 0x30 + 14, 1);  // language pt-BR, a data entry
    u32(r + 0x30 + 16, 0x0416);
    u32(r + 0x30 + 20, 0x48);
    u32(r + 0x48, 0x1000 + 0x58);  // the record's address and size
    u32(r + 0x48 + 4, 92);
    const size_t v = r + 0x58;
    u16(v, 92);
    u16(v + 2, 52);
    const std::u16string_view chave = u"VS_VERSION_INFO";
    for (size_t i = 0; i < chave.size(); ++i) u16(v + 6 + 2 * i, chave[i]);
    const size_t fixo = v + 40;
    u32(fixo, 0xFEEF04BD);
    u32(fixo + 4, 0x10000);
    for (const size_t campo : {size_t{8}, size_t{16}}) {
        u32(fixo + campo, static_cast<uint32_t>(a) << 16 | b);
        u32(fixo + campo + 4, static_cast<uint32_t>(c) << 16 | d);
    }
    return p;
}

}  // namespace teste
