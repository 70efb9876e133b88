// The update's installer started for real on Linux: a detached process in a session of its own,
// started from the descriptor its checked bytes were read through.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "host/https.hpp"
#include "host/iniciar_instalador.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

qa::Bytes bytes(const std::string& s) { return qa::Bytes(s.begin(), s.end()); }

std::string lerArquivo(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The text after `chave` up to the next space or line feed.
std::string valor(const std::string& texto, const std::string& chave) {
    const size_t p = texto.find(chave);
    if (p == std::string::npos) return {};
    const size_t inicio = p + chave.size();
    return texto.substr(inicio, texto.find_first_of(" \n", inicio) - inicio);
}

// Every test gets its own temporary folder, which is also the user's temporary folder meanwhile.
class InstaladorDeVerdade : public ::testing::Test {
protected:
    void SetUp() override {
        char modelo[] = "/tmp/qa-atualizar-XXXXXX";
        ASSERT_NE(::mkdtemp(modelo), nullptr);
        temp = modelo;
        const char* antes = std::getenv("TMPDIR");
        tmpdirAntes = antes ? std::optional<std::string>(antes) : std::nullopt;
        ::setenv("TMPDIR", temp.c_str(), 1);
    }
    void TearDown() override {
        if (tmpdirAntes) {
            ::setenv("TMPDIR", tmpdirAntes->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
        std::error_code ec;
        fs::remove_all(temp, ec);
    }

    fs::path temp;
    std::optional<std::string> tmpdirAntes;
};

// The real start: the script records its arguments, session and descriptors, then outlives a
// parent that does not wait for it.
TEST_F(InstaladorDeVerdade, InstaladorDesligado) {
    const fs::path registro = temp / "registro";
    const fs::path pasta = temp / "com espaço";
    fs::create_directory(pasta);
    const fs::path script = pasta / "instalador";
    {
        std::ofstream f(script);
        const std::string parcial = (temp / "parcial").string();
        f << "#!/bin/sh\n"
             "a=\"$#:$*\"\n"
             "s=$(cut -d' ' -f6 /proc/$$/stat)\n"
             "f0=$(readlink /proc/$$/fd/0); f1=$(readlink /proc/$$/fd/1); f2=$(readlink /proc/$$/fd/2)\n"
             "fds=$(ls /proc/$$/fd | tr '\\n' ',')\n"
             "printf 'args=%s\\nsessao=%s pid=%s\\nfd0=%s\\nfd1=%s\\nfd2=%s\\nfds=,%s\\n' "
             "\"$a\" \"$s\" \"$$\" \"$f0\" \"$f1\" \"$f2\" \"$fds\" > '"
          << parcial << "'\nmv '" << parcial << "' '" << registro.string() << "'\n";
    }
    fs::permissions(script, fs::perms::owner_all);
    // A descriptor that a careless start would hand down, at a number no shell uses for itself.
    int tubo[2];
    ASSERT_EQ(::pipe(tubo), 0);
    const int vazamento = 100;
    ASSERT_EQ(::dup2(tubo[1], vazamento), vazamento);

    const qa::Error e = host::iniciarInstaladorSilencioso(script.string(), bytes(lerArquivo(script)));
    ASSERT_EQ(e, nullptr) << qa::errorText(e);
    const auto fim = std::chrono::steady_clock::now() + 30s;
    while (!fs::exists(registro) && std::chrono::steady_clock::now() < fim) std::this_thread::sleep_for(20ms);
    ::close(vazamento);
    ::close(tubo[0]);
    ::close(tubo[1]);
    const std::string r = lerArquivo(registro);
    ASSERT_FALSE(r.empty()) << "the installer did not run";

    EXPECT_NE(r.find("args=1:/S\n"), std::string::npos) << r;
    const std::string sessao = valor(r, "sessao="), pid = valor(r, " pid=");
    EXPECT_FALSE(pid.empty()) << r;
    EXPECT_EQ(sessao, pid) << "a session of its own";
    for (const char* fd : {"fd0=/dev/null\n", "fd1=/dev/null\n", "fd2=/dev/null\n"}) {
        EXPECT_NE(r.find(fd), std::string::npos) << r;
    }
    const std::string fds = valor(r, "fds=");
    EXPECT_NE(fds.find(",0,"), std::string::npos) << r;
    EXPECT_EQ(fds.find("," + std::to_string(vazamento) + ","), std::string::npos) << r;
}

TEST_F(InstaladorDeVerdade, InstaladorQueNaoAbre) {
    const std::string caminho = (temp / "nao-existe.exe").string();
    const qa::Error e = host::iniciarInstaladorSilencioso(caminho, bytes("x"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(qa::errorText(e), "open " + caminho + ": No such file or directory");
}

// What starts is what was checked: a file changed, replaced or linked after the check is refused
// before anything is started; the unchanged one runs (from the descriptor its bytes were read
// through, a script included).
TEST_F(InstaladorDeVerdade, SoIniciaOArquivoConferido) {
    const fs::path registro = temp / "registro";
    const auto script = [&](const std::string& marca) {
        return "#!/bin/sh\necho " + marca + " > '" + registro.string() + "'\n";
    };
    const std::string conferido = script("conferido");
    struct Caso {
        const char* nome;
        std::function<void(const fs::path&)> depoisDeConferir;
    };
    const Caso casos[] = {
        {"mudado no lugar",
         [&](const fs::path& p) { std::ofstream(p, std::ios::trunc) << script("mudado"); }},
        {"trocado por outro",
         [&](const fs::path& p) {
             const fs::path outro = p.string() + ".novo";
             std::ofstream(outro) << script("trocado");
             fs::permissions(outro, fs::perms::owner_all);
             fs::rename(outro, p);
         }},
        {"um link no lugar",
         [&](const fs::path& p) {
             const fs::path alvo = temp / "alvo";
             std::ofstream(alvo) << conferido;
             fs::permissions(alvo, fs::perms::owner_all);
             fs::remove(p);
             fs::create_symlink(alvo, p);
         }},
        {"um byte a mais", [&](const fs::path& p) { std::ofstream(p, std::ios::app) << "\n"; }},
    };
    for (const auto& c : casos) {
        auto pasta = host::criarPastaPrivada("quillar-assinador-");
        ASSERT_TRUE(pasta) << qa::errorText(pasta.error());
        auto caminho = host::gravarArquivoNovo(*pasta, "instalador", bytes(conferido));
        ASSERT_TRUE(caminho) << qa::errorText(caminho.error());
        c.depoisDeConferir(*caminho);
        const qa::Error e = host::iniciarInstaladorSilencioso(*caminho, bytes(conferido));
        ASSERT_NE(e, nullptr) << c.nome;
        EXPECT_TRUE(qa::errorText(e).starts_with("open " + *caminho + ": ")) << qa::errorText(e);
    }

    // Unchanged, it runs.
    auto pasta = host::criarPastaPrivada("quillar-assinador-");
    ASSERT_TRUE(pasta);
    auto caminho = host::gravarArquivoNovo(*pasta, "instalador", bytes(conferido));
    ASSERT_TRUE(caminho);
    ASSERT_EQ(host::iniciarInstaladorSilencioso(*caminho, bytes(conferido)), nullptr);
    const auto fim = std::chrono::steady_clock::now() + 30s;
    while (!fs::exists(registro) && std::chrono::steady_clock::now() < fim) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(lerArquivo(registro), "conferido\n");
}

}  // namespace
