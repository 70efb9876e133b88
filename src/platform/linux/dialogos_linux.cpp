// The dialogs on Linux: zenity shows the questions and the notices. It is started
// with an argument vector (no shell), its standard streams on /dev/null so that nothing it prints
// can reach the native-messaging pipe. No display, no zenity, or a zenity that fails: the question
// counts as refused.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>

#include "platform/linux/dialogos_linux.hpp"

extern char** environ;

namespace host {
namespace {

// zenity exits with 0 for the accepting button and 1 for the refusing one, Esc or the close box;
// it also exits with 1 when it cannot open the display, which is a refusal all the same.
constexpr int kZenityAceitou = 0;
constexpr int kZenityRecusou = 1;

bool haTela() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

// Runs the command and waits for it: its exit status, or -1 when it could not run or was killed.
int executar(const std::vector<std::string>& linha) {
    if (!haTela()) return -1;
    std::vector<char*> argv;
    for (const auto& a : linha) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t acoes;
    if (posix_spawn_file_actions_init(&acoes) != 0) return -1;
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&acoes, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    pid_t pid = -1;
    const int r = posix_spawnp(&pid, argv[0], &acoes, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&acoes);
    if (r != 0) return -1;

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// zenity reads --text as Pango markup after expanding backslash escapes: both are neutralised so
// that the user's text shows as written. Invalid UTF-8 becomes U+FFFD, as on Windows.
std::string textoLiteral(std::string_view s) {
    std::string t;
    for (const char c : qa::utf::sanitize(s)) {
        switch (c) {
            case '&':
                t += "&amp;";
                break;
            case '<':
                t += "&lt;";
                break;
            case '>':
                t += "&gt;";
                break;
            case '\\':
                t += "\\\\";
                break;
            default:
                t += c;
        }
    }
    return t;
}

// Button labels take an underscore as the mark of a keyboard shortcut: doubled, it shows as one.
std::string rotuloLiteral(std::string_view s) {
    std::string t;
    for (const char c : qa::utf::sanitize(s)) {
        t += c;
        if (c == '_') t += '_';
    }
    return t;
}

bool temNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// A text holding a NUL cannot be an argument; like the null pointer on Windows, it is left out.
void opcao(std::vector<std::string>& linha, const char* nome, const std::string& valor) {
    if (!temNul(valor)) linha.push_back(std::string(nome) + valor);
}

}  // namespace

std::vector<std::string> linhaZenityTarefa(const Pergunta& p, Padrao padrao) {
    std::vector<std::string> linha = {"zenity", "--question"};
    if (padrao == Padrao::Nao) linha.push_back("--default-cancel");
    opcao(linha, "--title=", p.Titulo);
    // The instruction in bold, the content (and highlight) below it, the footer in small type.
    std::string texto;
    const auto paragrafo = [&texto](const std::string& s, const char* abre, const char* fecha) {
        if (s.empty() || temNul(s)) return;
        if (!texto.empty()) texto += "\n\n";
        texto += abre + textoLiteral(s) + fecha;
    };
    paragrafo(p.Instrucao, "<b>", "</b>");
    paragrafo(conteudoTarefa(p), "", "");
    paragrafo(p.Rodape, "<small>", "</small>");
    linha.push_back("--text=" + texto);
    if (!temNul(p.BotaoSim)) linha.push_back("--ok-label=" + rotuloLiteral(p.BotaoSim));
    if (!temNul(p.BotaoNao)) linha.push_back("--cancel-label=" + rotuloLiteral(p.BotaoNao));
    return linha;
}

namespace {

std::vector<std::string> linhaSimples(const char* tipo, bool padraoNao, const std::string& titulo,
                                      const std::string& texto) {
    std::vector<std::string> linha = {"zenity", tipo};
    if (padraoNao) linha.push_back("--default-cancel");
    opcao(linha, "--title=", titulo);
    linha.push_back("--text=" + (temNul(texto) ? std::string() : textoLiteral(texto)));
    return linha;
}

}  // namespace

std::vector<std::string> linhaZenitySimOuNao(const std::string& titulo, const std::string& texto,
                                             Padrao padrao) {
    return linhaSimples("--question", padrao == Padrao::Nao, titulo, texto);
}

std::vector<std::string> linhaZenityAviso(const std::string& titulo, const std::string& texto) {
    return linhaSimples("--info", false, titulo, texto);
}

std::optional<bool> perguntarNaTela(uint64_t, const Pergunta& p, Padrao padrao) {
    const int r = executar(linhaZenityTarefa(p, padrao));
    if (r != kZenityAceitou && r != kZenityRecusou) return std::nullopt;
    return r == kZenityAceitou;
}

bool perguntarSimOuNao(uint64_t, const std::string& titulo, const std::string& texto, Padrao padrao) {
    return executar(linhaZenitySimOuNao(titulo, texto, padrao)) == kZenityAceitou;
}

void mostrarAviso(uint64_t, const std::string& titulo, const std::string& texto) {
    // However it is closed, the notice was given (or could not be).
    (void)executar(linhaZenityAviso(titulo, texto));
}

const char* const quemPedeOPin = "Se o certificado tiver senha ou PIN, ele será pedido em seguida.";

}  // namespace host
