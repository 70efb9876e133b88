// The downloaded installer on Windows: a private folder in the user's temporary folder, the file
// in it, and its detached start.
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/iniciar_instalador.hpp"
#include "win/handles.hpp"
#include "win/system_message.hpp"
#include "win/text.hpp"

namespace host {
namespace {

using qa::win::advapi32;
using qa::win::narrow;
using qa::win::UniqueKernelHandle;
using qa::win::wide;

// "operation path: system message", as the file-system and process-start errors read.
qa::Error erroDoSistema(std::string_view operacao, const std::string& caminho, DWORD codigo) {
    return qa::plainError(std::string(operacao) + " " + caminho + ": " + qa::win::systemMessage(codigo));
}

// A security descriptor whose DACL grants everything to the current user and nothing to anyone
// else, not taking entries from the parent folder; inherited by what is created inside.
class SoDoUsuario {
public:
    DWORD preparar() {
        HANDLE t = nullptr;
        if (!advapi32().OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &t)) return GetLastError();
        UniqueKernelHandle token(t);
        DWORD tam = 0;
        advapi32().GetTokenInformation(token.get(), TokenUser, nullptr, 0, &tam);
        if (tam == 0) return GetLastError();
        usuario_.resize(tam);
        if (!advapi32().GetTokenInformation(token.get(), TokenUser, usuario_.data(), tam, &tam))
            return GetLastError();
        PSID sid = reinterpret_cast<TOKEN_USER*>(usuario_.data())->User.Sid;
        const DWORD tamAcl =
            sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + advapi32().GetLengthSid(sid);
        acl_.resize((tamAcl + 3) & ~3u);
        auto* acl = reinterpret_cast<ACL*>(acl_.data());
        if (!advapi32().InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION))
            return GetLastError();
        if (!advapi32().AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                                              FILE_ALL_ACCESS, sid)) {
            return GetLastError();
        }
        if (!advapi32().InitializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION))
            return GetLastError();
        if (!advapi32().SetSecurityDescriptorDacl(&sd_, TRUE, acl, FALSE)) return GetLastError();
        if (!advapi32().SetSecurityDescriptorControl(&sd_, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
            return GetLastError();
        sa_ = SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), &sd_, FALSE};
        return ERROR_SUCCESS;
    }
    SECURITY_ATTRIBUTES* atributos() { return &sa_; }

private:
    std::vector<uint8_t> usuario_;
    std::vector<uint8_t> acl_;
    SECURITY_DESCRIPTOR sd_{};
    SECURITY_ATTRIBUTES sa_{};
};

bool temEspaco(std::wstring_view s) { return s.find_first_of(L" \t") != std::wstring_view::npos; }

}  // namespace

qa::Result<std::string> criarPastaPrivada(std::string_view prefixo) {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(static_cast<DWORD>(std::size(temp)), temp);
    if (n == 0 || n > MAX_PATH) return qa::fail(erroDoSistema("GetTempPath", "", GetLastError()));
    std::wstring base(temp, n);
    if (base.back() != L'\\') base += L'\\';

    SoDoUsuario seguranca;
    if (const DWORD e = seguranca.preparar(); e != ERROR_SUCCESS) {
        return qa::fail(erroDoSistema("mkdir", narrow(base), e));
    }
    // A name no one can guess, and a folder that must not exist yet: one that someone else made
    // beforehand is never used.
    DWORD ultimo = ERROR_ALREADY_EXISTS;
    std::wstring caminho;
    for (int tentativa = 0; tentativa < 100; ++tentativa) {
        uint64_t aleatorio = 0;
        if (qa::win::bcrypt().BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&aleatorio), sizeof aleatorio,
                                              BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0) {
            return qa::fail(qa::plainError("mkdir " + narrow(base) + ": sem números aleatórios"));
        }
        caminho = base + wide(prefixo) + std::to_wstring(aleatorio);
        if (CreateDirectoryW(caminho.c_str(), seguranca.atributos())) return narrow(caminho);
        ultimo = GetLastError();
        if (ultimo != ERROR_ALREADY_EXISTS) break;
    }
    return qa::fail(erroDoSistema("mkdir", narrow(caminho), ultimo));
}

qa::Result<std::string> gravarArquivoNovo(const std::string& pasta, std::string_view nome,
                                          std::span<const uint8_t> bytes) {
    const std::string caminho = pasta + "\\" + std::string(nome);
    SoDoUsuario seguranca;
    if (const DWORD e = seguranca.preparar(); e != ERROR_SUCCESS)
        return qa::fail(erroDoSistema("open", caminho, e));
    // CREATE_NEW: a file already there, or a link in its place, makes this fail.
    UniqueKernelHandle f(CreateFileW(wide(caminho).c_str(), GENERIC_WRITE, 0, seguranca.atributos(),
                                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return qa::fail(erroDoSistema("open", caminho, GetLastError()));
    size_t feito = 0;
    while (feito < bytes.size()) {
        const auto pedir = static_cast<DWORD>(std::min<size_t>(bytes.size() - feito, 1u << 30));
        DWORD escritos = 0;
        if (!WriteFile(f.get(), bytes.data() + feito, pedir, &escritos, nullptr) || escritos == 0) {
            return qa::fail(erroDoSistema("write", caminho, GetLastError()));
        }
        feito += escritos;
    }
    if (!CloseHandle(f.release())) return qa::fail(erroDoSistema("close", caminho, GetLastError()));
    return caminho;
}

qa::Error iniciarInstaladorSilencioso(const std::string& caminho, std::span<const uint8_t> conferido) {
    const std::wstring programa = wide(caminho);
    // Held open until the process exists: reading shared, writing and deleting (renaming too) not,
    // so the bytes compared here are the bytes the new process is made of. A link in the file's
    // place is opened as itself, never followed, and so never matches.
    UniqueKernelHandle arquivo(
        CreateFileW(programa.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!arquivo) return erroDoSistema("open", caminho, GetLastError());
    std::vector<uint8_t> lido;
    uint8_t bloco[65536];
    while (true) {
        DWORD n = 0;
        if (!ReadFile(arquivo.get(), bloco, sizeof bloco, &n, nullptr)) {
            return erroDoSistema("read", caminho, GetLastError());
        }
        if (n == 0) break;
        lido.insert(lido.end(), bloco, bloco + n);
    }
    if (!std::equal(lido.begin(), lido.end(), conferido.begin(), conferido.end())) {
        return qa::plainError("open " + caminho + ": o arquivo mudou depois de conferido");
    }

    std::wstring linha = temEspaco(programa) ? L"\"" + programa + L"\"" : programa;
    linha += L" /S";

    // The installer's standard streams are the null device, so that it holds none of the browser's
    // pipes; these three are the only handles it inherits.
    SECURITY_ATTRIBUTES herdavel{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const auto nulo = [&herdavel](DWORD acesso) {
        return CreateFileW(L"NUL", acesso, FILE_SHARE_READ | FILE_SHARE_WRITE, &herdavel, OPEN_EXISTING, 0,
                           nullptr);
    };
    UniqueKernelHandle entrada(nulo(GENERIC_READ));
    UniqueKernelHandle saida(nulo(GENERIC_WRITE));
    UniqueKernelHandle erro(nulo(GENERIC_WRITE));
    if (!entrada || !saida || !erro) {
        return erroDoSistema("open", "NUL", GetLastError());
    }
    HANDLE herdados[3] = {entrada.get(), saida.get(), erro.get()};

    SIZE_T tam = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &tam);
    std::vector<uint8_t> memoria(tam);
    auto* atributos = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(memoria.data());
    if (!InitializeProcThreadAttributeList(atributos, 1, 0, &tam)) {
        return erroDoSistema("CreateProcess", caminho, GetLastError());
    }
    struct Lista {
        LPPROC_THREAD_ATTRIBUTE_LIST a;
        ~Lista() { DeleteProcThreadAttributeList(a); }
    } lista{atributos};
    if (!UpdateProcThreadAttribute(atributos, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, herdados, sizeof herdados,
                                   nullptr, nullptr)) {
        return erroDoSistema("CreateProcess", caminho, GetLastError());
    }

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    si.StartupInfo.wShowWindow = SW_HIDE;
    si.StartupInfo.hStdInput = entrada.get();
    si.StartupInfo.hStdOutput = saida.get();
    si.StartupInfo.hStdError = erro.get();
    si.lpAttributeList = atributos;

    // Outside the browser's job first; where the job forbids that, detached inside it.
    DWORD codigo = ERROR_SUCCESS;
    for (const DWORD flags : {DWORD{CREATE_BREAKAWAY_FROM_JOB | DETACHED_PROCESS}, DWORD{DETACHED_PROCESS}}) {
        std::vector<wchar_t> comando(linha.begin(), linha.end());  // CreateProcessW may write to it
        comando.push_back(L'\0');
        PROCESS_INFORMATION pi{};
        if (CreateProcessW(programa.c_str(), comando.data(), nullptr, nullptr, TRUE,
                           flags | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &si.StartupInfo, &pi)) {
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
            return nullptr;
        }
        codigo = GetLastError();
    }
    return erroDoSistema("CreateProcess", caminho, codigo);
}

}  // namespace host
