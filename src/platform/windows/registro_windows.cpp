// Registration on Windows: the per-user registry keys of the browsers (advapi32, bound by name on
// first use) and the files and paths that the installation needs; for the diagnostic report, the
// per-user and machine-wide keys read back.
#include "platform/windows/registro_windows.hpp"

#include <windows.h>

#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "base/caminhos.hpp"
#include "host/diagnostico.hpp"
#include "host/manifesto.hpp"
#include "host/registro.hpp"
#include "win/handles.hpp"
#include "win/system_message.hpp"
#include "win/text.hpp"

namespace host {
namespace {

using qa::win::advapi32;
using qa::win::narrow;
using qa::win::wide;

// Wraps a Windows error code with the system's text for it; callers pass GetLastError() or a
// registry call's LSTATUS.
qa::Error erroDoSistema(DWORD codigo) {
    return std::make_shared<ErroSistema>(codigo, qa::win::systemMessage(codigo));
}

// The same error, wrapped with the operation and path it happened in, e.g. "apagar <path>" with
// ERROR_ACCESS_DENIED.
qa::Error erroEm(const std::string& operacao, DWORD codigo) {
    return qa::wrapError(operacao, erroDoSistema(codigo));
}

}  // namespace

// The manifests go in the executable's own folder, whatever the second argument.
qa::Result<std::string> pastaDosManifestos(const std::string& caminhoExe, bool) {
    return pastaDe(caminhoExe);
}

// Starts at MAX_PATH (260) characters and doubles while GetModuleFileNameW fills the whole buffer,
// which is how it signals truncation: 260, 520, 1040 and so on up to 66560. A buffer still full at
// that size fails as ERROR_INSUFFICIENT_BUFFER.
qa::Result<std::string> caminhoDoExecutavel() {
    std::wstring buf(MAX_PATH, L'\0');
    while (true) {
        // Cleared so that the code read after a failure belongs to this call.
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return qa::fail(erroEm("caminho do executável", GetLastError()));
        if (n < buf.size()) {
            buf.resize(n);
            return narrow(buf);
        }
        if (buf.size() >= 65536) return qa::fail(erroEm("caminho do executável", ERROR_INSUFFICIENT_BUFFER));
        buf.resize(buf.size() * 2);
    }
}

qa::Result<std::string> caminhoAbsoluto(const std::string& caminho) {
    const std::wstring w = wide(caminho);
    // Asked with no buffer, GetFullPathNameW returns the size needed including the terminating
    // NUL. The second call returns the length without it, so a result of n or more means the
    // answer grew between the two calls.
    const DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0) return qa::fail(erroEm("caminho absoluto de " + caminho, GetLastError()));
    std::wstring buf(n, L'\0');
    const DWORD m = GetFullPathNameW(w.c_str(), n, buf.data(), nullptr);
    if (m == 0 || m >= n) return qa::fail(erroEm("caminho absoluto de " + caminho, GetLastError()));
    buf.resize(m);
    return narrow(buf);
}

// CREATE_ALWAYS replaces any existing file, and no other handle may share it while it is open.
// Writes go in chunks of at most 1 GiB, since WriteFile takes a DWORD count, until every byte is
// out. Success is a null error.
qa::Error gravarArquivo(const std::string& caminho, std::string_view bytes) {
    const qa::win::UniqueKernelHandle f(CreateFileW(wide(caminho).c_str(), GENERIC_WRITE, 0, nullptr,
                                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return erroEm("abrir " + caminho, GetLastError());
    while (!bytes.empty()) {
        const DWORD pedir = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        DWORD escritos = 0;
        if (!WriteFile(f.get(), bytes.data(), pedir, &escritos, nullptr)) {
            return erroEm("gravar " + caminho, GetLastError());
        }
        // A write that reports success with zero bytes would loop forever, so it becomes
        // ERROR_WRITE_FAULT.
        if (escritos == 0) return erroEm("gravar " + caminho, ERROR_WRITE_FAULT);
        bytes.remove_prefix(escritos);
    }
    return nullptr;
}

qa::Result<std::string> lerArquivo(const std::string& caminho) {
    const qa::win::UniqueKernelHandle f(CreateFileW(wide(caminho).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return qa::fail(erroEm("abrir " + caminho, GetLastError()));
    std::string bytes;
    char buf[65536];
    // Reads in 64 KiB pieces until ReadFile reports zero bytes, the end of the file. Other
    // processes may read the file meanwhile but not write it.
    for (;;) {
        DWORD lidos = 0;
        if (!ReadFile(f.get(), buf, sizeof buf, &lidos, nullptr))
            return qa::fail(erroEm("ler " + caminho, GetLastError()));
        if (lidos == 0) break;
        bytes.append(buf, lidos);
    }
    return bytes;
}

qa::Error apagarArquivo(const std::string& caminho) {
    if (DeleteFileW(wide(caminho).c_str())) return nullptr;
    const DWORD e = GetLastError();
    // A file that is already gone counts as removed, so removing twice succeeds.
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return nullptr;
    return erroEm("apagar " + caminho, e);
}

std::string chaveDoNavegador(Navegador navegador) {
    const char* pai = "";
    switch (navegador) {
        case Navegador::chrome:
            pai = "Software\\Google\\Chrome\\NativeMessagingHosts\\";
            break;
        case Navegador::edge:
            pai = "Software\\Microsoft\\Edge\\NativeMessagingHosts\\";
            break;
        case Navegador::firefox:
            pai = "Software\\Mozilla\\NativeMessagingHosts\\";
            break;
    }
    return pai + std::string(kNomeHost);
}

qa::Error gravarChave(const std::string& chave, const std::string& valor) {
    const std::wstring nome = wide(chave);
    qa::win::UniqueRegKey h;
    // RegCreateKeyExW opens the key when it already exists, so registering again overwrites the
    // value.
    const LSTATUS criou =
        advapi32().RegCreateKeyExW(HKEY_CURRENT_USER, nome.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_WRITE, nullptr, h.put(), nullptr);
    if (criou != ERROR_SUCCESS) return erroDoSistema(static_cast<DWORD>(criou));
    // REG_SZ: the text and its terminating NUL, which the byte count includes.
    const std::wstring dados = wide(valor);
    const auto bytes = static_cast<DWORD>((dados.size() + 1) * sizeof(wchar_t));
    // A null value name sets the key's default value, the one the browser reads for the manifest
    // path.
    const LSTATUS definiu = advapi32().RegSetValueExW(h.get(), nullptr, 0, REG_SZ,
                                                      reinterpret_cast<const BYTE*>(dados.c_str()), bytes);
    if (definiu != ERROR_SUCCESS) return erroDoSistema(static_cast<DWORD>(definiu));
    return nullptr;
}

qa::Error apagarChave(const std::string& chave) {
    // RegDeleteKeyW removes this key only. A key that is already absent counts as removed.
    const auto r = static_cast<DWORD>(advapi32().RegDeleteKeyW(HKEY_CURRENT_USER, wide(chave).c_str()));
    if (r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND || r == ERROR_PATH_NOT_FOUND) return nullptr;
    return erroEm("apagar a chave HKEY_CURRENT_USER\\" + chave, r);
}

qa::Error registrarNoNavegador(Navegador navegador, const std::string& caminhoManifesto) {
    // The error is wrapped once more, as coming from the Windows registry.
    if (auto e = gravarChave(chaveDoNavegador(navegador), caminhoManifesto))
        return qa::wrapError("registro do Windows", e);
    return nullptr;
}

qa::Error removerDoNavegador(Navegador navegador) {
    if (auto e = apagarChave(chaveDoNavegador(navegador))) return qa::wrapError("registro do Windows", e);
    return nullptr;
}

// Builds one entry per browser and registry place, browsers outermost: 3 browsers × 3 places gives
// 9 entries. Each entry holds the manifest path found, an error text, or neither when the key is
// absent.
std::vector<LocalDeRegistro> locaisDeRegistro() {
    struct Raiz {
        HKEY chave;
        const char* nome;
        REGSAM visao;
        const char* sufixo;
    };
    // The browsers read the machine-wide keys in both registry views.
    static const Raiz raizes[] = {
        {HKEY_CURRENT_USER, "HKCU", 0, ""},
        {HKEY_LOCAL_MACHINE, "HKLM", KEY_WOW64_64KEY, ""},
        {HKEY_LOCAL_MACHINE, "HKLM", KEY_WOW64_32KEY, " (registro de 32 bits)"},
    };
    static const std::pair<Navegador, const char*> navegadores[] = {
        {Navegador::chrome, "Chrome"}, {Navegador::edge, "Edge"}, {Navegador::firefox, "Firefox"}};
    std::vector<LocalDeRegistro> r;
    for (const auto& [navegador, nome] : navegadores) {
        for (const Raiz& raiz : raizes) {
            LocalDeRegistro l;
            l.navegador = nome;
            l.sistema = raiz.chave == HKEY_LOCAL_MACHINE;
            l.firefox = navegador == Navegador::firefox;
            const std::string chave = chaveDoNavegador(navegador);
            l.onde = std::string(raiz.nome) + "\\" + chave + raiz.sufixo;
            qa::win::UniqueRegKey h;
            // HKCU is opened with no view flag; the two HKLM entries force the 64-bit view and the
            // 32-bit view.
            const LSTATUS abriu = advapi32().RegOpenKeyExW(raiz.chave, wide(chave).c_str(), 0,
                                                           KEY_QUERY_VALUE | raiz.visao, h.put());
            // An absent key is no error: the entry goes out with neither a manifest nor an error.
            if (abriu == ERROR_FILE_NOT_FOUND) {
                r.push_back(std::move(l));
                continue;
            }
            if (abriu != ERROR_SUCCESS) {
                l.erro = qa::win::systemMessage(static_cast<DWORD>(abriu));
                r.push_back(std::move(l));
                continue;
            }
            DWORD tipo = 0, bytes = 0;
            // The first query only sizes the value. One extra wchar_t keeps a NUL after the text
            // even when the stored text has none; e.g. 10 bytes give 6 characters.
            LSTATUS leu = advapi32().RegQueryValueExW(h.get(), nullptr, nullptr, &tipo, nullptr, &bytes);
            std::wstring valor(bytes / sizeof(wchar_t) + 1, L'\0');
            if (leu == ERROR_SUCCESS) {
                bytes = static_cast<DWORD>(valor.size() * sizeof(wchar_t));
                leu = advapi32().RegQueryValueExW(h.get(), nullptr, nullptr, &tipo,
                                                  reinterpret_cast<BYTE*>(valor.data()), &bytes);
            }
            // A missing default value, or one that is not text, is reported as a key without the
            // manifest path.
            if (leu != ERROR_SUCCESS || (tipo != REG_SZ && tipo != REG_EXPAND_SZ)) {
                l.erro = "a chave existe, mas sem o caminho do manifesto como valor padrão";
            } else {
                // Cut at the first NUL, which drops the terminator the value may carry.
                valor.resize(wcsnlen(valor.c_str(), valor.size()));
                l.manifesto = narrow(valor);
            }
            r.push_back(std::move(l));
        }
    }
    return r;
}

}  // namespace host
