// The "instalar" and "desinstalar" commands of the built binary against a temporary home (the
// Linux registration writes the browsers' manifest folders there), and their notices on a display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/manifesto.hpp"
#include "support/dialogos_processos.hpp"

namespace {

namespace fs = std::filesystem;
using Lista = std::vector<std::string>;

const std::string kNovo = "abcdefghijklmnopabcdefghijklmnop";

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
    fs::path manifestoFirefox() const { return pasta_ / "br.com.quillarpdf.assinador.firefox.json"; }
    fs::path copiaFirefox() const {
        return casa_ / ".mozilla/native-messaging-hosts/br.com.quillarpdf.assinador.json";
    }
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
    const std::string firefox = host::textoManifestoFirefox(exe_.string(), {"assinador@quillarpdf.com.br"});
    EXPECT_EQ(ler(manifestoFirefox()), firefox);
    EXPECT_EQ(ler(copiaFirefox()), firefox);

    // Again, with extra ids: everything rewritten in full.
    r = rodar({"instalar", "--extensao", kNovo, "--extensao-firefox", "outro@exemplo.org", "--silencioso"});
    EXPECT_EQ(r.status, 0);
    const std::string comNovo =
        host::textoManifesto(exe_.string(), host::idsDaExtensao({"--extensao", kNovo}));
    EXPECT_EQ(ler(manifesto()), comNovo);
    for (const auto& c : copias()) EXPECT_EQ(ler(c), comNovo) << c;
    const std::string firefoxComNovo =
        host::textoManifestoFirefox(exe_.string(), {"assinador@quillarpdf.com.br", "outro@exemplo.org"});
    EXPECT_EQ(ler(manifestoFirefox()), firefoxComNovo);
    EXPECT_EQ(ler(copiaFirefox()), firefoxComNovo);

    // From another folder: a new manifest there, the browsers point to it, the old one stays.
    const fs::path outra = raiz_ / "outra";
    fs::create_directories(outra);
    fs::copy_file(exe_, outra / "quillar-assinador");
    EXPECT_EQ(rodar({"instalar", "--silencioso"}, std::nullopt, outra / "quillar-assinador").status, 0);
    const std::string daOutra =
        host::textoManifesto((outra / "quillar-assinador").string(), host::idsDaExtensao({}));
    EXPECT_EQ(ler(outra / "br.com.quillarpdf.assinador.json"), daOutra);
    for (const auto& c : copias()) EXPECT_EQ(ler(c), daOutra) << c;
    EXPECT_EQ(ler(copiaFirefox()), host::textoManifestoFirefox((outra / "quillar-assinador").string(),
                                                               {"assinador@quillarpdf.com.br"}));
    EXPECT_EQ(ler(manifesto()), comNovo);

    r = rodar({"desinstalar"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::exists(manifesto()));
    EXPECT_FALSE(fs::exists(manifestoFirefox()));
    for (const auto& c : copias()) {
        EXPECT_FALSE(fs::exists(c)) << c;
        EXPECT_TRUE(fs::is_directory(c.parent_path())) << "the browser's folder stays: " << c;
    }
    EXPECT_FALSE(fs::exists(copiaFirefox()));
    EXPECT_TRUE(fs::is_directory(copiaFirefox().parent_path()));
}

TEST_F(Binario, DesinstalarSemNadaInstalado) {
    const auto r = rodar({"desinstalar"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

// Every failure gives status 1 and, with no display for the notice, its text on standard error
// (one line, the notice's words) and nothing on standard output.
TEST_F(Binario, FalhasDaoStatusUm) {
    const std::string kFalhou = "Não foi possível instalar o Quillar Assinador: ";
    const auto falhou = [&](const teste::Saida& r, const std::string& erro, const std::string& caso) {
        EXPECT_EQ(r.status, 1) << caso;
        EXPECT_EQ(r.out, "") << caso;
        EXPECT_EQ(r.err, kFalhou + erro + "\n") << caso;
    };
    // A manifest cannot be written (a folder stands where the file goes), or a Firefox add-on id is
    // invalid: nothing registered.
    const auto nadaRegistrado = [&](const char* caso) {
        for (const auto& c : copias()) EXPECT_FALSE(fs::exists(c)) << caso << ": " << c;
        EXPECT_FALSE(fs::exists(copiaFirefox())) << caso;
    };
    for (const fs::path& p : {manifesto(), manifestoFirefox()}) {
        fs::create_directories(p);
        falhou(rodar({"instalar", "--silencioso"}), "abrir " + p.string() + ": Is a directory", p);
        nadaRegistrado(p.c_str());
        fs::remove(p);
    }
    fs::remove(manifesto());
    falhou(
        rodar({"instalar", "--extensao-firefox", "sem-arroba", "--silencioso"}),
        "A identificação de extensão do Firefox \"sem-arroba\" não é válida: use a forma nome@dominio (como "
        "assinador@exemplo.com.br) ou um GUID entre chaves (como {01234567-89ab-cdef-0123-456789abcdef}).",
        "invalid add-on id");
    nadaRegistrado("invalid add-on id");
    EXPECT_FALSE(fs::exists(manifesto()));
    EXPECT_FALSE(fs::exists(manifestoFirefox()));

    // The browsers' folders cannot be made (HOME is a file): the manifest stays, status 1.
    casa_ = raiz_ / "arquivo";
    std::ofstream(casa_) << "x";
    falhou(rodar({"instalar", "--silencioso"}),
           "registro do Windows: criar a pasta " + casa_.string() + "/.config: Not a directory",
           "HOME a file");
    EXPECT_TRUE(fs::is_regular_file(manifesto()));
}

// A registration that cannot be removed (a folder stands where the browser's copy was): every other
// removal still happens, status 1, and standard error names what stayed.
TEST_F(Binario, DesinstalarQueFalhaDaStatusUm) {
    ASSERT_EQ(rodar({"instalar", "--silencioso"}).status, 0);
    const fs::path preso = copias()[1];
    fs::remove(preso);
    fs::create_directories(preso / "dentro");
    const auto r = rodar({"desinstalar"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Não foi possível desinstalar o Quillar Assinador: apagar " + preso.string() +
                         ": Is a directory\n");
    EXPECT_TRUE(fs::is_directory(preso));
    for (const auto& c : {copias()[0], copias()[2], copiaFirefox(), manifesto(), manifestoFirefox()})
        EXPECT_FALSE(fs::exists(c)) << c;

    // Once it is gone, desinstalar succeeds again.
    fs::remove_all(preso);
    const auto depois = rodar({"desinstalar"});
    EXPECT_EQ(depois.status, 0);
    EXPECT_EQ(depois.err, "");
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
