/*
 * Reads the four-part product version from a Windows executable given as bytes. It checks the
 * headers, finds the resource directory in the data-directory table, and maps image addresses to
 * file offsets through the section table. It then walks the resource tree from the version type to
 * its first name and first language, and reads the fixed version block. Each multi-byte read goes
 * through Bytes, so a truncated or inconsistent file ends in an error naming the failing step.
 */
#include "host/registro_versao.hpp"

#include <optional>

namespace host {
namespace {

constexpr uint32_t kTipoVersao = 16;  // RT_VERSION
constexpr uint32_t kAssinaturaFixa = 0xFEEF04BD;

qa::Error erro(std::string_view oQue) { return qa::plainError("registro de versão: " + std::string(oQue)); }

// Little-endian reads that fail instead of leaving the span.
struct Bytes {
    // Little-endian reads are taken relative to the start of this span, not of the whole file.
    std::span<const uint8_t> b;
    std::optional<uint32_t> u16(size_t pos) const {
        // Comparing pos with the size first keeps b.size() - pos from wrapping around when pos
        // lies past the end.
        if (pos > b.size() || b.size() - pos < 2) return std::nullopt;
        return static_cast<uint32_t>(b[pos] | (b[pos + 1] << 8));
    }
    std::optional<uint32_t> u32(size_t pos) const {
        if (pos > b.size() || b.size() - pos < 4) return std::nullopt;
        return static_cast<uint32_t>(b[pos]) | static_cast<uint32_t>(b[pos + 1]) << 8 |
               static_cast<uint32_t>(b[pos + 2]) << 16 | static_cast<uint32_t>(b[pos + 3]) << 24;
    }
};

struct Secao {
    uint32_t rva, tamanho, arquivo;
};

}  // namespace

qa::Result<std::array<uint16_t, 4>> lerRegistroVersao(std::span<const uint8_t> programa) {
    const Bytes pe{programa};
    // At least 0x40 bytes makes the read at 0x3C below certain to succeed, so it is dereferenced
    // unchecked.
    if (programa.size() < 0x40 || programa[0] != 'M' || programa[1] != 'Z')
        return qa::fail(erro("não é um programa"));
    const size_t nt = *pe.u32(0x3C);
    const auto assinatura = pe.u32(nt);
    if (!assinatura || *assinatura != 0x00004550) return qa::fail(erro("não é um programa"));
    // The section count is at nt+6 and the optional header's size at nt+20. The optional header
    // itself starts at nt+24, after the 4-byte signature and the 20-byte file header.
    const auto nSecoes = pe.u16(nt + 6);
    const auto tamOpcional = pe.u16(nt + 20);
    const size_t opcional = nt + 24;
    const auto magia = pe.u16(opcional);
    if (!nSecoes || !tamOpcional || !magia) return qa::fail(erro("cabeçalho truncado"));
    size_t diretorios = 0;
    // The magic value decides where the data directories begin: 96 or 112 bytes into the optional
    // header; any other magic value fails.
    if (*magia == 0x10B) {
        diretorios = 96;
    } else if (*magia == 0x20B) {
        diretorios = 112;
    } else {
        return qa::fail(erro("cabeçalho desconhecido"));
    }
    // The directory count is the 4 bytes just before the directories. Each entry is 8 bytes,
    // address then size, and resources are the third entry. For 0x20B, their address is at
    // opcional+128.
    const auto quantos = pe.u32(opcional + diretorios - 4);
    // The declared optional header must be large enough to hold that third entry.
    if (!quantos || *quantos < 3 || diretorios + 3 * 8 > *tamOpcional) return qa::fail(erro("sem recursos"));
    const auto rvaRecursos = pe.u32(opcional + diretorios + 2 * 8);
    const auto tamRecursos = pe.u32(opcional + diretorios + 2 * 8 + 4);
    if (!rvaRecursos || !tamRecursos || *rvaRecursos == 0) return qa::fail(erro("sem recursos"));

    // An address of the image as an offset in the file, with how many bytes follow it in its section.
    const size_t tabela = opcional + *tamOpcional;
    // Each section-table entry is 40 bytes: virtual address at 12, raw size at 16, file pointer at
    // 20. For example, a section at 0x3000 with raw size 0x800 and pointer 0x1400 maps 0x3100 to
    // 0x1500. A range that starts in a section but runs past its raw data, or past the file, fails
    // at once rather than trying later sections. The sums are done in 64 bits so they cannot wrap.
    const auto noArquivo = [&](uint32_t rva, uint32_t tamanho) -> std::optional<size_t> {
        for (uint32_t i = 0; i < *nSecoes; ++i) {
            const size_t s = tabela + size_t{i} * 40;
            const auto va = pe.u32(s + 12), bruto = pe.u32(s + 16), ptr = pe.u32(s + 20);
            if (!va || !bruto || !ptr) return std::nullopt;
            if (rva < *va || rva - *va >= *bruto) continue;
            const uint64_t desloc = uint64_t{*ptr} + (rva - *va);
            if (uint64_t{rva - *va} + tamanho > *bruto || desloc + tamanho > programa.size())
                return std::nullopt;
            return static_cast<size_t>(desloc);
        }
        return std::nullopt;
    };
    // 16 bytes is the directory header, which entrada reads at offsets 12 and 14.
    const auto inicioRecursos = noArquivo(*rvaRecursos, 16);
    if (!inicioRecursos) return qa::fail(erro("recursos fora do arquivo"));
    const Bytes rec{programa.subspan(*inicioRecursos)};

    // The resource tree: type, then name, then language. Offsets are from the tree's start; the high
    // bit of an entry's data marks a subdirectory. Returns the entry found (its data field).
    const auto entrada = [&](uint32_t diretorio, std::optional<uint32_t> id) -> std::optional<uint32_t> {
        const auto nomeados = rec.u16(size_t{diretorio} + 12), numerados = rec.u16(size_t{diretorio} + 14);
        if (!nomeados || !numerados) return std::nullopt;
        const uint32_t total = *nomeados + *numerados;
        for (uint32_t i = 0; i < total; ++i) {
            const size_t e = size_t{diretorio} + 16 + size_t{i} * 8;
            const auto nome = rec.u32(e), dados = rec.u32(e + 4);
            if (!nome || !dados) return std::nullopt;
            if (!id || (i >= *nomeados && *nome == *id)) return dados;
        }
        return std::nullopt;
    };
    const auto porTipo = entrada(0, kTipoVersao);
    // The type and name levels must be subdirectories, and the language level a leaf. The leaf's
    // first word is an image address, not a tree offset, so it goes through noArquivo again.
    if (!porTipo || !(*porTipo & 0x80000000u)) return qa::fail(erro("sem registro de versão"));
    const auto porNome = entrada(*porTipo & 0x7FFFFFFFu, std::nullopt);
    if (!porNome || !(*porNome & 0x80000000u)) return qa::fail(erro("árvore de recursos inválida"));
    const auto porLingua = entrada(*porNome & 0x7FFFFFFFu, std::nullopt);
    if (!porLingua || (*porLingua & 0x80000000u)) return qa::fail(erro("árvore de recursos inválida"));
    const auto rvaDados = rec.u32(*porLingua), tamDados = rec.u32(size_t{*porLingua} + 4);
    if (!rvaDados || !tamDados) return qa::fail(erro("árvore de recursos inválida"));
    const auto inicioDados = noArquivo(*rvaDados, *tamDados);
    if (!inicioDados) return qa::fail(erro("registro fora do arquivo"));
    const Bytes v{programa.subspan(*inicioDados, *tamDados)};

    // VS_VERSIONINFO: wLength, wValueLength, wType, L"VS_VERSION_INFO", padding to 4 bytes, then
    // VS_FIXEDFILEINFO (52 bytes) whose product version is at 16 and 20.
    constexpr std::u16string_view kChave = u"VS_VERSION_INFO";
    const auto comprimento = v.u16(0), tamValor = v.u16(2);
    // 52 is the size of the fixed block that follows the key.
    if (!comprimento || *comprimento > v.b.size() || !tamValor || *tamValor != 52) {
        return qa::fail(erro("registro de versão inválido"));
    }
    // The key is read from offset 6, after the three 16-bit fields, including its terminating
    // zero: 16 characters in all.
    for (size_t i = 0; i <= kChave.size(); ++i) {
        const auto c = v.u16(6 + 2 * i);
        if (!c || *c != (i < kChave.size() ? kChave[i] : 0))
            return qa::fail(erro("registro de versão inválido"));
    }
    // With a 15-character key, (6 + 32 + 3) & ~3 = 40, so the fixed block starts at 40 and must
    // end by 92 within comprimento.
    const size_t fixo = (6 + 2 * (kChave.size() + 1) + 3) & ~size_t{3};
    const auto sinal = v.u32(fixo), ms = v.u32(fixo + 16), ls = v.u32(fixo + 20);
    if (fixo + 52 > *comprimento || !sinal || *sinal != kAssinaturaFixa || !ms || !ls) {
        return qa::fail(erro("registro de versão inválido"));
    }
    // Each 32-bit word splits into high and low halves: ms 0x00020001 and ls 0x00030004 give {2,
    // 1, 3, 4}.
    return std::array<uint16_t, 4>{static_cast<uint16_t>(*ms >> 16), static_cast<uint16_t>(*ms & 0xFFFF),
                                   static_cast<uint16_t>(*ls >> 16), static_cast<uint16_t>(*ls & 0xFFFF)};
}

}  // namespace host
