// Registration: extension ids, the manifest bytes, paths, and the "instalar" and "desinstalar"
// commands of the built binary against a temporary home (the Linux stand-in of the registry).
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

#include "dialogos_processos.hpp"
#include "host/registrar.hpp"
#include "host/manifesto.hpp"

namespace {

namespace fs = std::filesystem;
using Lista = std::vector<std::string>;

const std::string kNovo = "abcdefghijklmnopabcdefghijklmnop";
const Lista kPadrao = {"kfbmhpjdcnoaeglibkpfhmdjoncaelgi", "ndgolaijfcpehkbmgdjanolkfcbeimph",
                       "ejpmcakhbfoldgniepkjabhcmfdgloni", "pchkdmabgfeljoinhcpdmkbafgljeoni"};

Lista mais(Lista l, const Lista& extra) {
    l.insert(l.end(), extra.begin(), extra.end());
    return l;
}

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
    for (const auto& c : casos) {
        EXPECT_EQ(host::idValido(c.id), c.valido) << c.id;
        EXPECT_EQ(std::regex_search(c.id, padrao), c.valido) << "pattern disagrees on " << c.id;
    }
}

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
    for (const auto& c : casos) {
        std::string nome;
        for (const auto& a : c.args) nome += a + " ";
        EXPECT_EQ(host::idsDaExtensao(c.args), c.esperado) << nome;
    }
    EXPECT_TRUE(host::contem({"instalar", "--silencioso"}, "--silencioso"));
    EXPECT_FALSE(host::contem({"--silencioso=1", "--SILENCIOSO"}, "--silencioso"));
}

const std::string kCabecalho =
    "{\n"
    "  \"allowed_origins\": [\n"
    "    \"chrome-extension://kfbmhpjdcnoaeglibkpfhmdjoncaelgi/\",\n"
    "    \"chrome-extension://ndgolaijfcpehkbmgdjanolkfcbeimph/\",\n"
    "    \"chrome-extension://ejpmcakhbfoldgniepkjabhcmfdgloni/\",\n"
    "    \"chrome-extension://pchkdmabgfeljoinhcpdmkbafgljeoni/\"";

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
    const std::string pathJson = "C:\\\\Program Files\\\\Quillar\\\\quillar-assinador.exe";
    EXPECT_EQ(host::textoManifesto(exe, host::idsDaExtensao({})), manifestoEsperado("", pathJson));
    EXPECT_EQ(host::textoManifesto(exe, host::idsDaExtensao({"--extensao", kNovo})),
              manifestoEsperado(",\n    \"chrome-extension://" + kNovo + "/\"", pathJson));
    // Duplicates and invalid ids are dropped, the first position kept.
    EXPECT_EQ(host::textoManifesto(
                  exe, {kPadrao[0], kPadrao[1], kPadrao[0], "x", kPadrao[2], kPadrao[3], kPadrao[1]}),
              manifestoEsperado("", pathJson));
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
        const std::string t = host::textoManifesto(c.caminho, {});
        EXPECT_NE(t.find("  \"path\": \"" + c.json + "\",\n"), std::string::npos) << t;
    }
}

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

// ---------------------------------------------------------------- files and the binary

std::string ler(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class PastaTemporaria : public ::testing::Test {
protected:
    void SetUp() override {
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

    const fs::path semPasta = raiz_ / "nao-existe" / "m.json";
    const auto e = host::escreverManifesto(semPasta, "/q", {});
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(qa::errorText(e), "abrir " + semPasta.string() + ": No such file or directory");
}

// The built binary, copied to a folder whose name has spaces and non-ASCII letters, run with a
// temporary HOME and no display (so the notices cannot show and the command does not wait).
class Binario : public PastaTemporaria {
protected:
    void SetUp() override {
        PastaTemporaria::SetUp();
        pasta_ = raiz_ / "pasta com espaço ção";
        casa_ = raiz_ / "casa";
        fs::create_directories(pasta_);
        fs::create_directories(casa_);
        exe_ = pasta_ / "quillar-assinador";
        fs::copy_file(QA_HOST_BINARY, exe_);
    }
    teste::Saida rodar(const Lista& args, const std::optional<std::string>& display = std::nullopt,
                       const fs::path& outraExe = {}) {
        Lista argv = {(outraExe.empty() ? exe_ : outraExe).string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return teste::rodar(
            argv, teste::ambienteCom(
                      {{"HOME", casa_.string()}, {"DISPLAY", display}, {"WAYLAND_DISPLAY", std::nullopt}}));
    }
    std::vector<fs::path> copias() const {
        return {casa_ / ".config/google-chrome/NativeMessagingHosts/br.com.quillarpdf.assinador.json",
                casa_ / ".config/chromium/NativeMessagingHosts/br.com.quillarpdf.assinador.json",
                casa_ / ".config/microsoft-edge/NativeMessagingHosts/br.com.quillarpdf.assinador.json"};
    }
    fs::path manifesto() const { return pasta_ / "br.com.quillarpdf.assinador.json"; }
    fs::path pasta_, casa_, exe_;
};

TEST_F(Binario, InstalarSilenciosoEDesinstalar) {
    auto r = rodar({"instalar", "--silencioso"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    const std::string esperado = host::textoManifesto(exe_.string(), host::idsDaExtensao({}));
    EXPECT_EQ(ler(manifesto()), esperado);
    EXPECT_NE(esperado.find("/pasta com espaço ção/quillar-assinador\""), std::string::npos);
    for (const auto& c : copias()) EXPECT_EQ(ler(c), esperado) << c;

    // Again, with an extra id: everything rewritten in full.
    r = rodar({"instalar", "--extensao", kNovo, "--silencioso"});
    EXPECT_EQ(r.status, 0);
    const std::string comNovo =
        host::textoManifesto(exe_.string(), host::idsDaExtensao({"--extensao", kNovo}));
    EXPECT_EQ(ler(manifesto()), comNovo);
    for (const auto& c : copias()) EXPECT_EQ(ler(c), comNovo) << c;

    // From another folder: a new manifest there, the browsers point to it, the old one stays.
    const fs::path outra = raiz_ / "outra";
    fs::create_directories(outra);
    fs::copy_file(exe_, outra / "quillar-assinador");
    EXPECT_EQ(rodar({"instalar", "--silencioso"}, std::nullopt, outra / "quillar-assinador").status, 0);
    const std::string daOutra =
        host::textoManifesto((outra / "quillar-assinador").string(), host::idsDaExtensao({}));
    EXPECT_EQ(ler(outra / "br.com.quillarpdf.assinador.json"), daOutra);
    for (const auto& c : copias()) EXPECT_EQ(ler(c), daOutra) << c;
    EXPECT_EQ(ler(manifesto()), comNovo);

    r = rodar({"desinstalar"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::exists(manifesto()));
    for (const auto& c : copias()) {
        EXPECT_FALSE(fs::exists(c)) << c;
        EXPECT_TRUE(fs::is_directory(c.parent_path())) << "the browser's folder stays: " << c;
    }
}

TEST_F(Binario, DesinstalarSemNadaInstalado) {
    const auto r = rodar({"desinstalar"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST_F(Binario, FalhasDaoStatusUm) {
    // The manifest cannot be written (a folder stands where the file goes): nothing registered.
    fs::create_directories(manifesto());
    auto r = rodar({"instalar", "--silencioso"});
    EXPECT_EQ(r.status, 1);
    for (const auto& c : copias()) EXPECT_FALSE(fs::exists(c)) << c;
    fs::remove(manifesto());

    // The browsers' folders cannot be made (HOME is a file): the manifest stays, status 1.
    casa_ = raiz_ / "arquivo";
    std::ofstream(casa_) << "x";
    r = rodar({"instalar", "--silencioso"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(fs::is_regular_file(manifesto()));
}

TEST(Instalar, FalhaDoRegistroTemPrefixo) {
    // In this process: the manifest goes beside the test binary and is removed again at the end.
    char modelo[] = "/tmp/qa-casa.XXXXXX";
    const int fd = mkstemp(modelo);
    ASSERT_GE(fd, 0);
    close(fd);
    const char* casa = std::getenv("HOME");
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

// With a display, the notices appear: after a success without "--silencioso", and after a failure
// even with it. The command ends when the notice is closed.
TEST_F(Binario, AvisosNaTela) {
    if (!teste::noPath("zenity")) GTEST_SKIP() << "zenity is not installed";
    teste::TelaVirtual tela;
    if (!tela.pronta()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    const std::string display = std::getenv("DISPLAY");

    {
        teste::Pessoa pessoa("Quillar Assinador", "Return");
        EXPECT_EQ(rodar({"instalar"}, display).status, 0);
        pessoa.esperar();
        EXPECT_TRUE(pessoa.viu) << "no success notice";
    }
    // Silent and successful: nothing appears (a notice would hold the command until it is killed).
    EXPECT_EQ(rodar({"instalar", "--silencioso"}, display).status, 0);
    fs::remove(manifesto());
    fs::create_directories(manifesto());
    {
        teste::Pessoa pessoa("Quillar Assinador", "Return");
        EXPECT_EQ(rodar({"instalar", "--silencioso"}, display).status, 1);
        pessoa.esperar();
        EXPECT_TRUE(pessoa.viu) << "no failure notice";
    }
}

}  // namespace
