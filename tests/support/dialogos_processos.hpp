// Child processes for the dialog and installation tests: run a program with an argument vector and
// a changed environment, collecting its output; a private virtual display (Xvfb) for zenity; and a
// "person" that answers a dialog by its title with xdotool.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace teste {

struct Saida {
    int status = -1;  // exit status; -1 when it did not run or was killed
    std::string out, err;
};

// The current environment with some variables set (a value) or removed (nullopt).
inline std::vector<std::string> ambienteCom(const std::map<std::string, std::optional<std::string>>& mudar) {
    std::vector<std::string> r;
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        const std::string nome = kv.substr(0, kv.find('='));
        if (!mudar.contains(nome)) r.push_back(kv);
    }
    for (const auto& [nome, valor] : mudar)
        if (valor) r.push_back(nome + "=" + *valor);
    return r;
}

// Runs the program (looked up in PATH) and waits for it, at most `limite`; killed after that.
inline Saida rodar(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   std::chrono::seconds limite = std::chrono::seconds(60)) {
    Saida s;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return s;
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&acoes, out[1], 1);
    posix_spawn_file_actions_adddup2(&acoes, err[1], 2);
    std::vector<char*> a, e;
    for (const auto& x : argv) a.push_back(const_cast<char*>(x.c_str()));
    a.push_back(nullptr);
    for (const auto& x : env) e.push_back(const_cast<char*>(x.c_str()));
    e.push_back(nullptr);
    pid_t pid = -1;
    const int r = posix_spawnp(&pid, a[0], &acoes, nullptr, a.data(), e.data());
    posix_spawn_file_actions_destroy(&acoes);
    close(out[1]);
    close(err[1]);
    if (r != 0) {
        close(out[0]);
        close(err[0]);
        return s;
    }
    const auto prazo = std::chrono::steady_clock::now() + limite;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int abertos = 2;
    bool morto = false;
    while (abertos > 0) {
        const auto resta =
            std::chrono::duration_cast<std::chrono::milliseconds>(prazo - std::chrono::steady_clock::now());
        if (resta.count() <= 0) {
            kill(pid, SIGKILL);
            morto = true;
            break;
        }
        if (poll(fds, 2, static_cast<int>(resta.count())) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? s.out : s.err).append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --abertos;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);
    int st = 0;
    waitpid(pid, &st, 0);
    s.status = (!morto && WIFEXITED(st)) ? WEXITSTATUS(st) : -1;
    return s;
}

inline bool noPath(const std::string& programa) {
    return rodar({"sh", "-c", "command -v \"$0\" >/dev/null", programa}, ambienteCom({})).status == 0;
}

// A private Xvfb display for the life of the object; DISPLAY points at it meanwhile.
class TelaVirtual {
public:
    TelaVirtual() {
        if (!noPath("Xvfb") || !noPath("xdotool")) return;
        int p[2];
        if (pipe(p) != 0) return;
        posix_spawn_file_actions_t acoes;
        posix_spawn_file_actions_init(&acoes);
        posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&acoes, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&acoes, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&acoes, p[1], 3);
        const std::vector<std::string> argv = {"Xvfb", "-displayfd",  "3",         "-screen",
                                               "0",    "1024x768x24", "-nolisten", "tcp"};
        std::vector<char*> a;
        for (const auto& x : argv) a.push_back(const_cast<char*>(x.c_str()));
        a.push_back(nullptr);
        const int r = posix_spawnp(&pid_, "Xvfb", &acoes, nullptr, a.data(), environ);
        posix_spawn_file_actions_destroy(&acoes);
        close(p[1]);
        if (r != 0) {
            pid_ = -1;
            close(p[0]);
            return;
        }
        // Xvfb writes the display number once it accepts connections.
        std::string numero;
        pollfd fd{p[0], POLLIN, 0};
        char c;
        while (poll(&fd, 1, 10000) > 0 && read(p[0], &c, 1) == 1 && c != '\n') numero += c;
        close(p[0]);
        if (numero.empty()) return;
        if (const char* d = std::getenv("DISPLAY")) anterior_ = d;
        setenv("DISPLAY", (":" + numero).c_str(), 1);
        pronta_ = true;
    }
    ~TelaVirtual() {
        if (anterior_) {
            setenv("DISPLAY", anterior_->c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    TelaVirtual(const TelaVirtual&) = delete;
    TelaVirtual& operator=(const TelaVirtual&) = delete;
    bool pronta() const { return pronta_; }

private:
    pid_t pid_ = -1;
    bool pronta_ = false;
    std::optional<std::string> anterior_;
};

// Waits (on its own thread) for a window with exactly this title on the current display, gives it
// the keyboard focus and types the key after a second, as a person reading it would.
class Pessoa {
public:
    Pessoa(std::string titulo, std::string tecla) {
        t_ = std::thread([titulo = std::move(titulo), tecla = std::move(tecla), this] {
            const auto env = ambienteCom({});
            const auto achou =
                rodar({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + titulo + "($|: )"}, env,
                      std::chrono::seconds(30));
            const std::string janela = achou.out.substr(0, achou.out.find('\n'));
            if (achou.status != 0 || janela.empty()) return;
            viu = true;
            std::this_thread::sleep_for(std::chrono::seconds(1));
            rodar({"xdotool", "windowfocus", "--sync", janela}, env, std::chrono::seconds(10));
            rodar({"xdotool", "key", tecla}, env, std::chrono::seconds(10));
        });
    }
    ~Pessoa() { esperar(); }
    void esperar() {
        if (t_.joinable()) t_.join();
    }
    bool viu = false;

private:
    std::thread t_;
};

// What a person does to one showing of a question: waits this long once it is on the screen, then
// presses the key.
struct Gesto {
    std::chrono::milliseconds pausa;
    std::string tecla;
};

// Answers every showing of a question with this title (alone, or followed by ": " and what a
// screen reader announces), one gesture per showing in order, until
// told to stop; a showing beyond the script is refused with Escape. The display is looked at every
// 30 ms, so that a key "at once" comes as soon as the window is there. Optionally photographs the
// first showing (the whole display) after its pause, before its key.
class Respondente {
public:
    Respondente(std::string titulo, std::vector<Gesto> gestos, std::string foto = "") {
        t_ = std::thread([this, titulo = "^" + titulo + "($|: )", gestos = std::move(gestos),
                          foto = std::move(foto)] {
            const auto env = ambienteCom({});
            const auto janelaNaTela = [&] {
                const auto achou = rodar({"xdotool", "search", "--onlyvisible", "--name", titulo}, env,
                                         std::chrono::seconds(10));
                return achou.status == 0 ? achou.out.substr(0, achou.out.find('\n')) : std::string();
            };
            const auto pausa = [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); };
            // Window ids come back when X reuses a client's slot: a new showing is a window that
            // appears after the last one has gone.
            for (size_t n = 0; !fim_; ++n) {
                std::string janela;
                while (!fim_ && (janela = janelaNaTela()).empty()) pausa();
                if (fim_) break;
                const Gesto g = n < gestos.size() ? gestos[n] : Gesto{std::chrono::milliseconds(0), "Escape"};
                std::this_thread::sleep_for(g.pausa);
                if (n == 0 && !foto.empty())
                    rodar({"import", "-window", "root", foto}, env, std::chrono::seconds(30));
                rodar({"xdotool", "windowfocus", "--sync", janela}, env, std::chrono::seconds(10));
                rodar({"xdotool", "key", g.tecla}, env, std::chrono::seconds(10));
                vezes_ = static_cast<int>(n + 1);
                while (!fim_ && !janelaNaTela().empty()) pausa();
            }
        });
    }
    ~Respondente() { parar(); }
    Respondente(const Respondente&) = delete;
    Respondente& operator=(const Respondente&) = delete;
    void parar() {
        fim_ = true;
        if (t_.joinable()) t_.join();
    }
    // How many showings were answered.
    int vezes() const { return vezes_; }

private:
    std::atomic<bool> fim_{false};
    std::atomic<int> vezes_{0};
    std::thread t_;
};

}  // namespace teste
