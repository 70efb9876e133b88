// The libcurl fetch against the local HTTPS server (tests/support/baixar_servidor.py), whose
// throw-away CA the tests trust in place of the system's roots: the HTTPS client's contract
// (support/baixar_contrato.hpp), then what only libcurl does.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "host/atualizar.hpp"
#include "host/https.hpp"
#include "support/baixar_contrato.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using contratobaixar::erro;
using contratobaixar::texto;

// The server, started on first use and ended with the process; it ends itself after ten minutes
// if the process dies first.
class ServidorHttps {
public:
    ServidorHttps() {
        char modelo[] = "/tmp/qa-baixar-XXXXXX";
        if (::mkdtemp(modelo) == nullptr) return;
        pasta_ = modelo;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t acoes;
        posix_spawn_file_actions_init(&acoes);
        posix_spawn_file_actions_adddup2(&acoes, fds[1], 1);
        const std::string script =
            (fs::path(__FILE__).parent_path().parent_path() / "support" / "baixar_servidor.py").string();
        std::string python = "python3", vida = "--vida", segundos = "600";
        char* argv[] = {python.data(),   const_cast<char*>(script.c_str()),
                        pasta_.data(),   vida.data(),
                        segundos.data(), nullptr};
        const int e = posix_spawnp(&pid_, "python3", &acoes, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&acoes);
        ::close(fds[1]);
        if (e != 0) {
            pid_ = -1;
            ::close(fds[0]);
            return;
        }
        // "porta N", "porta2 N", "estranha N", once the certificates are made (slow on a busy machine).
        std::string linha;
        pollfd p{fds[0], POLLIN, 0};
        const auto fim = std::chrono::steady_clock::now() + 120s;
        while (!(linha.find("estranha") != std::string::npos && linha.ends_with('\n')) &&
               std::chrono::steady_clock::now() < fim) {
            if (::poll(&p, 1, 1000) <= 0) continue;
            char buf[64];
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            linha.append(buf, static_cast<size_t>(n));
        }
        // Kept open until the server ends: it may still write.
        saida_ = fds[0];
        unsigned p1 = 0, p2 = 0, p3 = 0;
        if (std::sscanf(linha.c_str(), "porta %u porta2 %u estranha %u", &p1, &p2, &p3) == 3) {
            porta_ = static_cast<int>(p1);
            porta2_ = static_cast<int>(p2);
            estranha_ = static_cast<int>(p3);
        }
    }
    ~ServidorHttps() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (saida_ >= 0) ::close(saida_);
        std::error_code ec;
        if (!pasta_.empty()) fs::remove_all(pasta_, ec);
    }
    ServidorHttps(const ServidorHttps&) = delete;
    ServidorHttps& operator=(const ServidorHttps&) = delete;

    bool pronto() const { return porta_ > 0; }
    int porta() const { return porta_; }
    int porta2() const { return porta2_; }
    int estranha() const { return estranha_; }
    std::string ca() const { return pasta_ + "/ca.pem"; }

private:
    std::string pasta_;
    pid_t pid_ = -1;
    int saida_ = -1;
    int porta_ = 0;
    int porta2_ = 0;
    int estranha_ = 0;
};

ServidorHttps& servidor() {
    static ServidorHttps s;
    return s;
}

class LadoLibcurl final : public contratobaixar::Lado {
public:
    int porta() const override { return servidor().porta(); }
    int porta2() const override { return servidor().porta2(); }
    int estranha() const override { return servidor().estranha(); }
    void ambiente(const char* nome, const char* valor) override {
        if (valor) {
            ::setenv(nome, valor, 1);
        } else {
            ::unsetenv(nome);
        }
    }
    bool ofereceGzip() const override { return true; }
    std::string tempoEsgotado() const override { return "timed out"; }
};

// The test CA stands in for the system's roots while a test runs.
class ComServidor {
protected:
    static void confiarNoServidor() {
        ASSERT_TRUE(servidor().pronto())
            << "the local HTTPS server did not start (python3 and openssl needed)";
        host::rede_teste::autoridades(servidor().ca());
    }
    static void desfazer() { host::rede_teste::autoridades(""); }
};

class BaixarContrato : public ::testing::TestWithParam<contratobaixar::Caso>, protected ComServidor {
protected:
    void SetUp() override { confiarNoServidor(); }
    void TearDown() override { desfazer(); }
    LadoLibcurl lado_;
};

TEST_P(BaixarContrato, Cumpre) { GetParam().rodar(lado_); }

INSTANTIATE_TEST_SUITE_P(Libcurl, BaixarContrato, ::testing::ValuesIn(contratobaixar::kCasos),
                         contratobaixar::nomeDoCaso);

// ---------------------------------------------------------------- what only libcurl does

class Baixar : public ::testing::Test, protected ComServidor {
protected:
    void SetUp() override { confiarNoServidor(); }
    void TearDown() override { desfazer(); }
    static std::string url(std::string_view caminho, std::string_view host = "localhost") {
        return "https://" + std::string(host) + ":" + std::to_string(servidor().porta()) +
               std::string(caminho);
    }
};

// libcurl checks an IP address against the certificate too, so a redirect may change the name:
// the body names the host it was finally asked from.
TEST_F(Baixar, RedirecionamentoParaOutroNome) {
    for (const char* de : {"localhost", "127.0.0.1"}) {
        auto outro = host::baixarHttps(url("/outro", de), 1000);
        ASSERT_TRUE(outro) << erro(outro);
        const std::string para = de == std::string("localhost") ? "127.0.0.1" : "localhost";
        EXPECT_NE(texto(*outro).find("Host: " + para + ":"), std::string::npos) << texto(*outro);
    }
}

// Without the test CA only the system's roots count, and they do not know this server.
TEST_F(Baixar, SemACaDoTesteSoAsRaizesDoSistema) {
    host::rede_teste::autoridades("");
    auto r = host::baixarHttps(url("/ok"), 1000);
    EXPECT_FALSE(r);
    EXPECT_EQ(erro(r).find("o site respondeu"), std::string::npos) << erro(r);
}

// A plain-http listener that answers every connection with 200 and counts the connections.
class ServidorHttp {
public:
    ServidorHttp() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
            return;
        }
        porta_ = ntohs(a.sin_port);
        servidor_ = std::thread([this] {
            pollfd p{fd_, POLLIN, 0};
            while (!parar_) {
                if (::poll(&p, 1, 100) <= 0) continue;
                const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) continue;
                ++conexoes_;
                char buf[4096];
                (void)::read(c, buf, sizeof buf);
                const std::string r = "HTTP/1.0 200 OK\r\nContent-Length: 8\r\n\r\npor http";
                (void)::write(c, r.data(), r.size());
                ::close(c);
            }
        });
    }
    ~ServidorHttp() {
        parar_ = true;
        if (servidor_.joinable()) servidor_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(porta_) + "/ok"; }
    int conexoes() const { return conexoes_; }

private:
    int fd_ = -1;
    int porta_ = 0;
    std::atomic<bool> parar_{false};
    std::atomic<int> conexoes_{0};
    std::thread servidor_;
};

// The https-only restriction is an option libcurl may refuse (one older than it does): then
// nothing is fetched at all, rather than a fetch with libcurl's defaults, where http is allowed.
TEST_F(Baixar, OpcaoRecusadaNaoBaixa) {
    ServidorHttp http;
    ASSERT_FALSE(host::baixarHttps(http.url(), 1000));
    host::rede_teste::recusarOpcoesDeProtocolo(true);
    auto semRestricao = host::baixarHttps(http.url(), 1000);
    auto https = host::baixarHttps(url("/ok"), 1000);
    host::rede_teste::recusarOpcoesDeProtocolo(false);
    EXPECT_FALSE(semRestricao) << texto(*semRestricao);
    EXPECT_NE(erro(semRestricao).find("curl: opção recusada"), std::string::npos) << erro(semRestricao);
    EXPECT_FALSE(https);
    EXPECT_EQ(http.conexoes(), 0);
    // The same fetch of https with the options taken.
    auto ok = host::baixarHttps(url("/ok"), 1000);
    EXPECT_TRUE(ok) << erro(ok);
}

}  // namespace
