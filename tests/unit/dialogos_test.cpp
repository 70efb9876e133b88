// Questions: the plain rendering, the routing through the certificate source, and the zenity
// command lines of the Linux dialogs. The dialogs shown for real: tests/integration/dialogos_zenity_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "host/dialogos.hpp"
#include "host/pergunta.hpp"
#include "platform/linux/dialogos_linux.hpp"

namespace {

using host::Pergunta;

// The mark that begins and ends every line shown, so that each takes the question's direction.
const std::string L = "\u200E";

// Gives every compared field a distinct text, so each can be traced to where it lands.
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

// Texto joins paragraphs with a blank line. The instruction always takes first place, even when
// empty (third case). Other empty paragraphs are skipped, and four empty ones give an empty text.
// Blank lines inside a paragraph survive.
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

// conteudoTarefa is the content, joined by a blank line to the highlight only when the highlight
// is not empty.
TEST(Pergunta, ConteudoDaTarefaSoTemDestaqueQuandoHa) {
    Pergunta p = completa();
    EXPECT_EQ(host::conteudoTarefa(p), "Conteúdo\n\nDestaque");
    p.Destaque.clear();
    EXPECT_EQ(host::conteudoTarefa(p), "Conteúdo");
}

// Every line, empty ones included, is wrapped in the mark. A trailing newline therefore yields a
// marked empty last line, while an empty text stays empty.
TEST(Pergunta, TextoNaTelaMarcaCadaLinha) {
    const struct {
        const char *texto, *esperado;
    } casos[] = {
        {"", ""},
        {"a", "\u200Ea\u200E"},
        {"a\nb", "\u200Ea\u200E\n\u200Eb\u200E"},
        {"a\n\nb", "\u200Ea\u200E\n\u200E\u200E\n\u200Eb\u200E"},
        {"a\n", "\u200Ea\u200E\n\u200E\u200E"},
    };
    for (const auto& c : casos) EXPECT_EQ(host::textoNaTela(c.texto), c.esperado) << c.texto;
}

// An invalid byte becomes U+FFFD and a four-byte sequence becomes a surrogate pair. A text holding
// NUL gives no result at all.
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
    // Records each call so that the routing tests can check the window, title and text.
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

// Offers the rich question. Its Confirmar records a failure and returns the opposite answer, so
// falling back to it would also fail the answer check.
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

// perguntar forwards the window id unchanged, uses Titulo as the title and Texto() as the text,
// and returns the source's answer. The test runs once for each answer.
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

// When the source is also a ConfirmadorRico, the whole question goes once to ConfirmarPergunta and
// its answer is returned.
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
    // The text is markup. The instruction is in bold, and &, < and > are escaped. Backslashes are
    // doubled so they show as written. Content and highlight are marked line by line with a marked
    // empty line between them, and the footer sits in small after a blank line. Only the title
    // goes in raw.
    const std::vector<std::string> esperado = {
        "zenity",
        "--question",
        "--title=Assinar <b>já</b>",  // the title is not markup
        "--text=<b>" + L + "Assinar \"contrato\" &amp; cia?" + L + "</b>\n\n" + L +
            "Arquivo: C:\\\\docs\\\\novo.pdf" + L + "\n" + L + "&lt;i&gt;x&lt;/i&gt;" + L + "\n" + L + L +
            "\n" + L + "Código: A1B2" + L + "\n\n<small>" + L + "Confira\\\\n o código" + L + "</small>",
        "--ok-label=__Assinar",  // a single underscore would mark a shortcut and vanish
        "--cancel-label=Cancelar",
    };
    EXPECT_EQ(host::linhaZenityTarefa(p), esperado);
}

// With neither footer nor highlight the text ends with the content, with no marked empty line and
// no small part.
TEST(Zenity, LinhaDaTarefaSemRodapeNemDestaque) {
    Pergunta p;
    p.Titulo = "T";
    p.Instrucao = "I";
    p.Conteudo = "C";
    p.BotaoSim = "S";
    p.BotaoNao = "N";
    EXPECT_EQ(host::linhaZenityTarefa(p),
              (std::vector<std::string>{"zenity", "--question", "--title=T",
                                        "--text=<b>" + L + "I" + L + "</b>\n\n" + L + "C" + L, "--ok-label=S",
                                        "--cancel-label=N"}));
}

// The window's title is what a screen reader says first: it carries the announcement after the
// title, and the question's own texts stay as they were.
TEST(Zenity, TituloLevaOAnuncio) {
    Pergunta p = completa();
    const auto sem = host::linhaZenityTarefa(p);
    p.Anuncio = "Assinar? Código de conferência: 1 A 2 B, 3 C 4 D.";
    auto com = host::linhaZenityTarefa(p);
    EXPECT_EQ(com[2], "--title=Título: Assinar? Código de conferência: 1 A 2 B, 3 C 4 D.");
    // Putting the old title back must give the same line, since the announcement changes only the
    // title.
    com[2] = sem[2];
    EXPECT_EQ(com, sem);
    // tituloDaJanela gives the same title as the command line: the title, then ": ", then the
    // announcement.
    EXPECT_EQ(host::tituloDaJanela(p), "Título: " + p.Anuncio);
}

// An argument whose text holds NUL is dropped whole: no --title, no footer part and no cancel
// label, while the rest of the line stays.
TEST(Zenity, TextoComNulFicaDeFora) {
    Pergunta p = completa();
    p.Titulo = std::string("a\0b", 3);
    p.Rodape = std::string("r\0", 2);
    p.BotaoNao = std::string("\0", 1);
    EXPECT_EQ(host::linhaZenityTarefa(p),
              (std::vector<std::string>{"zenity", "--question",
                                        "--text=<b>" + L + "Instrução" + L + "</b>\n\n" + L + "Conteúdo" + L +
                                            "\n" + L + L + "\n" + L + "Destaque" + L,
                                        "--ok-label=Sim"}));
}

TEST(Zenity, UtfInvalidoViraSubstituto) {
    Pergunta p;
    // A truncated two-byte sequence becomes U+FFFD, whose UTF-8 is EF BF BD.
    p.Instrucao = "a\xc3";
    const auto linha = host::linhaZenityTarefa(p);
    EXPECT_NE(std::find(linha.begin(), linha.end(), "--text=<b>" + L + "a\xEF\xBF\xBD" + L + "</b>"),
              linha.end());
}

TEST(Zenity, LinhaDaPerguntaSimplesEDoAvisoPeloPadrao) {
    using V = std::vector<std::string>;
    // Padrao::Nao adds --default-cancel right after --question, and Padrao::Sim adds nothing. A
    // notice uses --info.
    EXPECT_EQ(host::linhaZenitySimOuNao("T", "a & b", host::Padrao::Nao),
              (V{"zenity", "--question", "--default-cancel", "--title=T", "--text=" + L + "a &amp; b" + L}));
    EXPECT_EQ(host::linhaZenitySimOuNao("T", "x\ny", host::Padrao::Sim),
              (V{"zenity", "--question", "--title=T", "--text=" + L + "x" + L + "\n" + L + "y" + L}));
    EXPECT_EQ(host::linhaZenityAviso("T", "x"),
              (V{"zenity", "--info", "--title=T", "--text=" + L + "x" + L}));
    // An empty question still yields empty --title, --ok-label and --cancel-label, unlike the NUL
    // case, where they are left out.
    Pergunta p;
    p.Instrucao = "I";
    EXPECT_EQ(host::linhaZenityTarefa(p, host::Padrao::Nao),
              (V{"zenity", "--question", "--default-cancel", "--title=", "--text=<b>" + L + "I" + L + "</b>",
                 "--ok-label=", "--cancel-label="}));
}

// ---------------------------------------------------------------- answers that come too soon

// The showings of a question as scripted: each gives zenity's status and the time on the screen.
TEST(AtrasoDeEntrada, AceitacaoCedoDemaisMostraDeNovo) {
    using ms = std::chrono::milliseconds;
    // From the cases: status 0 (accepted) counts only after at least 700 ms on screen. An earlier
    // acceptance shows the question again, and the third early one ends as 1, refused. Any other
    // status, refusal or failure, is returned at once whatever the time.
    struct Caso {
        const char* nome;
        std::vector<host::Exibicao> exibicoes;
        int esperado;
        size_t mostradas;
    } casos[] = {
        {"aceita depois do atraso", {{0, ms(701)}}, 0, 1},
        {"aceita no limite", {{0, ms(700)}}, 0, 1},
        {"cedo, depois a tempo", {{0, ms(80)}, {0, ms(1200)}}, 0, 2},
        {"cedo três vezes: recusada", {{0, ms(80)}, {0, ms(0)}, {0, ms(699)}}, 1, 3},
        {"recusa cedo vale na hora", {{1, ms(10)}}, 1, 1},
        {"cedo, depois recusa", {{0, ms(10)}, {1, ms(10)}}, 1, 2},
        {"falha vale na hora", {{-1, ms(0)}}, -1, 1},
        {"cedo, depois falha", {{0, ms(10)}, {5, ms(0)}}, 5, 2},
    };
    for (const auto& c : casos) {
        size_t mostradas = 0;
        // Replays the scripted showings in order. A call beyond the script fails the test and
        // returns a refusal, which ends the loop.
        const int r = host::comAtrasoDeEntrada([&] {
            if (mostradas >= c.exibicoes.size()) {
                ADD_FAILURE() << c.nome << ": shown once too often";
                return host::Exibicao{1, ms(0)};
            }
            return c.exibicoes[mostradas++];
        });
        EXPECT_EQ(r, c.esperado) << c.nome;
        EXPECT_EQ(mostradas, c.mostradas) << c.nome;
    }
}

}  // namespace
