// The certificate source of the Linux product: NSS and PKCS#11 tokens, with the PIN asked in a
// zenity entry dialog that names the token and the certificate's holder.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "host/listar.hpp"
#include "host/loja_certstore.hpp"
#include "host/loja_linux.hpp"
#include "host/plataforma.hpp"
#include "host/texto_seguro.hpp"

extern char** environ;

namespace host {

namespace {

// The text as the entry dialog's label shows it: an underscore there marks a mnemonic, two show one.
std::string semMnemonico(const std::string& t) {
    std::string r;
    for (char c : t) {
        r += c;
        if (c == '_') r += '_';
    }
    return r;
}

}  // namespace

std::string textoPin(const certstore::nss::PinRequest& p) {
    std::string t = "Digite o PIN do token \u201C" + textoSeguro(p.token, 64) +
                    "\u201D para assinar com o certificado de " + textoSeguro(p.holder, 120) + ".";
    if (p.finalTry) {
        t += "\n\nAtenção: esta é a última tentativa. Se o PIN estiver errado, o token será bloqueado.";
    } else if (p.triesLow) {
        t += "\n\nAtenção: o token já recusou um PIN errado. Poucas tentativas restam antes que ele seja "
             "bloqueado.";
    }
    return t;
}

std::vector<std::string> linhaZenityPin(const certstore::nss::PinRequest& p) {
    return {"zenity",
            "--entry",
            "--hide-text",
            "--title=PIN do token " + textoSeguro(p.token, 64),
            "--text=" + semMnemonico(textoPin(p)),
            "--ok-label=OK",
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

std::optional<certstore::nss::Pin> pedirPin(const certstore::nss::PinRequest& pedido) {
    // Why no PIN could be asked goes to the error stream (a terminal, or the browser's log); the
    // request itself is answered as a cancelled PIN entry.
    const auto naoPediu = [&pedido](const std::string& motivo) {
        escreverNoErro("Quillar Assinador: o PIN do token \"" + textoSeguro(pedido.token, 64) +
                       "\" não pôde ser pedido: " + motivo + ".");
        return std::nullopt;
    };
    if (!haTela()) return naoPediu("não há tela (DISPLAY e WAYLAND_DISPLAY estão vazios)");
    const std::vector<std::string> linha = linhaZenityPin(pedido);
    std::vector<std::string> env = ambienteEmPortugues();
    std::vector<char*> argv, envp;
    for (const auto& a : linha) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int canal[2];
    if (::pipe2(canal, O_CLOEXEC) != 0) return naoPediu(std::generic_category().message(errno));
    Descritor leitura{canal[0]}, escrita{canal[1]};
    posix_spawn_file_actions_t acoes;
    if (const int r = posix_spawn_file_actions_init(&acoes); r != 0)
        return naoPediu("o zenity não pôde ser iniciado: " + std::generic_category().message(r));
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
    if (r != 0) return naoPediu("o zenity não pôde ser iniciado: " + std::generic_category().message(r));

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
