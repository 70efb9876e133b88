// Registration on Linux. Chrome, Chromium and Edge find native-messaging hosts by a manifest file in
// a per-user folder rather than a registry key, so each browser key stands for those folders: setting
// the key copies the manifest there under the key's last name, deleting it removes the copy. The
// folders live under $HOME, so tests can point HOME at a temporary folder.
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "host/registrar.hpp"

namespace host {
namespace {

qa::Error erroDoSistema(int codigo) {
    return std::make_shared<ErroSistema>(static_cast<uint32_t>(codigo),
                                         std::generic_category().message(codigo));
}

qa::Error erroEm(const std::string& operacao, int codigo) {
    return qa::wrapError(operacao, erroDoSistema(codigo));
}

struct Destino {
    std::string_view prefixo;                // the key without its last name
    std::array<std::string_view, 2> pastas;  // under $HOME; an empty entry is unused
};

constexpr std::array<Destino, 2> kDestinos = {{
    {"Software\\Google\\Chrome\\NativeMessagingHosts\\",
     {".config/google-chrome/NativeMessagingHosts", ".config/chromium/NativeMessagingHosts"}},
    {"Software\\Microsoft\\Edge\\NativeMessagingHosts\\",
     {".config/microsoft-edge/NativeMessagingHosts", ""}},
}};

std::string pastaPessoal() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

// The manifest files that stand for a key; empty for a key no browser folder stands for.
std::vector<std::string> arquivosDaChave(std::string_view chave) {
    std::vector<std::string> r;
    const std::string casa = pastaPessoal();
    for (const auto& d : kDestinos) {
        if (!chave.starts_with(d.prefixo)) continue;
        const std::string_view nome = chave.substr(d.prefixo.size());
        if (nome.empty() || nome.find_first_of("\\/") != std::string_view::npos || casa.empty()) return {};
        for (const auto pasta : d.pastas) {
            if (!pasta.empty())
                r.push_back(casa + "/" + std::string(pasta) + "/" + std::string(nome) + ".json");
        }
    }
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

}  // namespace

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

void apagarArquivo(const std::string& caminho) { (void)::unlink(caminho.c_str()); }

qa::Error gravarChave(const std::string& chave, const std::string& valor) {
    const auto arquivos = arquivosDaChave(chave);
    if (arquivos.empty()) return erroDoSistema(ENOENT);
    const auto bytes = lerArquivo(valor);
    if (!bytes) return bytes.error();
    for (const auto& arquivo : arquivos) {
        if (auto e = criarPastas(arquivo.substr(0, arquivo.rfind('/')))) return e;
        if (auto e = gravarArquivo(arquivo, *bytes)) return e;
    }
    return nullptr;
}

void apagarChave(const std::string& chave) {
    for (const auto& arquivo : arquivosDaChave(chave)) apagarArquivo(arquivo);
}

}  // namespace host
