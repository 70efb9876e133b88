// Host mode keeps the browser's pipes for the frames alone: a certificate source that prints while it
// lists, asks and signs, by every route a library might take, leaves the frames intact, and nothing
// it starts can hold the pipes.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "host/impressao.hpp"
#include "host/loja_certstore.hpp"
#include "host/plataforma.hpp"
#include "host/protocolo.hpp"
#include "json/json.hpp"
#include "support/certificados_fixtures.hpp"
#include "support/fluxos.hpp"
#include "x509/crypto.hpp"

namespace {

// Prints to standard output and error the ways a library does, and starts a program that does the
// same; says which of its descriptors to a pipe a started program would inherit.
void imprimir(const char* onde) {
    std::printf("%s: printf\n", onde);
    std::fflush(stdout);
    std::cout << onde << ": cout" << std::endl;
    std::fprintf(stderr, "%s: stderr\n", onde);
    const std::string bruto = std::string(onde) + ": write\n";
    (void)::write(1, bruto.data(), bruto.size());
    (void)::write(2, bruto.data(), bruto.size());
    (void)std::system("echo filho; echo filho >&2");
}

std::string pipesHerdaveis() {
    std::string r;
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return "sem /proc/self/fd";
    while (const dirent* e = ::readdir(d)) {
        const int fd = std::atoi(e->d_name);
        if (e->d_name[0] == '.' || fd == ::dirfd(d)) continue;
        char alvo[256] = {};
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        if (::readlink(link.c_str(), alvo, sizeof alvo - 1) <= 0) continue;
        if (std::string_view(alvo).starts_with("pipe:") && (::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0)
            r += std::to_string(fd) + " ";
    }
    ::closedir(d);
    return r;
}

class LojaQueImprime final : public host::Loja {
public:
    explicit LojaQueImprime(const certificados::Emitido& cert) : cert_(cert) {}
    qa::Result<std::vector<host::Certificado>> Listar() override {
        imprimir("listar");
        if (const std::string h = pipesHerdaveis(); !h.empty())
            return qa::fail(qa::plainError("pipes herdáveis: " + h));
        return std::vector<host::Certificado>{
            {cert_.parsed(), std::nullopt, "Microsoft Software Key Storage Provider"}};
    }
    bool Confirmar(uint64_t, const std::string&, const std::string&) override {
        imprimir("confirmar");
        return true;
    }
    qa::Result<qa::Bytes> Assinar(const host::Certificado&, std::span<const uint8_t> resumo) override {
        imprimir("assinar");
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
            EVP_PKEY_CTX_new(cert_.chave.get(), nullptr), EVP_PKEY_CTX_free);
        size_t n = 512;
        qa::Bytes s(n);
        if (EVP_PKEY_sign_init(ctx.get()) != 1 ||
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
            EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1 ||
            EVP_PKEY_sign(ctx.get(), s.data(), &n, resumo.data(), resumo.size()) != 1) {
            return qa::fail(qa::plainError("sign"));
        }
        s.resize(n);
        return s;
    }

private:
    const certificados::Emitido& cert_;
};

std::string lerAteOFim(int fd) {
    std::string r;
    pollfd p{fd, POLLIN, 0};
    char buf[65536];
    // A descriptor some started program still held would keep the pipe open: the wait then fails.
    while (::poll(&p, 1, 60000) > 0) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        r.append(buf, static_cast<size_t>(n));
    }
    return r;
}

TEST(CanalDoNavegador, SoQuadrosNoPipe) {
    const certificados::Emitido cert = certificados::emitir(certificados::Modelo{});
    const std::string id = host::impressao(*cert.parsed());
    const qa::Bytes resumo(32, 0x5A);
    const auto pedido = [](const std::string& acao, const std::string& dados) {
        return R"({"acao":")" + acao + R"(","origem":"app://quillar-pdf-desktop","dados":)" + dados + "}";
    };
    const std::string entrada =
        teste::quadro(pedido("ping", "{}")) + teste::quadro(pedido("listar", "{}")) +
        teste::quadro(pedido("assinar", R"({"id":")" + id + R"(","hash_b64":")" + crypto::b64(resumo) +
                                            R"(","documento":"contrato.pdf"})"));

    int in[2], out[2], err[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(err), 0);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // As a browser starts the host: the pipes as standard streams, nothing else open.
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::close_range(3, ~0U, 0);
        auto canal = host::tomarCanalDoNavegador();
        LojaQueImprime loja(cert);
        host::atender(*canal.entrada, *canal.saida, loja, 0);
        ::_exit(0);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    ASSERT_EQ(::write(in[1], entrada.data(), entrada.size()), static_cast<ssize_t>(entrada.size()));
    ::close(in[1]);
    const std::string saida = lerAteOFim(out[0]);
    const std::string erros = lerAteOFim(err[0]);
    ::close(out[0]);
    ::close(err[0]);
    int status = -1;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // Exactly three frames, back to back, each a whole answer.
    std::vector<json::Valor> respostas;
    size_t pos = 0;
    while (pos + 4 <= saida.size()) {
        const auto b = [&](size_t i) {
            return static_cast<uint32_t>(static_cast<unsigned char>(saida[pos + i]));
        };
        const uint32_t n = b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
        ASSERT_LE(pos + 4 + n, saida.size()) << saida;
        auto v = json::ler(std::string_view(saida).substr(pos + 4, n));
        ASSERT_TRUE(v) << saida.substr(pos + 4, n);
        respostas.push_back(std::move(*v));
        pos += 4 + n;
    }
    EXPECT_EQ(pos, saida.size()) << saida;
    ASSERT_EQ(respostas.size(), 3u) << saida;
    for (const auto& r : respostas) {
        const json::Valor* ok = r.membro("ok");
        ASSERT_NE(ok, nullptr);
        EXPECT_TRUE(ok->booleano) << json::escrever(r);
    }
    EXPECT_EQ(respostas[1].membro("dados")->membro("certificados")->itens.size(), 1u);
    // The host verified the signature against the certificate before answering with it.
    EXPECT_NE(respostas[2].membro("dados")->membro("assinatura_b64"), nullptr);
    // Standard error is the null device too.
    EXPECT_EQ(erros, "");
}

}  // namespace
