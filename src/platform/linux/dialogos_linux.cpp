// The dialogs on Linux: zenity stands in for the task dialog and the message box. It is started
// with an argument vector (no shell), its standard streams on /dev/null so that nothing it prints
// can reach the native-messaging pipe. No display, no zenity, or a zenity that fails: the question
// counts as refused.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>

#include "host/dialogos.hpp"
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

std::vector<std::string> linhaZenityTarefa(const Pergunta& p) {
    std::vector<std::string> linha = {"zenity", "--question"};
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

std::vector<std::string> linhaZenityCaixa(const std::string& titulo, const std::string& texto,
                                          uint32_t estilo) {
    const uint32_t botoes = estilo & 0xF;
    const uint32_t icone = estilo & 0xF0;
    std::vector<std::string> linha = {"zenity"};
    if (botoes == 0) {  // MB_OK
        linha.push_back(icone == 0x10 ? "--error" : icone == 0x30 ? "--warning" : "--info");
    } else {
        linha.push_back("--question");
        // MB_DEFBUTTON2 puts the default on the second button (No, Cancel).
        if ((estilo & 0xF00) == 0x100) linha.push_back("--default-cancel");
    }
    opcao(linha, "--title=", titulo);
    linha.push_back("--text=" + (temNul(texto) ? std::string() : textoLiteral(texto)));
    return linha;
}

std::pair<bool, bool> dialogoTarefa(uint64_t, const Pergunta& p) {
    const int r = executar(linhaZenityTarefa(p));
    if (r != kZenityAceitou && r != kZenityRecusou) return {false, false};
    return {r == kZenityAceitou, true};
}

int caixa(uint64_t, const std::string& titulo, const std::string& texto, uint32_t estilo) {
    const int r = executar(linhaZenityCaixa(titulo, texto, estilo));
    if (r != kZenityAceitou && r != kZenityRecusou) return 0;
    switch (estilo & 0xF) {
        case 0:
            return kIdOk;  // a notice is acknowledged however it is closed
        case 1:
            return r == kZenityAceitou ? kIdOk : kIdCancelar;  // MB_OKCANCEL
        case 3:
            return r == kZenityAceitou ? kIdSim : kIdCancelar;  // MB_YESNOCANCEL
        case 4:
            return r == kZenityAceitou ? kIdSim : kIdNao;  // MB_YESNO
        case 5:
            return r == kZenityAceitou ? 4 : kIdCancelar;  // MB_RETRYCANCEL: IDRETRY
        default:
            return r == kZenityAceitou ? kIdOk : kIdCancelar;
    }
}

const char* const quemPedeOPin = "Se o certificado tiver senha ou PIN, ele será pedido em seguida.";

}  // namespace host
