// The signed version file and the installer's version record, through a replaced fetch. Portable:
// it runs natively (OpenSSL verifies) and under Wine (BCrypt verifies), signed with the build's
// throwaway release keys.
#include <map>

#include <gtest/gtest.h>

#include "../support/troca.hpp"
#include "../support/versoes_teste.hpp"
#include "host/atualizar.hpp"
#include "host/https.hpp"
#include "host/iniciar_instalador.hpp"
#include "host/registro_versao.hpp"
#include "host/versoes_assinadas.hpp"
#include "json/json.hpp"
#include "x509/crypto.hpp"

namespace {

// Address of the signed version file; its signature is fetched from the same address plus ".sig".
const std::string kVersoes = "https://quillarpdf.com.br/downloads/assinador.json";
const std::string kAssinatura = kVersoes + ".sig";
// Installer address written into every version file built here, so a test can give that address
// its own fake answer.
const std::string kUrl = "https://quillarpdf.com.br/downloads/Quillar-Assinador-Instalador-1.3.2.exe";

// The fake fetch is a plain function, so it reaches the fixture's maps through these pointers;
// SetUp sets them and TearDown clears them.
std::map<std::string, qa::Result<qa::Bytes>>* gRespostas = nullptr;
std::vector<std::string>* gPedidos = nullptr;

// Records each requested address, then returns the stored answer for it (which may itself be an
// error), or a 404 error for any address with none. The second argument is ignored.
qa::Result<qa::Bytes> baixarFalso(const std::string& endereco, int64_t) {
    gPedidos->push_back(endereco);
    const auto it = gRespostas->find(endereco);
    if (it == gRespostas->end()) return qa::fail(qa::plainError("o site respondeu 404"));
    return it->second;
}

// Installer starter that fails the test if it is reached, since no case here may start an
// installer.
qa::Error naoInicia(const std::string& caminho, std::span<const uint8_t>) {
    ADD_FAILURE() << "started " << caminho;
    return qa::plainError("inesperado");
}

qa::Bytes bytes(std::string_view s) { return qa::Bytes(s.begin(), s.end()); }

// Only the version and the digest vary. The digest defaults to 64 'a' characters, the length of a
// SHA-256 digest in hex.
std::string arquivoVersoes(std::string_view versao, std::string_view sha256 = std::string(64, 'a')) {
    json::Valor v = json::Valor::objeto();
    // Far enough ahead for any test run: these tests are about the signature, not freshness.
    v.com("expira", json::Valor::deTexto("2099-12-31T23:59:59Z"));
    v.com("versao", json::Valor::deTexto(std::string(versao)));
    v.com("url", json::Valor::deTexto(kUrl));
    v.com("sha256", json::Valor::deTexto(std::string(sha256)));
    // The question quotes this size as about 1.4 MB, which matches 1500000 / 1048576 ≈ 1.43 to one
    // decimal.
    v.com("tamanho", json::Valor::deInteiro(1500000));
    return json::escrever(v);
}

// Store that answers yes to every question and keeps its text, so an update goes on to the
// download and the test can see what was asked.
class LojaSim final : public host::Loja {
public:
    qa::Result<qa::Bytes> Assinar(const host::Certificado&, std::span<const uint8_t>) override {
        return qa::fail(qa::plainError("inesperado"));
    }
    bool Confirmar(uint64_t, const std::string&, const std::string& texto) override {
        perguntas.push_back(texto);
        return true;
    }
    qa::Result<std::vector<host::Certificado>> Listar() override { return std::vector<host::Certificado>{}; }
    std::vector<std::string> perguntas;
};

class VersoesAssinadas : public ::testing::Test {
protected:
    // Replaces the fetch and the installer start with the fakes for every test; TearDown puts the
    // real ones back.
    void SetUp() override {
        gRespostas = &respostas;
        gPedidos = &pedidos;
        host::baixar = baixarFalso;
        host::iniciarInstalador = naoInicia;
    }
    void TearDown() override {
        host::baixar = host::baixarHttps;
        host::iniciarInstalador = host::iniciarInstaladorSilencioso;
        gRespostas = nullptr;
        gPedidos = nullptr;
    }
    // Publishes a version file and, when one is given, its signature. With none, the signature
    // entry is removed so that its fetch gets the 404.
    void publicar(const std::string& arquivo, const std::optional<std::string>& assinatura) {
        respostas.insert_or_assign(kVersoes, bytes(arquivo));
        if (assinatura) {
            respostas.insert_or_assign(kAssinatura, bytes(*assinatura));
        } else {
            respostas.erase(kAssinatura);
        }
    }

    std::map<std::string, qa::Result<qa::Bytes>> respostas;
    std::vector<std::string> pedidos;
    // No highest-version record: these tests are about the signature, and none of them may
    // write the user's own record.
    teste::Troca<host::LeitorVersaoVista> lerVista_{host::lerVersaoVista,
                                                    []() -> qa::Result<std::string> { return std::string(); }};
    // Both hooks are replaced for the fixture's lifetime: the reader sees an empty version and the
    // writer does nothing.
    teste::Troca<host::GravadorVersaoVista> gravarVista_{host::gravarVersaoVista,
                                                         [](const std::string&) -> qa::Error { return nullptr; }};
};

TEST_F(VersoesAssinadas, SoOArquivoAssinadoPelaChaveDoEditor) {
    const std::string atual = arquivoVersoes("1.3.2");
    const std::string antigo = arquivoVersoes("1.3.0");
    std::string alterado = atual;
    // find gives the start of "1.3.2", and +4 is its last digit, so the file keeps its length and
    // layout and differs in one byte.
    alterado[alterado.find("1.3.2") + 4] = '9';  // one byte: 1.3.9
    const std::string assinatura = teste::arquivoAssinatura(atual);
    // 384 signature bytes take 384 / 3 * 4 = 512 Base64 characters, plus the line feed.
    ASSERT_EQ(assinatura.size(), 513u) << "384 bytes in Base64 and a line feed";
    // The same signature without its final line feed, which is still accepted.
    const std::string semQuebra = assinatura.substr(0, 512);
    const std::string semAssinatura = "assinatura do arquivo de versões ausente: o site respondeu 404";
    const std::string malformada = "assinatura do arquivo de versões malformada";
    const std::string naoConfere = "assinatura do arquivo de versões não confere com a chave do editor";
    const std::string invalido = "arquivo de versões inválido";
    // Pairs a file with its own valid signature, for cases that only the content check should
    // refuse.
    const auto assinado = [](const std::string& a) { return std::make_pair(a, teste::arquivoAssinatura(a)); };

    struct Caso {
        const char* nome;
        std::string arquivo;
        std::optional<std::string> assinatura;
        std::string erro;  // empty: read, with the version below
        std::string versao = {};
    };
    // Per these cases, the signature file holds the Base64 text with at most one line feed after
    // it. The version must be three dot-separated numbers of at most five digits each (99999 is
    // read, 100000 is not), with nothing before or after them.
    const Caso casos[] = {
        {"signed", atual, assinatura, "", "1.3.2"},
        {"signature file without its line feed", atual, semQuebra, "", "1.3.2"},
        {"an older file with its own signature: read, and not newer", antigo,
         teste::arquivoAssinatura(antigo), "", "1.3.0"},
        {"largest numbers", assinado(arquivoVersoes("99999.99999.99999")).first,
         assinado(arquivoVersoes("99999.99999.99999")).second, "", "99999.99999.99999"},
        {"one byte changed", alterado, assinatura, naoConfere},
        {"signed by another key", atual, teste::arquivoAssinatura(atual, "outra"), naoConfere},
        {"the older file's signature replayed beside the new file", atual, teste::arquivoAssinatura(antigo),
         naoConfere},
        {"no signature file", atual, std::nullopt, semAssinatura},
        {"empty signature file", atual, "", malformada},
        {"signature with two line feeds", atual, assinatura + "\n", malformada},
        {"signature with CR LF", atual, semQuebra + "\r\n", malformada},
        {"signature one byte short", atual, crypto::b64(qa::Bytes(383, 1)) + "\n", malformada},
        {"signature not Base64", atual, std::string(512, '#'), malformada},
        {"signature in raw bytes", atual, std::string(384, 'x'), malformada},
        {"versao with spaces", assinado(arquivoVersoes(" 1.3.2")).first,
         assinado(arquivoVersoes(" 1.3.2")).second, invalido},
        {"versao with a line feed and text", assinado(arquivoVersoes("2.0.0\n\nBaixe de outro site")).first,
         assinado(arquivoVersoes("2.0.0\n\nBaixe de outro site")).second, invalido},
        {"versao of four numbers", assinado(arquivoVersoes("1.3.2.0")).first,
         assinado(arquivoVersoes("1.3.2.0")).second, invalido},
        {"versao of two numbers", assinado(arquivoVersoes("1.4")).first,
         assinado(arquivoVersoes("1.4")).second, invalido},
        {"versao with a leading +", assinado(arquivoVersoes("+1.3.2")).first,
         assinado(arquivoVersoes("+1.3.2")).second, invalido},
        {"versao with 6 digits", assinado(arquivoVersoes("1.3.100000")).first,
         assinado(arquivoVersoes("1.3.100000")).second, invalido},
        {"versao with an empty part", assinado(arquivoVersoes("1..2")).first,
         assinado(arquivoVersoes("1..2")).second, invalido},
        {"versao with a suffix", assinado(arquivoVersoes("1.3.2-beta")).first,
         assinado(arquivoVersoes("1.3.2-beta")).second, invalido},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        publicar(c.arquivo, c.assinatura);
        // Cleared for each case so that the check at the end sees only this case's fetches.
        pedidos.clear();
        const auto r = host::lerVersaoPublicada();
        if (c.erro.empty()) {
            ASSERT_TRUE(r) << qa::errorText(r.error());
            EXPECT_EQ(r->Versao, c.versao);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(qa::errorText(r.error()), c.erro);
            // The handlers answer as for an unreadable file, and fetch nothing else.
            LojaSim loja;
            // Any failure to read the file leaves the update without a question asked, and it is
            // answered as a lost connection.
            const auto a = host::atualizarPeloSite(loja, 0);
            EXPECT_EQ(a.codigo, "sem_conexao");
            EXPECT_EQ(a.erro, "Não foi possível verificar a versão nova agora. Confira a internet.");
            EXPECT_TRUE(loja.perguntas.empty());
            const auto v = host::verificarNoSite();
            EXPECT_EQ(v.codigo, "sem_conexao");
            // Nothing beyond the version file and its signature may be fetched, the installer
            // above all.
            for (const auto& p : pedidos) EXPECT_TRUE(p == kVersoes || p == kAssinatura) << p;
        }
    }
}

// The question shows only the version number from the file beside the running one. The installer
// download is made to fail, so nothing is installed after the yes.
TEST_F(VersoesAssinadas, OQuestionarioSoRecebeAVersao) {
    const std::string arquivo = arquivoVersoes("1.3.2");
    publicar(arquivo, teste::arquivoAssinatura(arquivo));
    LojaSim loja;
    host::iniciarInstalador = naoInicia;
    // A 404 for the installer address, so the update stops right after the question.
    respostas.insert_or_assign(kUrl, qa::fail(qa::plainError("o site respondeu 404")));
    host::atualizarPeloSite(loja, 0);
    ASSERT_EQ(loja.perguntas.size(), 1u);
    EXPECT_EQ(
        loja.perguntas[0],
        "Há uma versão nova do Quillar Assinador: 1.3.2. A sua é a 1.3.1.\n\nBaixar (cerca de 1.4 MB) do "
        "quillarpdf.com.br e instalar agora? Leva poucos segundos e seus certificados não mudam.");
}

// An installer whose own version record is not the published version is never written or started,
// even with a matching digest: an older installer replayed under a new number.
TEST_F(VersoesAssinadas, InstaladorDeOutraVersaoRecusado) {
    struct Caso {
        const char* nome;
        qa::Bytes instalador;
    };
    // Each installer's own digest is written into the signed file below, so the digest matches and
    // only the installer's version record is wrong.
    const Caso casos[] = {
        {"an older installer", teste::programaComVersao(1, 3, 1, 0)},
        {"a newer one", teste::programaComVersao(1, 3, 3, 0)},
        {"a fourth number", teste::programaComVersao(1, 3, 2, 1)},
        {"no version record", bytes("MZ nada")},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const std::string arquivo = arquivoVersoes("1.3.2", crypto::hexLower(crypto::sha256(c.instalador)));
        publicar(arquivo, teste::arquivoAssinatura(arquivo));
        // The fetch of the installer address returns these bytes.
        respostas.insert_or_assign(kUrl, c.instalador);
        LojaSim loja;
        const auto r = host::atualizarPeloSite(loja, 0);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.codigo, "download");
        EXPECT_EQ(r.erro, "O instalador baixado não é da versão publicada no site. Nada foi instalado.");
    }
}

// Reads the four 16-bit version parts from a program image built by programaComVersao.
TEST(RegistroVersao, LeOProgramaEResisteATruncamentos) {
    const qa::Bytes p = teste::programaComVersao(1, 3, 2, 0);
    const auto r = host::lerRegistroVersao(p);
    ASSERT_TRUE(r) << qa::errorText(r.error());
    EXPECT_EQ(*r, (std::array<uint16_t, 4>{1, 3, 2, 0}));
    // 65535 is the largest value a 16-bit part can hold.
    EXPECT_EQ(*host::lerRegistroVersao(teste::programaComVersao(65535, 0, 7, 9)),
              (std::array<uint16_t, 4>{65535, 0, 7, 9}));
    // Every prefix that cuts the record off fails without reading past the end (AddressSanitizer
    // watches the copies); a prefix that still holds the whole record reads it.
    const size_t fimDoRegistro = 0x200 + 0x58 + 92;
    for (size_t n = 0; n < p.size(); ++n) {
        // A copy of exactly the first n bytes.
        const qa::Bytes prefixo(p.begin(), p.begin() + static_cast<ptrdiff_t>(n));
        const auto lido = host::lerRegistroVersao(prefixo);
        EXPECT_EQ(lido.has_value(), n >= fimDoRegistro) << n;
    }
    // A broken signature of the fixed part, and a key that is not VS_VERSION_INFO.
    for (const size_t pos : {size_t{0x200 + 0x58 + 40}, size_t{0x200 + 0x58 + 6}}) {
        // Two offsets inside the record, each flipped in its lowest bit on a fresh copy, must each
        // make the read fail.
        qa::Bytes q = p;
        q[pos] ^= 0x01;
        EXPECT_FALSE(host::lerRegistroVersao(q)) << pos;
    }
}

}  // namespace
