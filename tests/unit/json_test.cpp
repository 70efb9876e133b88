/*
 * Exercises the JSON module: values built with json::Valor factories and chained com or mais calls
 * are written by escrever or escreverIndentado, and ler reads text back into an optional Valor.
 * The cases pin escaping and UTF-8 repair on output, member order, what the reader accepts, how
 * escapes and bad bytes decode, and the nesting bound. decodificar, which binds object members to
 * fields, is tested through a small record, and the shared JSONTestSuite corpus runs last.
 */
#include "json/json.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using json::Valor;

namespace {

// Reads in binary so CR and invalid bytes reach the parser as stored; a file that cannot be opened
// yields an empty text.
std::string lerArquivo(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(JsonEscrita, TextosSeguemAsConvencoes) {
    struct Caso {
        std::string entrada, esperado;
    };
    const Caso casos[] = {
        {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
        {"aspas \" e \\ barra", R"("aspas \" e \\ barra")"},
        {"linha\nnova\ttab\x01", R"("linha\nnova\ttab\u0001")"},
        {"\xE2\x80\xA8 e \xE2\x80\xA9", R"("\u2028 e \u2029")"},
        {"byte \xFF solto", "\"byte \xEF\xBF\xBD solto\""},
        {"corte \xC3", "\"corte \xEF\xBF\xBD\""},
        {"acentuação ✓ 😀", "\"acentuação ✓ 😀\""},
        {"\xED\xA0\x80",
         "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // an encoded surrogate is three bad bytes
    };
    for (const auto& c : casos) EXPECT_EQ(json::escrever(Valor::deTexto(c.entrada)), c.esperado) << c.entrada;
}

TEST(JsonEscrita, RegistroMantemOrdemObjetoGeralOrdenaPorBytes) {
    Valor geral = Valor::objeto();
    geral.com("versao", Valor::deTexto("1"))
        .com("Zeta", Valor::deInteiro(-3))
        .com("nova", Valor::deBooleano(false));
    geral.com("é", Valor::nulo());
    // A general object is written sorted by key bytes, not by insertion: 'Zeta' precedes 'nova'
    // because upper-case ASCII sorts first, and 'é' comes last because its first byte is above
    // 0x7F.
    EXPECT_EQ(json::escrever(geral), R"({"Zeta":-3,"nova":false,"versao":"1","é":null})");

    Valor reg = Valor::novoRegistro();
    reg.com("ok", Valor::deBooleano(true)).com("dados", Valor::lista()).com("a", Valor::objeto());
    // A record from novoRegistro keeps insertion order, so 'ok' stays ahead of 'dados' and 'a'.
    EXPECT_EQ(json::escrever(reg), R"({"ok":true,"dados":[],"a":{}})");
}

TEST(JsonEscrita, Indentado) {
    Valor v = Valor::objeto();
    v.com("b", Valor::lista().mais(Valor::deTexto("x")).mais(Valor::deTexto("y")));
    v.com("a", Valor::deTexto("c:\\dir"));
    v.com("c", Valor::lista());
    // Two spaces per level, keys sorted as in compact output, and an empty list kept as [] on one
    // line.
    EXPECT_EQ(json::escreverIndentado(v),
              "{\n  \"a\": \"c:\\\\dir\",\n  \"b\": [\n    \"x\",\n    \"y\"\n  ],\n  \"c\": []\n}");
}

TEST(JsonLeitura, AceitaERecusa) {
    struct Caso {
        std::string texto;
        bool valido;
    };
    const Caso casos[] = {
        {" {\"a\" : [1, -2.5e+3, true, false, null, \"x\"]} ", true},
        {"null", true},
        {"{} {}", false},  // two values
        {"{\"a\":1,}", false},
        {"[1 2]", false},
        {"01", false},
        {"\"\x01\"", false},  // raw control character
        {"\"\xFF\"", true},   // invalid UTF-8 is read as U+FFFD
        {"", false},
        {"   ", false},
    };
    for (const auto& c : casos) EXPECT_EQ(json::ler(c.texto).has_value(), c.valido) << c.texto;
}

TEST(JsonLeitura, EscapesEUtf8Invalido) {
    // A surrogate pair joins into one code point; a lone high surrogate becomes U+FFFD and the
    // character after it, literal or escaped, is kept; \/ reads as /.
    const auto v = json::ler(R"(["\u00e9\ud83d\ude00", "\ud800x", "\ud800\u0041", "a\/b"])");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->itens[0].texto, "é😀");
    EXPECT_EQ(v->itens[1].texto, "\xEF\xBF\xBDx");
    EXPECT_EQ(v->itens[2].texto,
              "\xEF\xBF\xBD"
              "A");
    EXPECT_EQ(v->itens[3].texto, "a/b");
    const auto w = json::ler("\"a\xFF\xC3\"");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->texto, "a\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(JsonLeitura, AninhamentoProfundoFalhaSemEstourarAPilha) {
    // 100000 open brackets are far past kProfundidadeMaxima and must be refused before nesting
    // grows that deep.
    const std::string fundo(100000, '[');
    EXPECT_FALSE(json::ler(fundo));
    // At the bound, a well-formed document still reads and is released without recursion.
    const std::string limite =
        std::string(json::kProfundidadeMaxima, '[') + std::string(json::kProfundidadeMaxima, ']');
    EXPECT_TRUE(json::ler(limite));
    const std::string alem = "[" + limite + "]";
    // One level beyond the bound is refused, so the bound itself is the deepest nesting accepted.
    EXPECT_FALSE(json::ler(alem));
}

struct Registro {
    std::string acao, origem, dados;
    int64_t tamanho = 0;
};

bool decodificarRegistro(std::string_view t, Registro& r) {
    // Binds member names to fields. bruto receives the source text t and, per the checks below,
    // stores the value's original text with its spacing, and 'null' for null, where a text binding
    // ignores null; the trailing true is given only on that entry.
    return json::decodificar(t, {{"acao", json::texto(r.acao)},
                                 {"origem", json::texto(r.origem)},
                                 {"dados", json::bruto(r.dados, t), true},
                                 {"tamanho", json::inteiro(r.tamanho)}});
}

TEST(JsonRegistro, RegrasDeDecodificacao) {
    Registro r;
    // Case-insensitive names, unknown members ignored, the last occurrence wins, null ignored.
    ASSERT_TRUE(decodificarRegistro(R"({"ACAO":"ping","extra":1,"origem":"a","origem":"b","acao":null})", r));
    EXPECT_EQ(r.acao, "ping");
    EXPECT_EQ(r.origem, "b");

    // Raw JSON verbatim, whatever its type.
    r = {};
    ASSERT_TRUE(decodificarRegistro(R"({"dados": {"x" : [1, 2]} })", r));
    EXPECT_EQ(r.dados, R"({"x" : [1, 2]})");
    r = {};
    ASSERT_TRUE(decodificarRegistro(R"({"dados":null})", r));
    EXPECT_EQ(r.dados, "null");

    // The exact name wins over a folded one; a folded one matches (ſ folds to s, K to k).
    EXPECT_TRUE(
        json::nomeCasa("\xC5\xBF"
                       "ha256",
                       "sha256"));
    EXPECT_TRUE(
        json::nomeCasa("\xE2\x84\xAA"
                       "ey",
                       "key"));
    // Folding equates neither '-' with '_' nor a name with one that has a trailing space.
    EXPECT_FALSE(json::nomeCasa("hash-b64", "hash_b64"));
    EXPECT_FALSE(json::nomeCasa("acao ", "acao"));

    // Each is refused: a wrong member type, a fraction, a quoted number, an exponent even when the
    // value is whole, a number past 64 bits, a non-object document, or text after the object.
    for (const char* t : {R"({"acao":1})", R"({"tamanho":1.5})", R"({"tamanho":"3"})", R"({"tamanho":1e3})",
                          R"({"tamanho":99999999999999999999})", R"([])", R"("x")", R"({"acao":"a"} x)"}) {
        Registro s;
        EXPECT_FALSE(decodificarRegistro(t, s)) << t;
    }
    Registro vazio;
    EXPECT_TRUE(decodificarRegistro("null", vazio));
    EXPECT_TRUE(vazio.acao.empty());
}

// The JSONTestSuite parsing cases: y_ accepted, n_ rejected, nothing crashes (i_ may go either way).
TEST(JsonTestSuite, CasosDeLeitura) {
    const std::filesystem::path dir =
        std::filesystem::path(QA_TEST_DATA) / "jsontestsuite/test_parsing";
    ASSERT_TRUE(std::filesystem::exists(dir)) << dir;
    int vistos = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string nome = e.path().filename().string();
        const std::string texto = lerArquivo(e.path());
        const bool aceito = json::ler(texto).has_value();
        ++vistos;
        if (nome.starts_with("y_")) {
            EXPECT_TRUE(aceito) << nome;
        } else if (nome.starts_with("n_")) {
            EXPECT_FALSE(aceito) << nome;
        }
    }
    // The minimum count keeps a nearly empty folder from passing; i_ files are parsed but their
    // result is not checked.
    EXPECT_GT(vistos, 300);
}

}  // namespace
