// The dialogs on Linux: zenity shows the questions, the notices and the PIN dialog, each started by
// one launcher (iniciarZenity). It is started with an argument
// vector (no shell), its standard streams on /dev/null so that nothing it prints can reach the
// native-messaging pipe. No display, no zenity, or a zenity that fails: the question counts as
// refused, and the reason goes to the host's error stream (a terminal, or the browser's log).
//
// A question ignores answers for its first moments on the screen (kAtrasoDeEntrada): zenity cannot
// hold its buttons back, so an acceptance that comes sooner is not taken and the question is shown
// again. The time on the screen is counted from when its window appears on the X display, watched
// through libX11 (opened on first use; it is there wherever zenity runs on X); where that cannot be
// watched, from when zenity started.
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "host/loja_linux.hpp"
#include "host/plataforma.hpp"
#include "platform/linux/dialogos_linux.hpp"

// Last: Xlib defines macros (None, Status, True...) that no other header should meet.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;

namespace host {
namespace {

// zenity exits with 0 for the accepting button and 1 for the refusing one, Esc or the close box;
// it also exits with 1 when it cannot open the display, which is a refusal all the same.
constexpr int kZenityAceitou = 0;
constexpr int kZenityRecusou = 1;

// How often the display is looked at until the question's window shows.
constexpr std::chrono::milliseconds kIntervaloDaVigia{20};

bool haTela() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

// The few libX11 functions the watch needs, bound by name; null when libX11 is not there.
struct X11 {
    decltype(&::XOpenDisplay) XOpenDisplay;
    decltype(&::XCloseDisplay) XCloseDisplay;
    decltype(&::XDefaultRootWindow) XDefaultRootWindow;
    decltype(&::XQueryTree) XQueryTree;
    decltype(&::XFree) XFree;
    decltype(&::XGetWindowAttributes) XGetWindowAttributes;
    decltype(&::XInternAtom) XInternAtom;
    decltype(&::XGetWindowProperty) XGetWindowProperty;
    decltype(&::XSetErrorHandler) XSetErrorHandler;
};

const X11* x11() {
    static const X11* const t = []() -> const X11* {
        void* so = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!so) return nullptr;
        static X11 f;
        bool todas = true;
        const auto ligar = [&](auto& membro, const char* nome) {
            membro = reinterpret_cast<std::remove_reference_t<decltype(membro)>>(::dlsym(so, nome));
            todas = todas && membro != nullptr;
        };
        ligar(f.XOpenDisplay, "XOpenDisplay");
        ligar(f.XCloseDisplay, "XCloseDisplay");
        ligar(f.XDefaultRootWindow, "XDefaultRootWindow");
        ligar(f.XQueryTree, "XQueryTree");
        ligar(f.XFree, "XFree");
        ligar(f.XGetWindowAttributes, "XGetWindowAttributes");
        ligar(f.XInternAtom, "XInternAtom");
        ligar(f.XGetWindowProperty, "XGetWindowProperty");
        ligar(f.XSetErrorHandler, "XSetErrorHandler");
        return todas ? &f : nullptr;
    }();
    return t;
}

// A window may vanish between two requests: its errors are expected and ignored.
int ignorarErroX(Display*, XErrorEvent*) { return 0; }

// Tells whether a process has a window on the screen of the X display.
class VigiaX11 {
public:
    VigiaX11() {
        const char* x = std::getenv("DISPLAY");
        if (!x || !*x || !x11()) return;
        tentou_ = true;
        d_ = x11()->XOpenDisplay(nullptr);
        if (d_) pid_ = x11()->XInternAtom(d_, "_NET_WM_PID", False);
    }
    ~VigiaX11() {
        if (d_) x11()->XCloseDisplay(d_);
    }
    VigiaX11(const VigiaX11&) = delete;
    VigiaX11& operator=(const VigiaX11&) = delete;

    // The X display is named, libX11 is there, and the display would not open: zenity cannot show
    // anything either, and its status 1 would read as a refusal.
    bool semAcesso() const { return tentou_ && d_ == nullptr; }

    bool pronta() const { return d_ != nullptr && pid_ != None; }

    // A viewable window whose _NET_WM_PID is the process, among the top-level windows and, under
    // a window manager, the windows inside their frames.
    bool mostrando(pid_t pid) {
        const XErrorHandler antes = x11()->XSetErrorHandler(ignorarErroX);
        const bool achou = procurar(x11()->XDefaultRootWindow(d_), pid, 3);
        x11()->XSetErrorHandler(antes);
        return achou;
    }

private:
    bool doProcesso(Window w, pid_t pid) {
        Atom tipo = None;
        int formato = 0;
        unsigned long n = 0, resta = 0;
        unsigned char* dados = nullptr;
        const int r = x11()->XGetWindowProperty(d_, w, pid_, 0, 1, False, XA_CARDINAL, &tipo, &formato, &n,
                                                &resta, &dados);
        bool igual = false;
        if (r == Success && dados && tipo == XA_CARDINAL && formato == 32 && n == 1) {
            unsigned long valor = 0;
            std::memcpy(&valor, dados, sizeof valor);
            igual = valor == static_cast<unsigned long>(pid);
        }
        if (dados) x11()->XFree(dados);
        return igual;
    }

    bool procurar(Window w, pid_t pid, int niveis) {
        Window raiz = 0, pai = 0;
        Window* filhos = nullptr;
        unsigned int n = 0;
        if (!x11()->XQueryTree(d_, w, &raiz, &pai, &filhos, &n)) return false;
        bool achou = false;
        for (unsigned int i = 0; i < n && !achou; ++i) {
            XWindowAttributes a{};
            if (!x11()->XGetWindowAttributes(d_, filhos[i], &a) || a.map_state != IsViewable) continue;
            achou = doProcesso(filhos[i], pid) || (niveis > 1 && procurar(filhos[i], pid, niveis - 1));
        }
        if (filhos) x11()->XFree(filhos);
        return achou;
    }

    Display* d_ = nullptr;
    Atom pid_ = None;
    bool tentou_ = false;
};

std::string mensagemDoSistema(int codigo) { return std::generic_category().message(codigo); }

// How zenity was started: its process, or why it could not be.
struct Inicio {
    pid_t pid = -1;
    std::string motivo;
};

// Starts zenity with the command line `linha` (program name first, no shell) and the environment
// `ambiente`. Its standard input and error are /dev/null; its output too, unless `saida` names a
// descriptor to write it to (the PIN dialog's pipe). Nothing it prints can reach the
// native-messaging stream.
Inicio iniciarZenity(const std::vector<std::string>& linha, std::vector<std::string>& ambiente, int saida) {
    Inicio r;
    std::vector<char*> argv, envp;
    for (const auto& a : linha) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& v : ambiente) envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t acoes;
    if (const int e = posix_spawn_file_actions_init(&acoes); e != 0) {
        r.motivo = "o zenity não pôde ser iniciado: " + mensagemDoSistema(e);
        return r;
    }
    posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
    if (saida >= 0) {
        posix_spawn_file_actions_adddup2(&acoes, saida, 1);
    } else {
        posix_spawn_file_actions_addopen(&acoes, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&acoes, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int e = posix_spawnp(&pid, argv[0], &acoes, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&acoes);
    if (e != 0) {
        r.motivo = "o zenity não pôde ser iniciado: " + mensagemDoSistema(e);
        return r;
    }
    r.pid = pid;
    return r;
}

// Shows one dialog and waits for it: zenity's exit status (-1 when it could not run or was killed)
// and how long it was on the screen.
Exibicao exibir(const std::vector<std::string>& linha) {
    Exibicao e;
    if (!haTela()) {
        e.motivo = "não há tela (DISPLAY e WAYLAND_DISPLAY estão vazios)";
        return e;
    }
    VigiaX11 vigia;
    // Where the X display is watched, GTK draws there (and not straight on Wayland) so that the
    // window can be seen appearing.
    std::vector<std::string> ambiente;
    for (char** v = environ; *v; ++v)
        if (!vigia.pronta() || std::strncmp(*v, "GDK_BACKEND=", 12) != 0) ambiente.emplace_back(*v);
    if (vigia.pronta()) ambiente.emplace_back("GDK_BACKEND=x11");

    const char* telaX = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (vigia.semAcesso() && !(wayland && *wayland))
        e.motivo = "a tela X \"" + std::string(telaX ? telaX : "") + "\" não pôde ser aberta";

    const Inicio zenity = iniciarZenity(linha, ambiente, -1);
    if (zenity.pid < 0) {
        e.motivo = zenity.motivo;
        return e;
    }
    const pid_t pid = zenity.pid;

    using Relogio = std::chrono::steady_clock;
    const Relogio::time_point inicio = Relogio::now();
    std::optional<Relogio::time_point> apareceu;
    int status = 0;
    for (;;) {
        const bool vigiando = vigia.pronta() && !apareceu;
        const pid_t w = ::waitpid(pid, &status, vigiando ? WNOHANG : 0);
        if (w == pid) break;
        if (w < 0) {
            if (errno == EINTR) continue;
            e.motivo = "a espera pelo zenity falhou: " + mensagemDoSistema(errno);
            return e;
        }
        if (w == 0) {
            if (vigia.mostrando(pid)) {
                apareceu = Relogio::now();
            } else {
                std::this_thread::sleep_for(kIntervaloDaVigia);
            }
        }
    }
    // A window never seen (not watched, or not found): counted from zenity's start.
    e.naTela =
        std::chrono::duration_cast<std::chrono::milliseconds>(Relogio::now() - apareceu.value_or(inicio));
    e.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (WIFSIGNALED(status)) {
        e.motivo = "o zenity terminou pelo sinal " + std::to_string(WTERMSIG(status));
    } else if (e.status == kZenityAceitou) {
        e.motivo.clear();  // it was shown after all (on a display the watch could not open)
    } else if (e.status != kZenityRecusou) {
        e.motivo = "o zenity terminou com o status " + std::to_string(e.status);
    }
    return e;
}

// Tells the error stream why a question was not shown; the user only sees it refused.
void relatarNaoMostrada(const std::string& titulo, const std::string& motivo, const char* consequencia) {
    if (motivo.empty()) return;
    escreverNoErro("Quillar Assinador: a pergunta \"" + qa::utf::sanitize(titulo) +
                   "\" não pôde ser mostrada: " + motivo + consequencia);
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
    // The window's title is its accessible name: it carries the announcement (tituloDaJanela).
    opcao(linha, "--title=", tituloDaJanela(p));
    // The instruction in bold, the content (and highlight) below it, the footer in small type.
    std::string texto;
    const auto paragrafo = [&texto](const std::string& s, const char* abre, const char* fecha) {
        if (s.empty() || temNul(s)) return;
        if (!texto.empty()) texto += "\n\n";
        texto += abre + textoLiteral(s) + fecha;
    };
    paragrafo(textoNaTela(p.Instrucao), "<b>", "</b>");
    paragrafo(textoNaTela(conteudoTarefa(p)), "", "");
    paragrafo(textoNaTela(p.Rodape), "<small>", "</small>");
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
    linha.push_back("--text=" + (temNul(texto) ? std::string() : textoLiteral(textoNaTela(texto))));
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

int comAtrasoDeEntrada(const std::function<Exibicao()>& mostrar) {
    for (int vez = 0; vez < kExibicoesDaPergunta; ++vez) {
        const Exibicao e = mostrar();
        if (e.status != kZenityAceitou || e.naTela >= kAtrasoDeEntrada) return e.status;
    }
    return kZenityRecusou;
}

std::optional<bool> perguntarNaTela(uint64_t, const Pergunta& p, Padrao padrao) {
    const auto linha = linhaZenityTarefa(p, padrao);
    std::string motivo;
    const int r = comAtrasoDeEntrada([&linha, &motivo] {
        Exibicao e = exibir(linha);
        motivo = e.motivo;
        return e;
    });
    relatarNaoMostrada(p.Titulo, motivo, ".");
    if (r != kZenityAceitou && r != kZenityRecusou) return std::nullopt;
    return r == kZenityAceitou;
}

bool perguntarSimOuNao(uint64_t, const std::string& titulo, const std::string& texto, Padrao padrao) {
    const auto linha = linhaZenitySimOuNao(titulo, texto, padrao);
    std::string motivo;
    const int r = comAtrasoDeEntrada([&linha, &motivo] {
        Exibicao e = exibir(linha);
        motivo = e.motivo;
        return e;
    });
    relatarNaoMostrada(titulo, motivo, "; vale como recusa.");
    return r == kZenityAceitou;
}

void mostrarAviso(uint64_t, const std::string& titulo, const std::string& texto) {
    // However it is closed, the notice was given (or could not be).
    (void)exibir(linhaZenityAviso(titulo, texto));
}

// ---------------------------------------------------------------- the PIN dialog

namespace {

// The text as the entry dialog's label shows it: zenity expands backslash escapes in --text
// (g_strcompress: "\n" a line break, "\342\200\256" a right-to-left override), so every backslash
// is doubled to show as one; and an underscore marks a mnemonic, so two show one.
std::string semMnemonico(const std::string& t) {
    std::string r;
    for (char c : t) {
        r += c;
        if (c == '_' || c == '\\') r += c;
    }
    return r;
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

std::string textoPin(const certstore::nss::PinRequest& p) {
    std::string t = "Digite o PIN do token \u201C" + p.token +
                    "\u201D para assinar com o certificado de " + p.holder + ".";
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
            // The title is the window's accessible name: which token, and for which certificate.
            "--title=PIN do token " + p.token + ", certificado de " + p.holder,
            "--text=" + semMnemonico(textoPin(p)),
            "--ok-label=OK",
            "--cancel-label=Cancelar"};
}

std::optional<certstore::nss::Pin> pedirPin(const certstore::nss::PinRequest& pedido) {
    // Why no PIN could be asked goes to the error stream (a terminal, or the browser's log); the
    // request itself is answered as a cancelled PIN entry.
    const auto naoPediu = [&pedido](const std::string& motivo) {
        escreverNoErro("Quillar Assinador: o PIN do token \"" + pedido.token +
                       "\" não pôde ser pedido: " + motivo + ".");
        return std::nullopt;
    };
    if (!haTela()) return naoPediu("não há tela (DISPLAY e WAYLAND_DISPLAY estão vazios)");
    const std::vector<std::string> linha = linhaZenityPin(pedido);
    std::vector<std::string> env = ambienteEmPortugues();

    int canal[2];
    if (::pipe2(canal, O_CLOEXEC) != 0) return naoPediu(mensagemDoSistema(errno));
    Descritor leitura{canal[0]}, escrita{canal[1]};
    // The PIN comes back on zenity's standard output, a pipe of our own.
    const Inicio zenity = iniciarZenity(linha, env, escrita.fd);
    ::close(escrita.fd);
    escrita.fd = -1;
    if (zenity.pid < 0) return naoPediu(zenity.motivo);
    const pid_t pid = zenity.pid;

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

const char* const quemPedeOPin = "Se o certificado tiver senha ou PIN, ele será pedido em seguida.";

}  // namespace host
