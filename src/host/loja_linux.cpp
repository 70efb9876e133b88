// The certificate source of the Linux product: the user's NSS database and PKCS#11 tokens, with
// the PIN asked in a zenity password dialog.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/loja_linux.hpp"
#include "host/loja_certstore.hpp"
#include "host/listar.hpp"
#include "host/texto_seguro.hpp"

extern char** environ;

namespace host {

std::vector<std::string> linhaZenityPin(const std::string& token) {
    return {"zenity", "--password", "--title=PIN do token " + textoSeguro(token, 64), "--ok-label=OK",
            "--cancel-label=Cancelar"};
}

namespace {

bool haTela() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

// The environment of the dialog: the caller's, with zenity's own texts in Portuguese. Messages
// follow LANGUAGE only under a locale other than C, hence C.UTF-8 when the caller has none.
std::vector<std::string> ambienteEmPortugues() {
    std::vector<std::string> env;
    const char* lcAll = std::getenv("LC_ALL");
    const char* lang = std::getenv("LANG");
    const auto semLocal = [](const char* v) {
        return !v || !*v || std::strcmp(v, "C") == 0 || std::strcmp(v, "POSIX") == 0;
    };
    const bool trocarLocal = semLocal(lcAll) && semLocal(lang);
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "LANGUAGE=", 9) == 0) continue;
        if (trocarLocal && std::strncmp(*e, "LC_ALL=", 7) == 0) continue;
        env.emplace_back(*e);
    }
    env.emplace_back("LANGUAGE=pt_BR:pt");
    if (trocarLocal) env.emplace_back("LC_ALL=C.UTF-8");
    return env;
}

// Closes a descriptor when it goes out of scope.
struct Descritor {
    int fd = -1;
    ~Descritor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::optional<certstore::nss::Pin> pedirPin(const std::string& token) {
    if (!haTela()) return std::nullopt;
    const std::vector<std::string> linha = linhaZenityPin(token);
    std::vector<std::string> env = ambienteEmPortugues();
    std::vector<char*> argv, envp;
    for (const auto& a : linha) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int canal[2];
    if (::pipe2(canal, O_CLOEXEC) != 0) return std::nullopt;
    Descritor leitura{canal[0]}, escrita{canal[1]};
    posix_spawn_file_actions_t acoes;
    if (posix_spawn_file_actions_init(&acoes) != 0) return std::nullopt;
    // The PIN comes back on zenity's standard output, a pipe of our own; nothing else it prints
    // may reach the native-messaging stream.
    posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&acoes, escrita.fd, 1);
    posix_spawn_file_actions_addopen(&acoes, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int r = posix_spawnp(&pid, argv[0], &acoes, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&acoes);
    ::close(escrita.fd);
    escrita.fd = -1;
    if (r != 0) return std::nullopt;

    // Room for any PIN a token takes, and a line feed. What does not fit is read and dropped.
    char buffer[512];
    size_t n = 0;
    for (;;) {
        char* destino = n < sizeof buffer ? buffer + n : nullptr;
        char lixo[64];
        const ssize_t lidos = destino ? ::read(leitura.fd, destino, sizeof buffer - n) : ::read(leitura.fd, lixo, sizeof lixo);
        if (lidos > 0) {
            if (destino) n += static_cast<size_t>(lidos);
            else explicit_bzero(lixo, sizeof lixo);
            continue;
        }
        if (lidos < 0 && errno == EINTR) continue;
        break;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            status = -1;
            break;
        }
    }
    std::optional<certstore::nss::Pin> pin;
    if (status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        size_t fim = n;
        if (fim > 0 && buffer[fim - 1] == '\n') --fim;
        pin.emplace(std::string_view(buffer, fim));
    }
    explicit_bzero(buffer, sizeof buffer);
    return pin;
}

std::unique_ptr<Loja> novaLoja() {
    certstore::nss::Options o;
    o.askPin = pedirPin;
    auto abridor = [o]() { return certstore::nss::Open(o); };
    return std::make_unique<lojaCertstore>(abridor, dialogosDaPlataforma());
}

}  // namespace host
