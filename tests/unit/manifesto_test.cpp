// Registration: extension ids, the manifest bytes, paths and the manifest file. The "instalar" and
// "desinstalar" commands of the built binary: tests/integration/manifesto_binario_test.cpp.
#include <unistd.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
// GCC 12 under the sanitizers warns about its own regex internals (a false positive).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <sstream>
#include <string>
#include <vector>

#include "base/caminhos.hpp"
#include "host/manifesto.hpp"
#include "host/registrar.hpp"
#include "host/registro.hpp"

namespace {

namespace fs = std::filesystem;
using Lista = std::vector<std::string>;

// kNovo is a 32-letter id of letters a to p that is not among kPadrao, so appending it shows up in
// every expected list.
const std::string kNovo = "abcdefghijklmnopabcdefghijklmnop";
// These are the four ids idsDaExtensao returns with no arguments, in this order; kCabecalho lists
// the same four as allowed origins, so the two must change together.
const Lista kPadrao = {"kfbmhpjdcnoaeglibkpfhmdjoncaelgi", "ndgolaijfcpehkbmgdjanolkfcbeimph",
                       "ejpmcakhbfoldgniepkjabhcmfdgloni", "pchkdmabgfeljoinhcpdmkbafgljeoni"};

// l is taken by value, so the caller's list is untouched; the result is l followed by extra in
// order, e.g. mais(kPadrao, {kNovo}) has five entries with kNovo last.
Lista mais(Lista l, const Lista& extra) {
    l.insert(l.end(), extra.begin(), extra.end());
    return l;
}

// Checks idValido against the regex ^[a-p]{32}$ case by case, so the two must agree: exactly 32
// bytes, each one of the sixteen letters a to p. The edge cases are a leading or trailing line
// feed, a two-byte letter that keeps the byte count at 32, an embedded NUL built with an explicit
// length of 32 so the string is not cut short at it, and the empty string.
TEST(IdDaExtensao, MesmoConjuntoQueOPadrao) {
    const std::regex padrao("^[a-p]{32}$");
    struct Caso {
        std::string id;
        bool valido;
    } casos[] = {
        {kNovo, true},
        {std::string(32, 'a'), true},
        {std::string(32, 'p'), true},
        {"Abcdefghijklmnopabcdefghijklmnop", false},  // upper case
        {"abcdefghijklmnopabcdefghijklmnoq", false},  // a letter after p
        {std::string(31, 'a'), false},
        {std::string(33, 'a'), false},
        {kNovo + "\n", false},  // a trailing line feed
        {"\n" + kNovo, false},
        {" " + kNovo, false},
        {kNovo.substr(0, 31) + "0", false},
        {std::string(16, 'a') + "\xc3\xa1" + std::string(14, 'a'),
         false},  // 32 bytes, one of them not a letter
        {std::string("abcdefghijklmnop\0bcdefghijklmno", 32), false},
        {"", false},
    };
    // Both the function and the regex must give the expected answer; the second message tells
    // which of the two disagreed.
    for (const auto& c : casos) {
        EXPECT_EQ(host::idValido(c.id), c.valido) << c.id;
        EXPECT_EQ(std::regex_search(c.id, padrao), c.valido) << "pattern disagrees on " << c.id;
    }
}

// The defaults always come first. "--extensao" adds the very next argument only when it is a valid
// id, and the flag is matched exactly: no "=" form and no upper case. A "--extensao" followed by
// another "--extensao" takes nothing, and the second one takes the id. A repeat of a default, or
// the same id twice, is still returned here and left for the manifest to drop.
TEST(IdDaExtensao, IdsDosArgumentos) {
    struct Caso {
        Lista args, esperado;
    } casos[] = {
        {{}, kPadrao},
        {{"--silencioso"}, kPadrao},
        {{"--extensao", kNovo}, mais(kPadrao, {kNovo})},
        {{"--extensao", kNovo, "--silencioso"}, mais(kPadrao, {kNovo})},
        {{"--extensao"}, kPadrao},                                      // last word: nothing follows
        {{"--extensao", "--extensao", kNovo}, mais(kPadrao, {kNovo})},  // once
        {{"--extensao=" + kNovo}, kPadrao},
        {{"--EXTENSAO", kNovo}, kPadrao},
        {{"--extensao", "Abcdefghijklmnopabcdefghijklmnop"}, kPadrao},
        {{"--extensao", "abcdefghijklmnopabcdefghijklmnoq"}, kPadrao},
        {{"--extensao", std::string(31, 'a')}, kPadrao},
        {{"--extensao", std::string(33, 'a')}, kPadrao},
        {{"--extensao", kPadrao[0]}, mais(kPadrao, {kPadrao[0]})},  // the manifest drops the duplicate
        {{"--extensao", kNovo, "--extensao", kNovo}, mais(kPadrao, {kNovo, kNovo})},
        {{kNovo, "--extensao"}, kPadrao},
    };
    // The case name is the arguments joined with spaces, so a failure shows which command line
    // produced it.
    for (const auto& c : casos) {
        std::string nome;
        for (const auto& a : c.args) nome += a + " ";
        EXPECT_EQ(host::idsDaExtensao(c.args), c.esperado) << nome;
    }
    // contem matches whole arguments exactly: neither a "=value" suffix nor upper case counts.
    EXPECT_TRUE(host::contem({"instalar", "--silencioso"}, "--silencioso"));
    EXPECT_FALSE(host::contem({"--silencioso=1", "--SILENCIOSO"}, "--silencioso"));
}

// Two forms are accepted. The first is name@domain, where the name may be empty. The second is a
// GUID of 8-4-4-4-12 hexadecimal digits in braces, in either case. A missing domain, two "@", a
// space, a trailing line feed, a non-ASCII letter, a GUID without braces, a non-hex digit, moved
// dashes or one digit too few are all rejected.
TEST(IdDoFirefox, FormasAceitas) {
    struct Caso {
        std::string id;
        bool valido;
    } casos[] = {
        {"assinador@quillarpdf.com.br", true},
        {"Meu_Add-on.2@Exemplo-1.org", true},
        {"@exemplo.org", true},  // Firefox's own pattern allows an empty name before the "@"
        {"{01234567-89ab-cdef-0123-456789abcdef}", true},
        {"{01234567-89AB-CDEF-0123-456789ABCDEF}", true},
        {"assinador@", false},
        {"assinador", false},
        {"a@b@c", false},
        {"assinador@quillar pdf.com.br", false},
        {"assinador@quillarpdf.com.br\n", false},
        {"assinadór@quillarpdf.com.br", false},
        {"01234567-89ab-cdef-0123-456789abcdef", false},    // no braces
        {"{01234567-89ab-cdef-0123-456789abcdeg}", false},  // not hexadecimal
        {"{0123456789ab-cdef-0123-456789abcdef-}", false},  // dashes misplaced
        {"{01234567-89ab-cdef-0123-456789abcde}", false},
        {"--silencioso", false},
        {"", false},
    };
    for (const auto& c : casos) EXPECT_EQ(host::idFirefoxValido(c.id), c.valido) << c.id;
}

// The default id comes first, and each "--extensao-firefox" appends its next argument, keeping
// order and repeats; "--extensao" is ignored. Unlike idsDaExtensao, an invalid next argument, even
// a flag, fails the whole call instead of being skipped. The flag as the last word fails with its
// own message, and both messages end with the same text of accepted forms.
TEST(IdDoFirefox, IdsDosArgumentos) {
    const std::string padrao = "assinador@quillarpdf.com.br", novo = "{01234567-89ab-cdef-0123-456789abcdef}";
    const std::string formas =
        "use a forma nome@dominio (como assinador@exemplo.com.br) ou um GUID entre chaves (como "
        "{01234567-89ab-cdef-0123-456789abcdef}).";
    struct Caso {
        Lista args, ids;
        std::string erro;
    } casos[] = {
        {{}, {padrao}, ""},
        {{"--silencioso", "--extensao", kNovo}, {padrao}, ""},
        {{"--extensao-firefox", novo, "--silencioso"}, {padrao, novo}, ""},
        {{"--extensao-firefox", "b@x", "--extensao-firefox", "a@x"}, {padrao, "b@x", "a@x"}, ""},
        {{"--extensao-firefox", padrao}, {padrao, padrao}, ""},  // the manifest drops the duplicate
        {{"--extensao-firefox", kNovo},
         {},
         "A identificação de extensão do Firefox \"" + kNovo + "\" não é válida: " + formas},
        {{"--extensao-firefox", "a@x", "--extensao-firefox", "--silencioso"},
         {},
         "A identificação de extensão do Firefox \"--silencioso\" não é válida: " + formas},
        {{"--silencioso", "--extensao-firefox"},
         {},
         "Falta a identificação da extensão do Firefox depois de --extensao-firefox: " + formas},
    };
    for (const auto& c : casos) {
        std::string nome;
        for (const auto& a : c.args) nome += a + " ";
        const auto r = host::idsFirefox(c.args);
        if (c.erro.empty()) {
            // gtest evaluates the streamed message only when the assertion fails, so r.error() is
            // read only when r holds an error.
            ASSERT_TRUE(r.has_value()) << nome << qa::errorText(r.error());
            EXPECT_EQ(*r, c.ids) << nome;
        } else {
            // Asserting first keeps r.error() from being read on a result that holds a value, and
            // keeps the text comparison from running then.
            ASSERT_FALSE(r.has_value()) << nome;
            EXPECT_EQ(qa::errorText(r.error()), c.erro) << nome;
        }
    }
}

// This is the manifest's exact opening up to the last default origin, with no comma or line feed
// after it, so manifestoEsperado can put more origins (each starting with ",\n") or the end of the
// list right after it.
const std::string kCabecalho =
    "{\n"
    "  \"allowed_origins\": [\n"
    "    \"chrome-extension://kfbmhpjdcnoaeglibkpfhmdjoncaelgi/\",\n"
    "    \"chrome-extension://ndgolaijfcpehkbmgdjanolkfcbeimph/\",\n"
    "    \"chrome-extension://ejpmcakhbfoldgniepkjabhcmfdgloni/\",\n"
    "    \"chrome-extension://pchkdmabgfeljoinhcpdmkbafgljeoni/\"";

// Builds the whole expected manifest: keys in alphabetical order, two-space indentation and no
// trailing line feed. extra goes after the defaults, and pathJson must already be JSON-escaped.
std::string manifestoEsperado(const std::string& extra, const std::string& pathJson) {
    return kCabecalho + extra +
           "\n"
           "  ],\n"
           "  \"description\": \"Quillar Assinador - certificados deste computador para o Quillar PDF\",\n"
           "  \"name\": \"br.com.quillarpdf.assinador\",\n"
           "  \"path\": \"" +
           pathJson +
           "\",\n"
           "  \"type\": \"stdio\"\n"
           "}";
}

TEST(Manifesto, BytesExatos) {
    const std::string exe = "C:\\Program Files\\Quillar\\quillar-assinador.exe";
    // The same path as exe with each backslash doubled, as a JSON string needs.
    const std::string pathJson = "C:\\\\Program Files\\\\Quillar\\\\quillar-assinador.exe";
    EXPECT_EQ(host::textoManifesto(exe, host::idsDaExtensao({})), manifestoEsperado("", pathJson));
    EXPECT_EQ(host::textoManifesto(exe, host::idsDaExtensao({"--extensao", kNovo})),
              manifestoEsperado(",\n    \"chrome-extension://" + kNovo + "/\"", pathJson));
    // Duplicates and invalid ids are dropped, the first position kept.
    EXPECT_EQ(host::textoManifesto(
                  exe, {kPadrao[0], kPadrao[1], kPadrao[0], "x", kPadrao[2], kPadrao[3], kPadrao[1]}),
              manifestoEsperado("", pathJson));
}

// Repeats of either id and the invalid "inválido" are dropped, leaving two entries in first-seen
// order under allowed_extensions. A path with nothing to escape is written unchanged.
TEST(Manifesto, BytesExatosDoFirefox) {
    const std::string exe = "/opt/quillar/quillar-assinador";
    const std::string esperado =
        "{\n"
        "  \"allowed_extensions\": [\n"
        "    \"assinador@quillarpdf.com.br\",\n"
        "    \"{01234567-89ab-cdef-0123-456789abcdef}\"\n"
        "  ],\n"
        "  \"description\": \"Quillar Assinador - certificados deste computador para o Quillar PDF\",\n"
        "  \"name\": \"br.com.quillarpdf.assinador\",\n"
        "  \"path\": \"/opt/quillar/quillar-assinador\",\n"
        "  \"type\": \"stdio\"\n"
        "}";
    EXPECT_EQ(host::textoManifestoFirefox(
                  exe, {"assinador@quillarpdf.com.br", "{01234567-89ab-cdef-0123-456789abcdef}",
                        "assinador@quillarpdf.com.br", "inválido", "{01234567-89ab-cdef-0123-456789abcdef}"}),
              esperado);
}

TEST(Manifesto, CaminhoComoTextoJson) {
    struct Caso {
        std::string caminho, json;
    } casos[] = {
        {"C:\\Usuários\\joão\\AppData\\Local\\Quillar\\q.exe",
         "C:\\\\Usuários\\\\joão\\\\AppData\\\\Local\\\\Quillar\\\\q.exe"},
        {"/opt/a \"b\"/c", "/opt/a \\\"b\\\"/c"},
        {"/x/<a>&b", "/x/\\u003ca\\u003e\\u0026b"},
        {"/x/\xe2\x80\xa8\xe2\x80\xa9", "/x/\\u2028\\u2029"},
        {"/x/\xff", "/x/\xef\xbf\xbd"},
    };
    for (const auto& c : casos) {
        // An empty id list is enough here; only the path member is searched for, with its
        // indentation and trailing comma.
        const std::string t = host::textoManifesto(c.caminho, {});
        EXPECT_NE(t.find("  \"path\": \"" + c.json + "\",\n"), std::string::npos) << t;
    }
}

// With true, both separators are read, "." and ".." are resolved, and repeated separators
// collapse, all written as backslashes. ".." cannot climb above a drive, a UNC share or the root,
// but a relative path keeps it ("a/../../b" gives "..\\b"), and empty input gives ".". With false,
// only "/" is a separator, so backslash paths come back unchanged. A trailing separator is dropped
// in both modes.
TEST(Caminhos, Limpar) {
    struct Caso {
        const char *entrada, *windows, *linux;
    } casos[] = {
        {"C:\\a\\b\\x.exe", "C:\\a\\b\\x.exe", "C:\\a\\b\\x.exe"},
        {"C:\\a\\.\\b\\..\\c\\\\x.exe", "C:\\a\\c\\x.exe", "C:\\a\\.\\b\\..\\c\\\\x.exe"},
        {"C:/a//b/../x.exe", "C:\\a\\x.exe", "C:/a/x.exe"},
        {"C:\\..\\x", "C:\\x", "C:\\..\\x"},
        {"\\\\srv\\share\\a\\..\\x", "\\\\srv\\share\\x", "\\\\srv\\share\\a\\..\\x"},
        {"\\\\?\\C:\\a\\.\\x", "\\\\?\\C:\\a\\x", "\\\\?\\C:\\a\\.\\x"},
        {"/a/./b/../../c//d/", "\\c\\d", "/c/d"},
        {"/a/./b/../c//d/", "\\a\\c\\d", "/a/c/d"},
        {"/..", "\\", "/"},
        {"a/../../b", "..\\b", "../b"},
        {"", ".", "."},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(host::limparCaminho(c.entrada, true), c.windows) << c.entrada;
        EXPECT_EQ(host::limparCaminho(c.entrada, false), c.linux) << c.entrada;
    }
}

// pastaDe drops the last component but keeps a root whole: "C:\\", a UNC share with its trailing
// backslash, or "/". A name with no separator gives ".". juntarCaminho adds a separator only when
// the folder does not already end in one.
TEST(Caminhos, PastaEJuncao) {
    EXPECT_EQ(host::pastaDe("C:\\a\\b\\x.exe", true), "C:\\a\\b");
    EXPECT_EQ(host::pastaDe("C:\\x.exe", true), "C:\\");
    EXPECT_EQ(host::pastaDe("\\\\srv\\share\\x.exe", true), "\\\\srv\\share\\");
    EXPECT_EQ(host::pastaDe("/a b/ção/x", false), "/a b/ção");
    EXPECT_EQ(host::pastaDe("/x", false), "/");
    EXPECT_EQ(host::pastaDe("x", false), ".");
    EXPECT_EQ(host::juntarCaminho("C:\\a", "m.json", true), "C:\\a\\m.json");
    EXPECT_EQ(host::juntarCaminho("C:\\", "m.json", true), "C:\\m.json");
    EXPECT_EQ(host::juntarCaminho("/a", "m.json", false), "/a/m.json");
    EXPECT_EQ(host::juntarCaminho("/", "m.json", false), "/m.json");
}

// ---------------------------------------------------------------- files

std::string ler(const fs::path& p) {
    // Binary mode, so the comparison sees the file's bytes with no newline translation.
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Each test gets a fresh folder from mkdtemp. TearDown uses the error_code overload, so a failed
// removal does not throw.
class PastaTemporaria : public ::testing::Test {
protected:
    void SetUp() override {
        // The array must be writable: mkdtemp replaces the X's in place, so modelo holds the real
        // folder name after the call.
        char modelo[] = "/tmp/qa-manifesto.XXXXXX";
        ASSERT_NE(mkdtemp(modelo), nullptr);
        raiz_ = modelo;
    }
    void TearDown() override {
        std::error_code e;
        fs::remove_all(raiz_, e);
    }
    fs::path raiz_;
};

// The first write, with a 300-byte path, makes a long file; the second must truncate it, so the
// file ends up as exactly the "/q" manifest with no leftover tail. umask is fixed at 022 around
// the writes and restored after, so the expected 0644 does not depend on the umask the test
// started with.
TEST_F(PastaTemporaria, EscreverManifestoCriaOuTrunca) {
    const fs::path m = raiz_ / "m.json";
    const mode_t antes = umask(022);
    ASSERT_EQ(host::escreverManifesto(m, std::string(300, 'x'), host::idsDaExtensao({})), nullptr);
    ASSERT_EQ(host::escreverManifesto(m, "/q", host::idsDaExtensao({})), nullptr);
    umask(antes);
    EXPECT_EQ(ler(m), host::textoManifesto("/q", host::idsDaExtensao({})));
    struct stat st {};
    ASSERT_EQ(stat(m.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // A missing parent folder is not created. The write fails, and the error text is "abrir", then
    // the path, then the system's message.
    const fs::path semPasta = raiz_ / "nao-existe" / "m.json";
    const auto e = host::escreverManifesto(semPasta, "/q", {});
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(qa::errorText(e), "abrir " + semPasta.string() + ": No such file or directory");
}

// HOME points at a regular file, so creating HOME/.config fails with "Not a directory", and the
// error must carry that prefix. desinstalar must still report no error under the same HOME. HOME
// is restored, or unset if it was absent, before any assertion, because a failing ASSERT returns
// early and would leave it changed for later tests.
TEST(Instalar, FalhaDoRegistroTemPrefixo) {
    // In this process: the manifest goes beside the test binary and is removed again at the end.
    char modelo[] = "/tmp/qa-casa.XXXXXX";
    // mkstemp creates the file and returns an open descriptor; only the name is needed, so it is
    // closed at once.
    const int fd = mkstemp(modelo);
    ASSERT_GE(fd, 0);
    close(fd);
    const char* casa = std::getenv("HOME");
    // The value is copied because setenv may invalidate the pointer getenv returned.
    const std::string casaAntes = casa ? casa : "";
    setenv("HOME", modelo, 1);
    const auto e = host::instalar({"--silencioso"});
    const auto desfeito = host::desinstalar();  // while HOME still leads nowhere
    if (casa) {
        setenv("HOME", casaAntes.c_str(), 1);
    } else {
        unsetenv("HOME");
    }
    unlink(modelo);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(qa::errorText(e),
              "registro do Windows: criar a pasta " + std::string(modelo) + "/.config: Not a directory");
    EXPECT_EQ(desfeito, nullptr);
}

}  // namespace
