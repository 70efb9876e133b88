// The downloaded installer on Linux: a private folder in the temporary folder, the file in it,
// and its start in a session of its own.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include "base/caminhos.hpp"
#include "common/files_linux.hpp"
#include "host/iniciar_instalador.hpp"

extern char** environ;

namespace host {
namespace {

// "operation path: system message", as the file-system and process-start errors read.
qa::Error erroDoSistema(std::string_view operacao, const std::string& caminho, int codigo) {
    return qa::plainError(std::string(operacao) + " " + caminho + ": " +
                          std::generic_category().message(codigo));
}

class Descritor {
public:
    explicit Descritor(int fd) : fd_(fd) {}
    Descritor(const Descritor&) = delete;
    Descritor& operator=(const Descritor&) = delete;
    ~Descritor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now and reports whether closing worked.
    bool fechar() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

}  // namespace

qa::Result<std::string> criarPastaPrivada(std::string_view prefixo) {
    const auto base = qa::files::tempFolder();
    if (!base) return qa::fail(qa::plainError("mkdir: a pasta temporária não existe"));
    // A name no one can guess, and a folder that must not exist yet: mkdir fails on anything
    // already there, a link included, so a folder someone else made beforehand is never used.
    int ultimo = EEXIST;
    std::string caminho;
    for (int tentativa = 0; tentativa < 100; ++tentativa) {
        uint64_t aleatorio = 0;
        if (::getrandom(&aleatorio, sizeof aleatorio, 0) != static_cast<ssize_t>(sizeof aleatorio)) {
            return qa::fail(erroDoSistema("mkdir", *base, errno));
        }
        caminho = juntarCaminho(*base, std::string(prefixo) + std::to_string(aleatorio));
        if (::mkdir(caminho.c_str(), 0700) == 0) {
            // The mode again without the umask's say.
            Descritor d(::open(caminho.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (d.get() < 0 || ::fchmod(d.get(), 0700) != 0) {
                return qa::fail(erroDoSistema("mkdir", caminho, errno));
            }
            return caminho;
        }
        ultimo = errno;
        if (ultimo != EEXIST) break;
    }
    return qa::fail(erroDoSistema("mkdir", caminho, ultimo));
}

qa::Result<std::string> gravarArquivoNovo(const std::string& pasta, std::string_view nome,
                                          std::span<const uint8_t> bytes) {
    const std::string caminho = pasta + "/" + std::string(nome);
    // O_EXCL and O_NOFOLLOW: a file or a link already there makes this fail.
    Descritor f(::open(caminho.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (f.get() < 0) return qa::fail(erroDoSistema("open", caminho, errno));
    if (::fchmod(f.get(), 0700) != 0) return qa::fail(erroDoSistema("chmod", caminho, errno));
    size_t feito = 0;
    while (feito < bytes.size()) {
        const ssize_t w = ::write(f.get(), bytes.data() + feito, bytes.size() - feito);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return qa::fail(erroDoSistema("write", caminho, w < 0 ? errno : EIO));
        feito += static_cast<size_t>(w);
    }
    if (!f.fechar()) return qa::fail(erroDoSistema("close", caminho, errno));
    return caminho;
}

namespace {

// The whole file, read through `fd`; nullopt on a read error.
std::optional<std::string> lerTudo(int fd) {
    std::string r;
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return r;
        r.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace

// The stand-in for the detached start: a new session, the standard streams on /dev/null, no other
// descriptor inherited, default signal handling. The program is started from the descriptor its
// bytes were compared through, so a file put in its place under the same name is never run.
qa::Error iniciarInstaladorSilencioso(const std::string& caminho, std::span<const uint8_t> conferido) {
    int fd = ::open(caminho.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && fd <= 2) {  // above the standard three, which the start below replaces
        const int alto = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        ::close(fd);
        fd = alto;
    }
    Descritor arquivo(fd);
    if (arquivo.get() < 0) return erroDoSistema("open", caminho, errno);
    const std::optional<std::string> lido = lerTudo(arquivo.get());
    if (!lido) return erroDoSistema("read", caminho, errno);
    if (!std::equal(lido->begin(), lido->end(), conferido.begin(), conferido.end(),
                    [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; })) {
        return qa::plainError("open " + caminho + ": o arquivo mudou depois de conferido");
    }

    posix_spawn_file_actions_t acoes;
    if (int e = posix_spawn_file_actions_init(&acoes); e != 0)
        return erroDoSistema("posix_spawn", caminho, e);
    struct LiberarAcoes {
        posix_spawn_file_actions_t* a;
        ~LiberarAcoes() { posix_spawn_file_actions_destroy(a); }
    } liberarAcoes{&acoes};
    posix_spawnattr_t atributos;
    if (int e = posix_spawnattr_init(&atributos); e != 0) return erroDoSistema("posix_spawn", caminho, e);
    struct LiberarAtributos {
        posix_spawnattr_t* a;
        ~LiberarAtributos() { posix_spawnattr_destroy(a); }
    } liberarAtributos{&atributos};

    // The program is executed as /proc/self/fd/3 of the new process. Descriptor 3 stays open in it
    // (read only, on its own file): an interpreter that runs a script opens that name in turn.
    constexpr int kDescritorPrograma = 3;
    int e = posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
    if (e == 0) e = posix_spawn_file_actions_addopen(&acoes, 1, "/dev/null", O_WRONLY, 0);
    if (e == 0) e = posix_spawn_file_actions_addopen(&acoes, 2, "/dev/null", O_WRONLY, 0);
    if (e == 0) e = posix_spawn_file_actions_adddup2(&acoes, arquivo.get(), kDescritorPrograma);
    if (e == 0) e = posix_spawn_file_actions_addclosefrom_np(&acoes, kDescritorPrograma + 1);
    // The host ignores SIGPIPE; the installer starts with the default.
    sigset_t padrao, vazio;
    sigemptyset(&padrao);
    sigaddset(&padrao, SIGPIPE);
    sigemptyset(&vazio);
    if (e == 0) e = posix_spawnattr_setsigdefault(&atributos, &padrao);
    if (e == 0) e = posix_spawnattr_setsigmask(&atributos, &vazio);
    if (e == 0) {
        e = posix_spawnattr_setflags(&atributos,
                                     POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    if (e != 0) return erroDoSistema("posix_spawn", caminho, e);

    std::string programa = caminho;
    std::string argumento = "/S";
    char* argv[] = {programa.data(), argumento.data(), nullptr};
    const std::string pelaDescricao = "/proc/self/fd/" + std::to_string(kDescritorPrograma);
    pid_t pid = 0;
    // posix_spawn returns once the new program is executing (or failed to): the descriptor may close.
    e = posix_spawn(&pid, pelaDescricao.c_str(), &acoes, &atributos, argv, environ);
    if (e != 0) return erroDoSistema("posix_spawn", caminho, e);
    return nullptr;
}

}  // namespace host
