// The HTTPS fetch against a local server (tests/baixar_servidor.py) whose throw-away CA the tests
// trust in place of the system's roots.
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
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "host/atualizar.hpp"
#include "host/https.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The server runs for the whole suite; it ends itself after ten minutes if the suite dies.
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
            (fs::path(__FILE__).parent_path().parent_path() / "baixar_servidor.py").string();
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
    bool pronto() const { return porta_ > 0; }
    std::string url(std::string_view caminho, std::string_view host = "localhost") const {
        return "https://" + std::string(host) + ":" + std::to_string(porta_) + std::string(caminho);
    }
    int porta2() const { return porta2_; }
    // The listener whose certificate comes from a CA that no test trusts.
    std::string urlEstranha(std::string_view caminho) const {
        return "https://localhost:" + std::to_string(estranha_) + std::string(caminho);
    }
    std::string ca() const { return pasta_ + "/ca.pem"; }

private:
    std::string pasta_;
    pid_t pid_ = -1;
    int saida_ = -1;
    int porta_ = 0;
    int porta2_ = 0;
    int estranha_ = 0;
};

std::string texto(const qa::Bytes& b) { return std::string(b.begin(), b.end()); }

qa::Bytes padrao(size_t n) {
    qa::Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i % 251);
    return b;
}

class Baixar : public ::testing::Test {
protected:
    static void SetUpTestSuite() { servidor_ = new ServidorHttps; }
    static void TearDownTestSuite() {
        delete servidor_;
        servidor_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(servidor_->pronto())
            << "the local HTTPS server did not start (python3 and openssl needed)";
        host::rede_teste::autoridades(servidor_->ca());
    }
    void TearDown() override {
        host::rede_teste::autoridades("");
        host::rede_teste::tempoLimite(host::kTempoLimiteBaixar);
    }
    static std::string url(std::string_view caminho, std::string_view host = "localhost") {
        return servidor_->url(caminho, host);
    }
    static std::string erro(const qa::Result<qa::Bytes>& r) {
        return r ? "(sem erro)" : qa::errorText(r.error());
    }

    static inline ServidorHttps* servidor_ = nullptr;
};

TEST_F(Baixar, SoStatus200TemCorpo) {
    auto ok = host::baixarHttps(url("/ok"), 1000);
    ASSERT_TRUE(ok) << erro(ok);
    EXPECT_EQ(texto(*ok), "conteúdo de teste\n");

    // Every other status is refused with its number, the other 2xx and 3xx without Location
    // among them; no body is returned.
    for (const int s : {404, 204, 201, 304, 500}) {
        auto r = host::baixarHttps(url("/status/" + std::to_string(s)), 1000);
        EXPECT_EQ(erro(r), "o site respondeu " + std::to_string(s));
    }
}

TEST_F(Baixar, RedirecionamentosSoHttpsEAteDez) {
    auto dez = host::baixarHttps(url("/redir/10"), 1000);
    ASSERT_TRUE(dez) << erro(dez);
    EXPECT_EQ(texto(*dez), "fim");

    auto onze = host::baixarHttps(url("/redir/11"), 1000);
    EXPECT_FALSE(onze);

    // To another host: the body names the host it was finally asked from.
    for (const char* de : {"localhost", "127.0.0.1"}) {
        auto outro = host::baixarHttps(url("/outro", de), 1000);
        ASSERT_TRUE(outro) << erro(outro);
        const std::string para = de == std::string("localhost") ? "127.0.0.1" : "localhost";
        EXPECT_NE(texto(*outro).find("Host: " + para + ":"), std::string::npos) << texto(*outro);
    }
    auto outraPorta = host::baixarHttps(url("/outra-porta"), 1000);
    ASSERT_TRUE(outraPorta) << erro(outraPorta);
    EXPECT_NE(texto(*outraPorta).find("Host: localhost:" + std::to_string(servidor_->porta2()) + "\n"),
              std::string::npos)
        << texto(*outraPorta);

    auto relativo = host::baixarHttps(url("/relativo"), 1000);
    ASSERT_TRUE(relativo) << erro(relativo);
    EXPECT_EQ(texto(*relativo), "conteúdo de teste\n");

    auto http = host::baixarHttps(url("/http"), 1000);
    EXPECT_FALSE(http) << "a redirect to http:// must not be followed";
}

TEST_F(Baixar, SoEnderecosHttps) {
    const std::string porta = url("").substr(url("").rfind(':'));
    auto r = host::baixarHttps("http://127.0.0.1" + porta + "/ok", 1000);
    EXPECT_FALSE(r);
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

TEST_F(Baixar, GzipDesfeitoAntesDoLimite) {
    // Offered by default...
    auto cab = host::baixarHttps(url("/cabecalhos"), 10000);
    ASSERT_TRUE(cab) << erro(cab);
    EXPECT_NE(texto(*cab).find("Accept-Encoding: "), std::string::npos) << texto(*cab);
    EXPECT_NE(texto(*cab).find("gzip"), std::string::npos) << texto(*cab);

    // ...undone, and the limit applies to the plain body, not the few compressed bytes.
    auto r = host::baixarHttps(url("/gzip/200000"), 200000);
    ASSERT_TRUE(r) << erro(r);
    EXPECT_EQ(*r, padrao(200000));
    EXPECT_EQ(erro(host::baixarHttps(url("/gzip/200000"), 199999)), "arquivo grande demais");
}

TEST_F(Baixar, LimiteExatoEUmByteAlem) {
    struct Caso {
        size_t tamanho;
        int64_t limite;
        bool aceito;
    };
    const Caso casos[] = {
        {0, 0, true},
        {1, 0, false},
        {65536, 65536, true},
        {65537, 65536, false},
        {static_cast<size_t>(host::kLimiteInstalador), host::kLimiteInstalador, true},
        {static_cast<size_t>(host::kLimiteInstalador) + 1, host::kLimiteInstalador, false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.tamanho);
        auto r = host::baixarHttps(url("/tamanho/" + std::to_string(c.tamanho)), c.limite);
        if (c.aceito) {
            ASSERT_TRUE(r) << erro(r);
            EXPECT_EQ(*r, padrao(c.tamanho));
        } else {
            EXPECT_EQ(erro(r), "arquivo grande demais");
        }
    }
}

TEST_F(Baixar, SoRaizesConfiaveis) {
    // A certificate from a CA that is not trusted.
    auto estranha = host::baixarHttps(servidor_->urlEstranha("/ok"), 1000);
    EXPECT_FALSE(estranha);
    EXPECT_EQ(erro(estranha).find("o site respondeu"), std::string::npos) << erro(estranha);
    // Without the test CA only the system's roots count, and they do not know this server either.
    host::rede_teste::autoridades("");
    auto r = host::baixarHttps(url("/ok"), 1000);
    EXPECT_FALSE(r);
    EXPECT_EQ(erro(r).find("o site respondeu"), std::string::npos) << erro(r);
}

TEST_F(Baixar, ProxySoQuandoOAmbienteNomeia) {
    // A proxy that does not answer: the fetch goes through it only while the variable names it,
    // and not for a host that NO_PROXY exempts.
    struct Ambiente {
        ~Ambiente() {
            ::unsetenv("HTTPS_PROXY");
            ::unsetenv("NO_PROXY");
        }
    } ambiente;
    ::setenv("HTTPS_PROXY", "http://127.0.0.1:1", 1);
    EXPECT_FALSE(host::baixarHttps(url("/ok"), 1000));
    ::setenv("NO_PROXY", "localhost", 1);
    auto isento = host::baixarHttps(url("/ok"), 1000);
    EXPECT_TRUE(isento) << erro(isento);
    ::unsetenv("HTTPS_PROXY");
    ::unsetenv("NO_PROXY");
    auto direto = host::baixarHttps(url("/ok"), 1000);
    EXPECT_TRUE(direto) << erro(direto);
}

TEST_F(Baixar, TempoLimiteCobreTudo) {
    host::rede_teste::tempoLimite(1500ms);
    // No answer at all, headers then silence, and a body that never ends though bytes keep coming.
    for (const char* caminho : {"/mudo", "/parado", "/gotejando"}) {
        SCOPED_TRACE(caminho);
        const auto inicio = std::chrono::steady_clock::now();
        auto r = host::baixarHttps(url(caminho), 100000000);
        const auto passou = std::chrono::steady_clock::now() - inicio;
        EXPECT_FALSE(r);
        EXPECT_NE(erro(r).find("timed out"), std::string::npos) << erro(r);
        // It waited for the time-out, and the time-out ended it (the server stalls for minutes).
        EXPECT_GE(passou, 1400ms);
        EXPECT_LT(passou, 60s);
    }
}

}  // namespace
