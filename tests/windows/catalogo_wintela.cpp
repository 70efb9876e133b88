// The request loop of host mode over real pipes under Wine, with the real task dialogs that
// tests/e2e/assinatura_run.sh wine answers with Return (QA_CATALOGO_DIALOGO=1); the store is filled
// as in catalogo_wintest.cpp.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "host/loja.hpp"
#include "host/protocolo.hpp"
#include "support/fluxos.hpp"
#include "support/wine_chain_emulation.hpp"
#include "windows/catalogo_wine.hpp"

namespace {

using namespace catalogo;

class FluxoHandle final : public host::Fluxo {
public:
    explicit FluxoHandle(HANDLE h) : h_(h) {}
    ~FluxoHandle() override { CloseHandle(h_); }
    long ler(void* destino, size_t n) override {
        DWORD lidos = 0;
        if (!ReadFile(h_, destino, static_cast<DWORD>(n), &lidos, nullptr))
            return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
        return static_cast<long>(lidos);
    }
    bool escrever(const void* origem, size_t n) override {
        DWORD escritos = 0;
        return WriteFile(h_, origem, static_cast<DWORD>(n), &escritos, nullptr) && escritos == n;
    }

private:
    HANDLE h_;
};

// The request loop over real pipes, the source of host mode with its real dialogs: a listing, a
// signature and a batch, each question answered on the task dialog by the script with Return.
TEST_F(CatalogoWine, DialogoRespondidoPeloTeclado) {
    const char* modo = std::getenv("QA_CATALOGO_DIALOGO");
    if (!modo || std::string(modo) != "1") GTEST_SKIP() << "run by tests/e2e/assinatura_run.sh wine";
    ASSERT_TRUE(SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32));
    winechain::Installed emulacao;

    HANDLE inLer, inEscrever, outLer, outEscrever;
    ASSERT_TRUE(CreatePipe(&inLer, &inEscrever, nullptr, 0));
    ASSERT_TRUE(CreatePipe(&outLer, &outEscrever, nullptr, 0));
    const Bytes r(32, 0x5C);
    const auto rs = resumos(2);
    const std::string entrada = teste::quadro(R"({"acao":"listar","origem":"app://quillar-pdf-desktop"})") +
                                teste::quadro(pedidoAssinar(id("leaf1.der"), r)) +
                                teste::quadro(pedidoLote(id("leaf1.der"), rs));
    std::thread escritor([&] {
        FluxoHandle f(inEscrever);
        (void)f.escrever(entrada.data(), entrada.size());
    });
    std::string saida;
    std::thread leitor([&] {
        FluxoHandle f(outLer);
        char buf[65536];
        for (long n; (n = f.ler(buf, sizeof buf)) > 0;) saida.append(buf, static_cast<size_t>(n));
    });
    {
        FluxoHandle leitura(inLer), escrita(outEscrever);
        auto loja = host::novaLoja();
        host::atender(leitura, escrita, *loja, 0);
    }
    escritor.join();
    leitor.join();

    teste::FluxoMemoria respostas(saida);
    std::vector<json::Valor> lidas;
    while (auto corpo = host::lerMensagem(respostas)) lidas.push_back(*json::ler(*corpo));
    ASSERT_EQ(lidas.size(), 3u);
    EXPECT_NE(item(*lidas[0].membro("dados")->membro("certificados"), id("leaf1.der")), nullptr);
    ASSERT_TRUE(lidas[1].membro("ok")->booleano) << json::escrever(lidas[1]);
    EXPECT_TRUE(confere(fixture("leaf1.der"), r, lidas[1].membro("dados")->membro("assinatura_b64")->texto));
    ASSERT_TRUE(lidas[2].membro("ok")->booleano) << json::escrever(lidas[2]);
    const auto& lote = lidas[2].membro("dados")->membro("assinaturas_b64")->itens;
    ASSERT_EQ(lote.size(), 2u);
    for (size_t i = 0; i < 2; ++i) EXPECT_TRUE(confere(fixture("leaf1.der"), rs[i], lote[i].texto)) << i;
}

}  // namespace
