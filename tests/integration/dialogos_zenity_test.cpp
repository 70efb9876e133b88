// The Linux stand-ins of the task dialog and the message box shown for real: zenity on a private
// virtual display, answered with xdotool; and what they answer with no display or no zenity.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "host/dialogos.hpp"
#include "host/pergunta.hpp"
#include "support/dialogos_processos.hpp"

namespace {

using host::Pergunta;

Pergunta completa() {
    Pergunta p;
    p.Titulo = "Título";
    p.Instrucao = "Instrução";
    p.Conteudo = "Conteúdo";
    p.Destaque = "Destaque";
    p.Rodape = "Rodapé";
    p.BotaoSim = "Sim";
    p.BotaoNao = "Não";
    return p;
}

// Asks with no display, or with no zenity: nothing is shown and the question is refused.
TEST(ZenityDeVerdade, SemTelaOuSemZenityRecusa) {
    const char* path = std::getenv("PATH");
    const char* display = std::getenv("DISPLAY");
    const std::string pathAntes = path ? path : "", displayAntes = display ? display : "";
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const std::string waylandAntes = wayland ? wayland : "";

    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_EQ(host::dialogoTarefa(0, completa()), std::make_pair(false, false));
    EXPECT_EQ(host::caixa(0, "T", "x", host::kEstiloPergunta), 0);

    setenv("DISPLAY", ":0", 1);
    setenv("PATH", "/nonexistent", 1);
    EXPECT_EQ(host::dialogoTarefa(0, completa()), std::make_pair(false, false));
    EXPECT_EQ(host::caixa(0, "T", "x", host::kEstiloAviso), 0);

    setenv("PATH", pathAntes.c_str(), 1);
    if (display) {
        setenv("DISPLAY", displayAntes.c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
    if (wayland) setenv("WAYLAND_DISPLAY", waylandAntes.c_str(), 1);
}

class ZenityNaTela : public ::testing::Test {
protected:
    void SetUp() override {
        if (!teste::noPath("zenity")) GTEST_SKIP() << "zenity is not installed";
        tela_ = std::make_unique<teste::TelaVirtual>();
        if (!tela_->pronta()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    }
    std::unique_ptr<teste::TelaVirtual> tela_;
};

TEST_F(ZenityNaTela, TarefaAceitaComEnterERecusaComEsc) {
    Pergunta p = completa();
    p.Titulo = "Pergunta de teste";
    struct Caso {
        const char* tecla;
        bool resposta;
    } casos[] = {{"Return", true}, {"Escape", false}};
    for (const auto& c : casos) {
        teste::Pessoa pessoa(p.Titulo, c.tecla);
        const auto r = host::dialogoTarefa(0, p);
        pessoa.esperar();
        EXPECT_TRUE(pessoa.viu) << c.tecla;
        EXPECT_EQ(r, std::make_pair(c.resposta, true)) << c.tecla;
    }
}

TEST_F(ZenityNaTela, CaixaDePerguntaTemNaoComoPadrao) {
    teste::Pessoa pessoa("Caixa de teste", "Return");
    EXPECT_EQ(host::caixa(0, "Caixa de teste", "Continuar?", host::kEstiloPergunta), host::kIdNao);
    pessoa.esperar();
    EXPECT_TRUE(pessoa.viu);
}

TEST_F(ZenityNaTela, AvisoFechadoDaOk) {
    for (const char* tecla : {"Return", "Escape"}) {
        teste::Pessoa pessoa("Aviso de teste", tecla);
        EXPECT_EQ(host::caixa(0, "Aviso de teste", "Pronto.", host::kEstiloAviso), host::kIdOk) << tecla;
        pessoa.esperar();
        EXPECT_TRUE(pessoa.viu) << tecla;
    }
}

}  // namespace
