// What a signing question shows after a real implementation of the bidirectional algorithm (GNU
// FriBidi) has laid it out, in both base directions: hostile names (right-to-left letters at the
// start, at the end, around digits and brackets, Arabic digits, combining marks, format characters)
// can move nothing outside themselves. Every check code stays intact, once, at the end of its own
// line, the item numbers stay in order at the lines' starts, and the labels stay first.
#include <fribidi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/utf.hpp"
#include "host/assinar.hpp"
#include "host/dialogos.hpp"
#include "platform/linux/dialogos_linux.hpp"
#include "support/certificados_fixtures.hpp"
#include "support/nomes_hostis.hpp"

namespace {

using qa::Bytes;
constexpr const char* kApp = "app://quillar-pdf-desktop";

// The line in visual order, as FriBidi lays it out with the base direction forced (or taken from
// the first strong letter, FRIBIDI_PAR_ON), without the
// invisible marks (LRM, embeddings, isolates) that stay in FriBidi's output.
std::string visual(const std::string& linha, FriBidiParType base) {
    std::u32string logico;
    for (size_t pos = 0; pos < linha.size();) logico += qa::utf::decode(linha, pos);
    std::vector<FriBidiChar> vis(logico.size() + 1);
    FriBidiParType tipo = base;
    const auto n = static_cast<FriBidiStrIndex>(logico.size());
    EXPECT_NE(fribidi_log2vis(reinterpret_cast<const FriBidiChar*>(logico.data()), n, &tipo, vis.data(),
                              nullptr, nullptr, nullptr),
              0);
    std::string r;
    for (FriBidiStrIndex i = 0; i < n; ++i) {
        const char32_t c = vis[static_cast<size_t>(i)];
        if (c == U'\u200E' || c == U'\u200F' || (c >= U'\u202A' && c <= U'\u202E') ||
            (c >= U'\u2066' && c <= U'\u2069'))
            continue;
        qa::utf::append(r, c);
    }
    return r;
}

std::vector<std::string> linhas(const std::string& texto) {
    std::vector<std::string> r;
    size_t ini = 0;
    for (size_t fim; (fim = texto.find('\n', ini)) != std::string::npos; ini = fim + 1)
        r.push_back(texto.substr(ini, fim - ini));
    r.push_back(texto.substr(ini));
    return r;
}

std::string semEspacosNasPontas(const std::string& s) {
    const size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

size_t ocorrencias(const std::string& texto, const std::string& parte) {
    size_t n = 0;
    for (size_t p = texto.find(parte); p != std::string::npos; p = texto.find(parte, p + 1)) ++n;
    return n;
}

// An item line of the batch, as seen: its number first, its own code last.
bool itemIntegro(const std::string& vista, size_t numero, const std::string& codigo) {
    const std::string s = semEspacosNasPontas(vista);
    const std::string comeco = std::to_string(numero) + ". ", fim = "  [" + codigo + "]";
    return s.starts_with(comeco) && s.ends_with(fim);
}

const char* nomeDaDirecao(FriBidiParType base) {
    return base == FRIBIDI_PAR_LTR ? "LTR" : base == FRIBIDI_PAR_RTL ? "RTL" : "first strong";
}

using teste::nomesHostis;
using teste::resumosDistintos;

const certificados::Emitido& titularHostil() {
    static const certificados::Emitido e = [] {
        certificados::Modelo m;
        m.sujeito = {{"CN", teste::kTitularHostil}};
        return certificados::emitir(m);
    }();
    return e;
}

// The checker itself catches the fault it is there for: batch lines as they were laid out before
// names were isolated lose their own code when the line is right to left, or when its direction is
// taken from its first letter (as GTK does) and the name starts with a right-to-left one.
TEST(PerguntaBidi, OVerificadorPegaALinhaSemIsolamento) {
    const std::string codigo = "5339-B36B";
    const std::string fimHebraico = "  1. a.pdf  [1111-2222]  \u05D0  [" + codigo + "]";
    const std::string comecoHebraico = "  1. \u05D0.pdf  [" + codigo + "]";
    EXPECT_FALSE(itemIntegro(visual(fimHebraico, FRIBIDI_PAR_RTL), 1, codigo))
        << visual(fimHebraico, FRIBIDI_PAR_RTL);
    EXPECT_FALSE(itemIntegro(visual(comecoHebraico, FRIBIDI_PAR_ON), 1, codigo))
        << visual(comecoHebraico, FRIBIDI_PAR_ON);
}

TEST(PerguntaBidi, LoteHostilNasDuasDirecoes) {
    std::vector<host::itemLote> itens;
    for (const auto& nome : nomesHostis()) itens.push_back({"", nome});
    const std::vector<Bytes> rs = resumosDistintos(itens.size());
    const host::Pergunta p = host::perguntaLote(itens, rs, kApp, *titularHostil().parsed());
    const std::string tela = host::textoNaTela(host::conteudoTarefa(p));
    const std::vector<std::string> todas = linhas(tela);
    ASSERT_EQ(todas.size(), 3 + itens.size()) << tela;

    for (const FriBidiParType base : {FRIBIDI_PAR_LTR, FRIBIDI_PAR_RTL, FRIBIDI_PAR_ON}) {
        SCOPED_TRACE(nomeDaDirecao(base));
        std::string vistaInteira;
        for (const auto& l : todas) vistaInteira += visual(l, base) + "\n";
        SCOPED_TRACE(vistaInteira);
        EXPECT_TRUE(semEspacosNasPontas(visual(todas[0], base)).starts_with("Site: "));
        EXPECT_TRUE(semEspacosNasPontas(visual(todas[1], base)).starts_with("Certificado: "));
        for (size_t i = 0; i < itens.size(); ++i) {
            const std::string codigo = host::CodigoConferencia(rs[i]);
            EXPECT_TRUE(itemIntegro(visual(todas[3 + i], base), i + 1, codigo)) << "item " << i + 1;
            EXPECT_EQ(ocorrencias(vistaInteira, codigo), 1u) << "item " << i + 1;
        }
    }
}

TEST(PerguntaBidi, PerguntaUnicaHostilNasDuasDirecoes) {
    for (const auto& nome : nomesHostis()) {
        SCOPED_TRACE(nome);
        const Bytes r = resumosDistintos(1)[0];
        const std::string codigo = host::CodigoConferencia(r);
        const host::Pergunta p = host::perguntaAssinar(nome, kApp, *titularHostil().parsed(), r);
        const std::vector<std::string> todas = linhas(host::textoNaTela(host::conteudoTarefa(p)));
        ASSERT_EQ(todas.size(), 5u);
        for (const FriBidiParType base : {FRIBIDI_PAR_LTR, FRIBIDI_PAR_RTL, FRIBIDI_PAR_ON}) {
            SCOPED_TRACE(nomeDaDirecao(base));
            std::vector<std::string> vistas;
            std::string vistaInteira;
            for (const auto& l : todas) {
                vistas.push_back(semEspacosNasPontas(visual(l, base)));
                vistaInteira += vistas.back() + "\n";
            }
            SCOPED_TRACE(vistaInteira);
            EXPECT_TRUE(vistas[0].starts_with("Documento: "));
            EXPECT_TRUE(vistas[1].starts_with("Site: "));
            EXPECT_TRUE(vistas[2].starts_with("Certificado: "));
            EXPECT_EQ(vistas[4], "Código de conferência: " + codigo);
            EXPECT_EQ(ocorrencias(vistaInteira, codigo), 1u);
        }
    }
}

// zenity's text (markup taken off) is laid out the same way: the Linux question shows the same
// isolated names and marked lines.
TEST(PerguntaBidi, TextoDoZenityTemOsMesmosIsolamentos) {
    std::vector<host::itemLote> itens;
    for (const auto& nome : nomesHostis()) itens.push_back({"", nome});
    const std::vector<Bytes> rs = resumosDistintos(itens.size());
    const host::Pergunta p = host::perguntaLote(itens, rs, kApp, *titularHostil().parsed());
    std::string texto;
    for (const auto& a : host::linhaZenityTarefa(p))
        if (a.starts_with("--text=")) texto = a.substr(7);
    for (const auto& [de, para] : std::vector<std::pair<std::string, std::string>>{{"<b>", ""},
                                                                                   {"</b>", ""},
                                                                                   {"<small>", ""},
                                                                                   {"</small>", ""},
                                                                                   {"&lt;", "<"},
                                                                                   {"&gt;", ">"},
                                                                                   {"&amp;", "&"}}) {
        for (size_t pos; (pos = texto.find(de)) != std::string::npos;) texto.replace(pos, de.size(), para);
    }
    const std::vector<std::string> todas = linhas(texto);
    for (const FriBidiParType base : {FRIBIDI_PAR_LTR, FRIBIDI_PAR_RTL, FRIBIDI_PAR_ON}) {
        SCOPED_TRACE(nomeDaDirecao(base));
        size_t item = 0;
        for (const auto& l : todas) {
            const std::string vista = visual(l, base);
            if (item < itens.size() &&
                semEspacosNasPontas(vista).starts_with(std::to_string(item + 1) + ". ")) {
                EXPECT_TRUE(itemIntegro(vista, item + 1, host::CodigoConferencia(rs[item]))) << vista;
                ++item;
            }
        }
        EXPECT_EQ(item, itens.size()) << texto;
    }
}

}  // namespace
