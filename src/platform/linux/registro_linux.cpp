// Registration on Linux. Chrome, Chromium, Edge and Firefox find native-messaging hosts by a manifest
// file in a per-user folder of each browser, named after the host: registering copies the manifest there,
// removing deletes the copy. The folders live under $HOME, so tests can point HOME at a temporary
// folder. The host that the Debian package installs in /usr/bin (QA_PACOTE) keeps a user's own
// manifests in the user's data folder, since no user writes beside it.
// The diagnostic report also looks at the system-wide folders that a package fills.
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <vector>

#include "host/diagnostico.hpp"
#include "host/manifesto.hpp"
#include "host/registro.hpp"
#include "platform/linux/registro_linux.hpp"

namespace host {
namespace {

qa::Error erroDoSistema(int codigo) {
    return std::make_shared<ErroSistema>(static_cast<uint32_t>(codigo),
                                         std::generic_category().message(codigo));
}

qa::Error erroEm(const std::string& operacao, int codigo) {
    return qa::wrapError(operacao, erroDoSistema(codigo));
}

// The browser's per-user manifest folders, under $HOME. Chromium reads the same manifests as Chrome.
std::vector<std::string_view> pastasDoNavegador(Navegador navegador) {
    std::vector<std::string_view> r;
    for (const PastaDeManifesto& p : kPastasDeManifesto) {
        if (p.navegador == navegador && !p.sistema) r.push_back(p.pasta);
    }
    return r;
}

std::string pastaPessoal() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

// The manifest files through which the browser finds the host; empty when there is no home folder.
std::vector<std::string> arquivosDoNavegador(Navegador navegador) {
    std::vector<std::string> r;
    const std::string casa = pastaPessoal();
    if (casa.empty()) return r;
    for (const auto pasta : pastasDoNavegador(navegador))
        r.push_back(casa + "/" + std::string(pasta) + "/" + std::string(kNomeHost) + ".json");
    return r;
}

// mkdir -p, each new folder 0755.
qa::Error criarPastas(const std::string& pasta) {
    for (size_t i = 1; i <= pasta.size(); ++i) {
        if (i < pasta.size() && pasta[i] != '/') continue;
        const std::string parte = pasta.substr(0, i);
        if (::mkdir(parte.c_str(), 0755) != 0 && errno != EEXIST)
            return erroEm("criar a pasta " + parte, errno);
    }
    return nullptr;
}

}  // namespace

qa::Result<std::string> lerArquivo(const std::string& caminho) {
    const int fd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return qa::fail(erroEm("abrir " + caminho, errno));
    std::string bytes;
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            return qa::fail(erroEm("ler " + caminho, e));
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return bytes;
}

qa::Result<std::string> pastaDosManifestos([[maybe_unused]] const std::string& caminhoExe,
                                           [[maybe_unused]] bool criar) {
#ifdef QA_PACOTE
    std::string pasta;
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') {
        pasta = x;
    } else {
        const std::string casa = pastaPessoal();
        if (casa.empty()) return qa::fail(erroEm("pasta pessoal", ENOENT));
        pasta = casa + "/.local/share";
    }
    pasta += "/quillar-assinador";
    if (criar) {
        if (auto e = criarPastas(pasta)) return qa::fail(e);
    }
    return pasta;
#else
    return pastaDe(caminhoExe);
#endif
}

qa::Result<std::string> caminhoDoExecutavel() {
    std::string buf(PATH_MAX, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return qa::fail(erroEm("ler /proc/self/exe", errno));
    if (static_cast<size_t>(n) >= buf.size()) return qa::fail(erroDoSistema(ENAMETOOLONG));
    buf.resize(static_cast<size_t>(n));
    return buf;
}

qa::Result<std::string> caminhoAbsoluto(const std::string& caminho) {
    if (caminho.starts_with('/')) return caminho;
    std::string pasta(PATH_MAX, '\0');
    if (!::getcwd(pasta.data(), pasta.size())) return qa::fail(erroEm("pasta atual", errno));
    pasta.resize(std::char_traits<char>::length(pasta.c_str()));
    return pasta + (pasta.ends_with('/') ? "" : "/") + caminho;
}

qa::Error gravarArquivo(const std::string& caminho, std::string_view bytes) {
    const int fd = ::open(caminho.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return erroEm("abrir " + caminho, errno);
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int e = n < 0 ? errno : EIO;
            ::close(fd);
            return erroEm("gravar " + caminho, e);
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    if (::close(fd) != 0) return erroEm("gravar " + caminho, errno);
    return nullptr;
}

qa::Error apagarArquivo(const std::string& caminho) {
    // Not there, or a folder on the way that is not one: nothing to remove.
    if (::unlink(caminho.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
        return erroEm("apagar " + caminho, errno);
    return nullptr;
}

qa::Error registrarNoNavegador(Navegador navegador, const std::string& caminhoManifesto) {
    // The same words as the Windows product's failure, which the installation notice shows.
    const auto falhou = [](qa::Error e) { return qa::wrapError("registro do Windows", std::move(e)); };
    const auto arquivos = arquivosDoNavegador(navegador);
    if (arquivos.empty()) return falhou(erroDoSistema(ENOENT));
    const auto bytes = lerArquivo(caminhoManifesto);
    if (!bytes) return falhou(bytes.error());
    for (const auto& arquivo : arquivos) {
        if (auto e = criarPastas(arquivo.substr(0, arquivo.rfind('/')))) return falhou(e);
        if (auto e = gravarArquivo(arquivo, *bytes)) return falhou(e);
    }
    return nullptr;
}

qa::Error removerDoNavegador(Navegador navegador) {
    qa::Error primeira;
    for (const auto& arquivo : arquivosDoNavegador(navegador)) {
        if (auto e = apagarArquivo(arquivo); e && !primeira) primeira = std::move(e);
    }
    return primeira;
}

std::vector<LocalDeRegistro> locaisDeRegistro() {
    struct Pasta {
        const char* navegador;
        bool sistema;
        bool firefox;
        std::string pasta;
    };
    const std::string casa = pastaPessoal();
    std::vector<Pasta> pastas;
    for (const PastaDeManifesto& p : kPastasDeManifesto) {
        pastas.push_back({p.nome, p.sistema, p.navegador == Navegador::firefox,
                          p.sistema ? std::string(p.pasta) : casa + "/" + std::string(p.pasta)});
    }
    // Distributions with a separate 64-bit library folder give Firefox that one too.
    struct stat st {};
    if (::lstat("/usr/lib64/mozilla", &st) == 0 && S_ISDIR(st.st_mode))
        pastas.push_back({"Firefox", true, true, "/usr/lib64/mozilla/native-messaging-hosts"});

    std::vector<LocalDeRegistro> r;
    for (const Pasta& p : pastas) {
        LocalDeRegistro l;
        l.navegador = p.navegador;
        l.sistema = p.sistema;
        l.firefox = p.firefox;
        l.onde = p.pasta + "/" + std::string(kNomeHost) + ".json";
        if (!p.sistema && casa.empty()) {
            l.erro = "sem pasta pessoal";
        } else if (::stat(l.onde.c_str(), &st) == 0) {
            l.manifesto = l.onde;
        } else if (errno != ENOENT && errno != ENOTDIR) {
            l.erro = std::generic_category().message(errno);
        }
        r.push_back(std::move(l));
    }
    return r;
}

}  // namespace host
