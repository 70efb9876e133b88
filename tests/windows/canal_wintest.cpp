// Host mode under Wine keeps the browser's pipe for frames alone: canal_hospedeiro.exe prints to
// standard output and error while it lists, asks and signs, and the frames arrive intact.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/fluxos.hpp"
#include "json/json.hpp"
#include "processo.hpp"

namespace {

// Directory of the running test executable: its module path up to the last slash or backslash,
// where canal_hospedeiro.exe is looked for.
std::string pastaDoTeste() {
    char caminho[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, caminho, MAX_PATH);
    std::string p(caminho, n);
    return p.substr(0, p.find_last_of("\\/"));
}

TEST(CanalDoNavegador, SoQuadrosNoPipe) {
    // The DER certificate passed to the host as its first argument, which the host's source lists
    // as its only certificate.
    const std::string fixtures = QA_TEST_DATA "/../fixtures/certstore/leaf1.der";
    const auto pedido = [](const std::string& acao, const std::string& dados) {
        return R"({"acao":")" + acao + R"(","origem":"app://quillar-pdf-desktop","dados":)" + dados + "}";
    };
    // The first run sends a ping and a listing, each framed by teste::quadro, so the host prints
    // while listing and both answers must still come back as clean frames.
    const std::string entrada = teste::quadro(pedido("ping", "{}")) + teste::quadro(pedido("listar", "{}"));
    std::string comando;  // built by appending: GCC 12 warns wrongly on "..." + std::string here
    comando += '"';
    comando += pastaDoTeste();
    comando += "\\canal_hospedeiro.exe\" \"";
    comando += fixtures;
    comando += '"';
    const auto primeira = teste::executar(comando, entrada);
    ASSERT_TRUE(primeira.terminou);
    EXPECT_EQ(primeira.status, 0u);

    // Splits standard output into frames: a 4-byte little-endian length, then that many bytes of
    // JSON; bytes 0B 00 00 00 give n = 11. It stops at a short or unparsable frame, so any printed
    // text leaves pos short of the end and the check below fails with the raw output.
    const auto quadros = [](const std::string& saida) {
        std::vector<json::Valor> r;
        size_t pos = 0;
        while (pos + 4 <= saida.size()) {
            const auto b = [&](size_t i) {
                return static_cast<uint32_t>(static_cast<unsigned char>(saida[pos + i]));
            };
            const uint32_t n = b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
            if (pos + 4 + n > saida.size()) break;
            auto v = json::ler(std::string_view(saida).substr(pos + 4, n));
            if (!v) break;
            r.push_back(std::move(*v));
            pos += 4 + n;
        }
        EXPECT_EQ(pos, saida.size()) << "bytes outside the frames: " << saida;
        return r;
    };
    const auto listagem = quadros(primeira.saida);
    ASSERT_EQ(listagem.size(), 2u) << primeira.saida;
    // Answer 0 is the ping's and answer 1 the listing's; the single certificate's id is reused in
    // the signing request.
    const json::Valor* certs = listagem[1].membro("dados")->membro("certificados");
    ASSERT_NE(certs, nullptr);
    ASSERT_EQ(certs->itens.size(), 1u);
    const std::string id = certs->itens[0].membro("id")->texto;

    // Signing prints too; the signature the source returns does not verify: "assinatura".
    const std::string assinar = pedido(
        "assinar", R"({"id":")" + id + R"(","hash_b64":"WlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlo=",)" +
                       R"("documento":"contrato.pdf"})");
    // Each run is a fresh process, so the ping and listing are sent again before the signing
    // request, giving three answers.
    const auto segunda = teste::executar(comando, entrada + teste::quadro(assinar));
    ASSERT_TRUE(segunda.terminou);
    const auto respostas = quadros(segunda.saida);
    ASSERT_EQ(respostas.size(), 3u) << segunda.saida;
    EXPECT_TRUE(respostas[0].membro("ok")->booleano);
    EXPECT_TRUE(respostas[1].membro("ok")->booleano);
    // The source signs with 256 bytes of 0x5A that do not verify, so the host answers with ok
    // false and code "assinatura".
    EXPECT_FALSE(respostas[2].membro("ok")->booleano);
    EXPECT_EQ(respostas[2].membro("codigo")->texto, "assinatura") << json::escrever(respostas[2]);
}

}  // namespace
