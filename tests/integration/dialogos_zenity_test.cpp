// The Linux questions and notices shown for real: zenity on a private virtual display, answered with
// xdotool (also the moment a question appears); what they answer with no display or no zenity; and
// the picture of the hostile batch.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/assinar.hpp"
#include "host/dialogos.hpp"
#include "host/pergunta.hpp"
#include "support/certificados_fixtures.hpp"
#include "support/dialogos_processos.hpp"
#include "support/nomes_hostis.hpp"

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

// What this process writes to standard error while it lives.
class ErroCapturado {
public:
    ErroCapturado() {
        std::fflush(stderr);
        antes_ = ::dup(2);
        ::dup2(::fileno(arquivo_), 2);
    }
    ~ErroCapturado() {
        restaurar();
        std::fclose(arquivo_);
    }
    ErroCapturado(const ErroCapturado&) = delete;
    ErroCapturado& operator=(const ErroCapturado&) = delete;
    std::string texto() {
        restaurar();
        std::string t;
        char buf[4096];
        std::rewind(arquivo_);
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, arquivo_)) > 0;) t.append(buf, n);
        return t;
    }

private:
    void restaurar() {
        if (antes_ < 0) return;
        std::fflush(stderr);
        ::dup2(antes_, 2);
        ::close(antes_);
        antes_ = -1;
    }
    std::FILE* arquivo_ = std::tmpfile();
    int antes_ = -1;
};

// Asks with no display, or with no zenity: nothing is shown, the question is refused, and standard
// error says why, once for each question that was not shown (a notice is not reported).
TEST(ZenityDeVerdade, SemTelaOuSemZenityRecusa) {
    const char* path = std::getenv("PATH");
    const char* display = std::getenv("DISPLAY");
    const std::string pathAntes = path ? path : "", displayAntes = display ? display : "";
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const std::string waylandAntes = wayland ? wayland : "";

    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    {
        ErroCapturado erro;
        EXPECT_EQ(host::perguntarNaTela(0, completa(), host::Padrao::Sim), std::nullopt);
        EXPECT_FALSE(host::perguntarSimOuNao(0, "T", "x", host::Padrao::Sim));
        host::mostrarAviso(0, "T", "x");  // returns at once
        EXPECT_EQ(erro.texto(),
                  "Quillar Assinador: a pergunta \"Título\" não pôde ser mostrada: não há tela (DISPLAY e "
                  "WAYLAND_DISPLAY estão vazios).\n"
                  "Quillar Assinador: a pergunta \"T\" não pôde ser mostrada: não há tela (DISPLAY e "
                  "WAYLAND_DISPLAY estão vazios); vale como recusa.\n");
    }

    setenv("DISPLAY", ":0", 1);
    setenv("PATH", "/nonexistent", 1);
    {
        ErroCapturado erro;
        EXPECT_EQ(host::perguntarNaTela(0, completa(), host::Padrao::Sim), std::nullopt);
        EXPECT_FALSE(host::perguntarSimOuNao(0, "T", "x", host::Padrao::Sim));
        host::mostrarAviso(0, "T", "x");
        EXPECT_EQ(
            erro.texto(),
            "Quillar Assinador: a pergunta \"Título\" não pôde ser mostrada: o zenity não pôde ser "
            "iniciado: No such file or directory.\n"
            "Quillar Assinador: a pergunta \"T\" não pôde ser mostrada: o zenity não pôde ser iniciado: "
            "No such file or directory; vale como recusa.\n");
    }

    setenv("PATH", pathAntes.c_str(), 1);
    // An X display that is named but does not open: zenity's status 1 reads as a refusal, and the
    // error stream says the display was the cause.
    if (teste::noPath("zenity")) {
        setenv("DISPLAY", ":65000", 1);
        ErroCapturado erro;
        EXPECT_FALSE(host::perguntarSimOuNao(0, "T", "x", host::Padrao::Sim));
        EXPECT_EQ(erro.texto(),
                  "Quillar Assinador: a pergunta \"T\" não pôde ser mostrada: a tela X \":65000\" não pôde "
                  "ser aberta; vale como recusa.\n");
    }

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
        const auto r = host::perguntarNaTela(0, p, host::Padrao::Sim);
        pessoa.esperar();
        EXPECT_TRUE(pessoa.viu) << c.tecla;
        EXPECT_EQ(r, std::optional<bool>(c.resposta)) << c.tecla;
    }
}

// A key pressed the moment the question appears does not accept it: the question comes back, and
// Return after the delay accepts; an Escape at once is taken. The plain question (the update's) is
// guarded the same way.
TEST_F(ZenityNaTela, ReturnAssimQueApareceNaoVale) {
    using ms = std::chrono::milliseconds;
    Pergunta p = completa();
    p.Titulo = "Pergunta com atraso";
    struct Caso {
        const char* nome;
        bool simples;
        std::vector<teste::Gesto> gestos;
        bool esperado;
        int vezes;
    } casos[] = {
        {"Return cedo, depois a tempo", false, {{ms(0), "Return"}, {ms(1200), "Return"}}, true, 2},
        {"Return cedo três vezes",
         false,
         {{ms(0), "Return"}, {ms(0), "Return"}, {ms(0), "Return"}},
         false,
         3},
        {"Escape cedo", false, {{ms(0), "Escape"}}, false, 1},
        {"pergunta simples: Return cedo, depois a tempo",
         true,
         {{ms(0), "Return"}, {ms(1200), "Return"}},
         true,
         2},
    };
    for (const auto& c : casos) {
        teste::Respondente pessoa(p.Titulo, c.gestos);
        const bool r = c.simples
                           ? host::perguntarSimOuNao(0, p.Titulo, "Continuar?", host::Padrao::Sim)
                           : host::perguntarNaTela(0, p, host::Padrao::Sim) == std::optional<bool>(true);
        pessoa.parar();
        EXPECT_EQ(r, c.esperado) << c.nome;
        EXPECT_EQ(pessoa.vezes(), c.vezes) << c.nome;
    }
}

TEST_F(ZenityNaTela, PerguntaSimplesComNaoComoPadrao) {
    teste::Pessoa pessoa("Caixa de teste", "Return");
    EXPECT_FALSE(host::perguntarSimOuNao(0, "Caixa de teste", "Continuar?", host::Padrao::Nao));
    pessoa.esperar();
    EXPECT_TRUE(pessoa.viu);
}

TEST_F(ZenityNaTela, AvisoFechaComQualquerTecla) {
    for (const char* tecla : {"Return", "Escape"}) {
        teste::Pessoa pessoa("Aviso de teste", tecla);
        host::mostrarAviso(0, "Aviso de teste", "Pronto.");
        pessoa.esperar();
        EXPECT_TRUE(pessoa.viu) << tecla;
    }
}

// The picture of the hostile batch as zenity shows it (artifacts/pergunta-lote-hostil-linux.png),
// answered with Escape after a look.
TEST(PerguntaBidiNaTela, LoteHostilFotografado) {
    if (!teste::noPath("zenity") || !teste::noPath("import"))
        GTEST_SKIP() << "zenity or ImageMagick is missing";
    teste::TelaVirtual tela;
    if (!tela.pronta()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    certificados::Modelo m;
    m.sujeito = {{"CN", teste::kTitularHostil}};
    const certificados::Emitido titular = certificados::emitir(m);
    std::vector<host::itemLote> itens;
    for (const auto& nome : teste::nomesHostis()) itens.push_back({"", nome});
    host::Pergunta p = host::perguntaLote(itens, teste::resumosDistintos(itens.size()),
                                          "app://quillar-pdf-desktop", *titular.parsed());
    const std::string pasta = std::string(QA_TEST_DATA) + "/../../artifacts";
    (void)teste::rodar({"mkdir", "-p", pasta}, teste::ambienteCom({}));
    const std::string foto = pasta + "/pergunta-lote-hostil-linux.png";
    teste::Respondente pessoa(p.Titulo, {{std::chrono::milliseconds(1500), "Escape"}}, foto);
    EXPECT_EQ(host::perguntarNaTela(0, p, host::Padrao::Sim), std::optional<bool>(false));
    pessoa.parar();
    EXPECT_EQ(pessoa.vezes(), 1);
    EXPECT_TRUE(teste::rodar({"test", "-s", foto}, teste::ambienteCom({})).status == 0) << foto;
}

}  // namespace
