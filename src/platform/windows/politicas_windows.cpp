// The administrators' settings on Windows: HKLM\Software\Policies\Quillar PDF\Assinador (64-bit
// view), where group policy and device management write and no user can. And whether the running
// exe is a machine-wide installation, told by where it is.
#include <windows.h>

#include <cstring>
#include <cwchar>
#include <cwctype>
#include <optional>
#include <string>
#include <vector>

#include "host/manifesto.hpp"
#include "host/politicas.hpp"
#include "host/registro.hpp"
#include "win/handles.hpp"
#include "win/text.hpp"

namespace host {
namespace {

using qa::win::advapi32;
using qa::win::narrow;
using qa::win::wide;

constexpr wchar_t kChavePoliticas[] = L"Software\\Policies\\Quillar PDF\\Assinador";
// Where the machine-wide package records its folder (msi/quillar-assinador.wxs).
constexpr wchar_t kChaveProduto[] = L"Software\\Quillar PDF\\Quillar Assinador";

// A value of an open key: its type and bytes; nullopt when it is not there.
struct Valor {
    DWORD tipo = 0;
    std::vector<BYTE> bytes;
};
std::optional<Valor> lerValor(HKEY chave, const wchar_t* nome) {
    DWORD tipo = 0, tamanho = 0;
    if (advapi32().RegQueryValueExW(chave, nome, nullptr, &tipo, nullptr, &tamanho) != ERROR_SUCCESS)
        return std::nullopt;
    Valor v;
    v.tipo = tipo;
    v.bytes.resize(tamanho + sizeof(wchar_t));
    tamanho = static_cast<DWORD>(v.bytes.size());
    if (advapi32().RegQueryValueExW(chave, nome, nullptr, &tipo, v.bytes.data(), &tamanho) != ERROR_SUCCESS)
        return std::nullopt;
    v.bytes.resize(tamanho);
    return v;
}

std::optional<std::string> texto(const Valor& v) {
    if (v.tipo != REG_SZ) return std::nullopt;
    std::wstring w(reinterpret_cast<const wchar_t*>(v.bytes.data()), v.bytes.size() / sizeof(wchar_t));
    w.resize(wcsnlen(w.c_str(), w.size()));
    return narrow(w);
}

// A text value of a machine-wide key (64-bit view); empty when absent.
std::string textoDaMaquina(const wchar_t* chave, const wchar_t* nome) {
    qa::win::UniqueRegKey h;
    if (advapi32().RegOpenKeyExW(HKEY_LOCAL_MACHINE, chave, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, h.put()) !=
        ERROR_SUCCESS)
        return {};
    const auto v = lerValor(h.get(), nome);
    if (!v) return {};
    return texto(*v).value_or("");
}

// Lower case, "/" as "\", one "\" at the end: two folders compare equal as Windows names them.
std::wstring pastaComparavel(const std::string& pasta) {
    std::wstring w = wide(pasta);
    for (auto& c : w) {
        if (c == L'/') c = L'\\';
    }
    for (auto& c : w) c = static_cast<wchar_t>(std::towlower(c));
    if (w.empty() || w.back() != L'\\') w += L'\\';
    return w;
}

}  // namespace

Politicas lerPoliticas() {
    Politicas p;
    p.onde = "HKLM\\Software\\Policies\\Quillar PDF\\Assinador";
    qa::win::UniqueRegKey h;
    if (advapi32().RegOpenKeyExW(HKEY_LOCAL_MACHINE, kChavePoliticas, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                                 h.put()) != ERROR_SUCCESS)
        return p;
    p.existe = true;
    if (const auto v = lerValor(h.get(), L"AtualizacaoDesativada")) {
        if (v->tipo == REG_DWORD && v->bytes.size() == sizeof(DWORD)) {
            DWORD n = 0;
            std::memcpy(&n, v->bytes.data(), sizeof n);
            p.atualizacaoDesativada = n != 0;
        } else {
            p.problemas.push_back("AtualizacaoDesativada deve ser REG_DWORD (1 desativa, 0 não)");
        }
    }
    if (const auto v = lerValor(h.get(), L"Proxy")) {
        if (const auto t = texto(*v)) {
            p.proxy = *t;
        } else {
            p.problemas.push_back("Proxy deve ser REG_SZ, no formato host:porta");
        }
    }
    return p;
}

bool instalacaoParaTodos() {
    const auto exe = caminhoDoExecutavel();
    if (!exe) return false;
    const std::wstring pasta = pastaComparavel(pastaDe(*exe));
    // Where Windows keeps programs for every user; a user cannot write there.
    for (const wchar_t* nome : {L"ProgramFilesDir", L"ProgramFilesDir (x86)", L"ProgramW6432Dir"}) {
        const std::string raiz = textoDaMaquina(L"Software\\Microsoft\\Windows\\CurrentVersion", nome);
        if (!raiz.empty() && pasta.starts_with(pastaComparavel(raiz))) return true;
    }
    // Or the folder the machine-wide package was told to use (INSTALLDIR), recorded under HKLM.
    const std::string registrada = textoDaMaquina(kChaveProduto, L"PastaDeInstalacao");
    return !registrada.empty() && pasta == pastaComparavel(registrada);
}

namespace politicas_teste {
void arquivo(const std::string&) {}
}  // namespace politicas_teste

}  // namespace host
