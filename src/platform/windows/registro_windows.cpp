// Registration on Windows: the per-user registry keys of the browsers (advapi32, bound by name on
// first use) and the files and paths that the installation needs.
#include <windows.h>

#include <string>

#include "common/utf.hpp"
#include "host/instalar.hpp"

namespace host {
namespace {

// The system's message for a Windows error code, without the line break it ends with.
std::string mensagemDoSistema(DWORD codigo) {
    wchar_t* texto = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        codigo, 0, reinterpret_cast<wchar_t*>(&texto), 0, nullptr);
    std::string r;
    if (n > 0 && texto)
        r = qa::utf::fromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(texto), n));
    if (texto) LocalFree(texto);
    while (!r.empty() && (r.back() == '\n' || r.back() == '\r' || r.back() == ' ')) r.pop_back();
    if (r.empty()) r = "erro do Windows " + std::to_string(codigo);
    return r;
}

qa::Error erroDoSistema(DWORD codigo) {
    return std::make_shared<ErroSistema>(codigo, mensagemDoSistema(codigo));
}

qa::Error erroEm(const std::string& operacao, DWORD codigo) {
    return qa::wrapError(operacao, erroDoSistema(codigo));
}

std::wstring largo(std::string_view s) {
    const std::u16string u = qa::utf::toUtf16(s);
    return std::wstring(u.begin(), u.end());
}

std::string estreito(std::wstring_view w) {
    return qa::utf::fromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}

// The registry calls, looked up in advapi32 from the system folder on first use.
struct Registro {
    decltype(&RegCreateKeyExW) criar = nullptr;
    decltype(&RegSetValueExW) definir = nullptr;
    decltype(&RegCloseKey) fechar = nullptr;
    decltype(&RegDeleteKeyW) apagar = nullptr;
    DWORD falha = ERROR_SUCCESS;  // why the lookup failed
};

template <class F>
void achar(HMODULE m, const char* nome, F& destino, DWORD& falha) {
    destino = reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(m, nome)));
    if (!destino && falha == ERROR_SUCCESS) falha = GetLastError();
}

const Registro& registro() {
    static const Registro r = [] {
        Registro a;
        const HMODULE m = LoadLibraryExW(L"advapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!m) {
            a.falha = GetLastError();
            return a;
        }
        achar(m, "RegCreateKeyExW", a.criar, a.falha);
        achar(m, "RegSetValueExW", a.definir, a.falha);
        achar(m, "RegCloseKey", a.fechar, a.falha);
        achar(m, "RegDeleteKeyW", a.apagar, a.falha);
        return a;
    }();
    return r;
}

// An open registry key, closed on every way out.
class ChaveAberta {
public:
    ChaveAberta() = default;
    ChaveAberta(const ChaveAberta&) = delete;
    ChaveAberta& operator=(const ChaveAberta&) = delete;
    ~ChaveAberta() {
        if (h_) (void)registro().fechar(h_);
    }
    HKEY* endereco() { return &h_; }
    HKEY get() const { return h_; }

private:
    HKEY h_ = nullptr;
};

// A file handle, closed on every way out.
class Arquivo {
public:
    explicit Arquivo(HANDLE h) : h_(h) {}
    Arquivo(const Arquivo&) = delete;
    Arquivo& operator=(const Arquivo&) = delete;
    ~Arquivo() {
        if (valido()) CloseHandle(h_);
    }
    bool valido() const { return h_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

}  // namespace

qa::Result<std::string> caminhoDoExecutavel() {
    std::wstring buf(MAX_PATH, L'\0');
    while (true) {
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return qa::fail(erroEm("caminho do executável", GetLastError()));
        if (n < buf.size()) {
            buf.resize(n);
            return estreito(buf);
        }
        if (buf.size() >= 65536) return qa::fail(erroEm("caminho do executável", ERROR_INSUFFICIENT_BUFFER));
        buf.resize(buf.size() * 2);
    }
}

qa::Result<std::string> caminhoAbsoluto(const std::string& caminho) {
    const std::wstring w = largo(caminho);
    const DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0) return qa::fail(erroEm("caminho absoluto de " + caminho, GetLastError()));
    std::wstring buf(n, L'\0');
    const DWORD m = GetFullPathNameW(w.c_str(), n, buf.data(), nullptr);
    if (m == 0 || m >= n) return qa::fail(erroEm("caminho absoluto de " + caminho, GetLastError()));
    buf.resize(m);
    return estreito(buf);
}

qa::Error gravarArquivo(const std::string& caminho, std::string_view bytes) {
    const Arquivo f(CreateFileW(largo(caminho).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f.valido()) return erroEm("abrir " + caminho, GetLastError());
    while (!bytes.empty()) {
        const DWORD pedir = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        DWORD escritos = 0;
        if (!WriteFile(f.get(), bytes.data(), pedir, &escritos, nullptr)) {
            return erroEm("gravar " + caminho, GetLastError());
        }
        if (escritos == 0) return erroEm("gravar " + caminho, ERROR_WRITE_FAULT);
        bytes.remove_prefix(escritos);
    }
    return nullptr;
}

void apagarArquivo(const std::string& caminho) { (void)DeleteFileW(largo(caminho).c_str()); }

qa::Error gravarChave(const std::string& chave, const std::string& valor) {
    const Registro& r = registro();
    if (r.falha != ERROR_SUCCESS) return erroDoSistema(r.falha);
    const std::wstring nome = largo(chave);
    ChaveAberta h;
    const LSTATUS criou = r.criar(HKEY_CURRENT_USER, nome.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_WRITE, nullptr, h.endereco(), nullptr);
    if (criou != ERROR_SUCCESS) return erroDoSistema(static_cast<DWORD>(criou));
    // REG_SZ: the text and its terminating NUL, which the byte count includes.
    const std::wstring dados = largo(valor);
    const auto bytes = static_cast<DWORD>((dados.size() + 1) * sizeof(wchar_t));
    const LSTATUS definiu =
        r.definir(h.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(dados.c_str()), bytes);
    if (definiu != ERROR_SUCCESS) return erroDoSistema(static_cast<DWORD>(definiu));
    return nullptr;
}

void apagarChave(const std::string& chave) {
    const Registro& r = registro();
    if (r.apagar) (void)r.apagar(HKEY_CURRENT_USER, largo(chave).c_str());
}

}  // namespace host
