// Questions: the plain rendering, the routing through the certificate source, and the zenity
// command lines of the Linux dialogs. The dialogs shown for real: tests/integration/dialogos_zenity_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "host/dialogos.hpp"
#include "host/pergunta.hpp"
#include "platform/linux/dialogos_linux.hpp"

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

TEST(Pergunta, TextoJuntaOsParagrafosPresentes) {
    struct Caso {
        const char *instrucao, *conteudo, *destaque, *rodape, *esperado;
    } casos[] = {
        {"I", "C", "D", "R", "I\n\nC\n\nD\n\nR"},
        {"I", "C", "", "R", "I\n\nC\n\nR"},
        {"", "C", "", "R", "\n\nC\n\nR"},  // the instruction is always the first paragraph
        {"", "", "", "", ""},
        {"I", "", "D", "", "I\n\nD"},
        {"I", "C\n\nC2", "", "", "I\n\nC\n\nC2"},
    };
    for (const auto& c : casos) {
        Pergunta p;
        p.Titulo = "T";
        p.BotaoSim = "S";
        p.BotaoNao = "N";
        p.Instrucao = c.instrucao;
        p.Conteudo = c.conteudo;
        p.Destaque = c.destaque;
        p.Rodape = c.rodape;
        EXPECT_EQ(p.Texto(), c.esperado)
            << c.instrucao << "|" << c.conteudo << "|" << c.destaque << "|" << c.rodape;
    }
}

TEST(Pergunta, ConteudoDaTarefaSoTemDestaqueQuandoHa) {
    Pergunta p = completa();
    EXPECT_EQ(host::conteudoTarefa(p), "Conteúdo\n\nDestaque");
    p.Destaque.clear();
    EXPECT_EQ(host::conteudoTarefa(p), "Conteúdo");
}

TEST(Pergunta, Utf16) {
    EXPECT_EQ(host::utf16("Ação"), u"Ação");
    EXPECT_EQ(host::utf16("a\xff"
                          "b"),
              u"a\uFFFDb");
    EXPECT_EQ(host::utf16("\xF0\x9F\x94\x92"), u"\U0001F512");  // a surrogate pair
    EXPECT_EQ(host::utf16(""), u"");
    EXPECT_EQ(host::utf16(std::string("a\0b", 3)), std::nullopt);
}

// ---------------------------------------------------------------- routing through the Loja

// A source that only answers questions; any other call is a fault of the code under test.
class LojaSimples : public host::Loja {
public:
    explicit LojaSimples(bool resposta) : resposta_(resposta) {}
    qa::Result<host::Bytes> Assinar(const host::Certificado&, std::span<const uint8_t>) override {
        ADD_FAILURE() << "Assinar called while asking a question";
        return qa::fail(qa::plainError("unexpected"));
    }
    qa::Result<std::vector<host::Certificado>> Listar() override {
        ADD_FAILURE() << "Listar called while asking a question";
        return std::vector<host::Certificado>{};
    }
    bool Confirmar(uint64_t janela, const std::string& titulo, const std::string& texto) override {
        chamadas.push_back({janela, titulo, texto});
        return resposta_;
    }
    struct Chamada {
        uint64_t janela;
        std::string titulo, texto;
    };
    std::vector<Chamada> chamadas;

private:
    bool resposta_;
};

class LojaRica final : public LojaSimples, public host::ConfirmadorRico {
public:
    explicit LojaRica(bool resposta) : LojaSimples(!resposta), resposta_(resposta) {}
    bool Confirmar(uint64_t, const std::string&, const std::string&) override {
        ADD_FAILURE() << "Confirmar called on a source that offers the rich question";
        return !resposta_;
    }
    bool ConfirmarPergunta(uint64_t janela, const Pergunta& p) override {
        perguntas.push_back({janela, p});
        return resposta_;
    }
    std::vector<std::pair<uint64_t, Pergunta>> perguntas;

private:
    bool resposta_;
};

TEST(Perguntar, SemConfirmadorRicoUsaConfirmarComTituloETexto) {
    for (const bool resposta : {true, false}) {
        LojaSimples loja(resposta);
        const Pergunta p = completa();
        EXPECT_EQ(host::perguntar(loja, 0x1234, p), resposta);
        ASSERT_EQ(loja.chamadas.size(), 1u);
        EXPECT_EQ(loja.chamadas[0].janela, 0x1234u);
        EXPECT_EQ(loja.chamadas[0].titulo, "Título");
        EXPECT_EQ(loja.chamadas[0].texto, "Instrução\n\nConteúdo\n\nDestaque\n\nRodapé");
    }
}

TEST(Perguntar, ComConfirmadorRicoPassaAPerguntaInteira) {
    for (const bool resposta : {true, false}) {
        LojaRica loja(resposta);
        const Pergunta p = completa();
        EXPECT_EQ(host::perguntar(loja, 77, p), resposta);
        ASSERT_EQ(loja.perguntas.size(), 1u);
        EXPECT_EQ(loja.perguntas[0].first, 77u);
        EXPECT_EQ(loja.perguntas[0].second.Titulo, p.Titulo);
        EXPECT_EQ(loja.perguntas[0].second.BotaoSim, p.BotaoSim);
        EXPECT_EQ(loja.perguntas[0].second.BotaoNao, p.BotaoNao);
        EXPECT_EQ(loja.perguntas[0].second.Destaque, p.Destaque);
        EXPECT_TRUE(loja.chamadas.empty());
    }
}

// ---------------------------------------------------------------- the zenity command lines

TEST(Zenity, LinhaDaTarefaMostraOTextoComoEscrito) {
    Pergunta p;
    p.Titulo = "Assinar <b>já</b>";
    p.Instrucao = "Assinar \"contrato\" & cia?";
    p.Conteudo = "Arquivo: C:\\docs\\novo.pdf\n<i>x</i>";
    p.Destaque = "Código: A1B2";
    p.Rodape = "Confira\\n o código";
    p.BotaoSim = "_Assinar";
    p.BotaoNao = "Cancelar";
    const std::vector<std::string> esperado = {
        "zenity",
        "--question",
        "--title=Assinar <b>já</b>",  // the title is not markup
        "--text=<b>Assinar \"contrato\" &amp; cia?</b>\n\n"
        "Arquivo: C:\\\\docs\\\\novo.pdf\n&lt;i&gt;x&lt;/i&gt;\n\nCódigo: A1B2\n\n"
        "<small>Confira\\\\n o código</small>",
        "--ok-label=__Assinar",  // a single underscore would mark a shortcut and vanish
        "--cancel-label=Cancelar",
    };
    EXPECT_EQ(host::linhaZenityTarefa(p), esperado);
}

TEST(Zenity, LinhaDaTarefaSemRodapeNemDestaque) {
    Pergunta p;
    p.Titulo = "T";
    p.Instrucao = "I";
    p.Conteudo = "C";
    p.BotaoSim = "S";
    p.BotaoNao = "N";
    EXPECT_EQ(host::linhaZenityTarefa(p),
              (std::vector<std::string>{"zenity", "--question", "--title=T", "--text=<b>I</b>\n\nC",
                                        "--ok-label=S", "--cancel-label=N"}));
}

TEST(Zenity, TextoComNulFicaDeFora) {
    Pergunta p = completa();
    p.Titulo = std::string("a\0b", 3);
    p.Rodape = std::string("r\0", 2);
    p.BotaoNao = std::string("\0", 1);
    EXPECT_EQ(
        host::linhaZenityTarefa(p),
        (std::vector<std::string>{"zenity", "--question", "--text=<b>Instrução</b>\n\nConteúdo\n\nDestaque",
                                  "--ok-label=Sim"}));
}

TEST(Zenity, UtfInvalidoViraSubstituto) {
    Pergunta p;
    p.Instrucao = "a\xc3";
    const auto linha = host::linhaZenityTarefa(p);
    EXPECT_NE(std::find(linha.begin(), linha.end(), "--text=<b>a\xEF\xBF\xBD</b>"), linha.end());
}

TEST(Zenity, LinhaDaCaixaPorEstilo) {
    using V = std::vector<std::string>;
    EXPECT_EQ(host::linhaZenityCaixa("T", "a & b", host::kEstiloPergunta),
              (V{"zenity", "--question", "--default-cancel", "--title=T", "--text=a &amp; b"}));
    EXPECT_EQ(host::linhaZenityCaixa("T", "x", host::kEstiloAviso),
              (V{"zenity", "--info", "--title=T", "--text=x"}));
    EXPECT_EQ(host::linhaZenityCaixa("T", "x", 0x4), (V{"zenity", "--question", "--title=T", "--text=x"}));
    EXPECT_EQ(host::linhaZenityCaixa("T", "x", 0x10), (V{"zenity", "--error", "--title=T", "--text=x"}));
}

}  // namespace
