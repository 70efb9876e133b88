// The highest version offered to this user, in the current user's registry: the value
// "MaiorVersaoVista" (REG_SZ) of HKCU\Software\Quillar PDF\Quillar Assinador. The uninstaller
// leaves it, so that a reinstalled older release still refuses an older version file.
#include <windows.h>

#include <cwchar>
#include <string>

#include "host/versao_vista.hpp"
#include "win/handles.hpp"
#include "win/system_message.hpp"
#include "win/text.hpp"

namespace host {
namespace {

using qa::win::advapi32;

constexpr const wchar_t* kChave = L"Software\\Quillar PDF\\Quillar Assinador";
constexpr const wchar_t* kValor = L"MaiorVersaoVista";

qa::Error erro(std::string_view operacao, LSTATUS codigo) {
    return qa::plainError(std::string(operacao) + " HKCU\\Software\\Quillar PDF\\Quillar Assinador: " +
                          qa::win::systemMessage(static_cast<DWORD>(codigo)));
}

}  // namespace

qa::Result<std::string> lerMaiorVersaoVista() {
    qa::win::UniqueRegKey h;
    const LSTATUS abriu = advapi32().RegOpenKeyExW(HKEY_CURRENT_USER, kChave, 0, KEY_QUERY_VALUE, h.put());
    if (abriu == ERROR_FILE_NOT_FOUND) return std::string();
    if (abriu != ERROR_SUCCESS) return qa::fail(erro("RegOpenKeyEx", abriu));
    // A version is short; anything longer is not one.
    wchar_t valor[64] = {};
    DWORD tipo = 0, bytes = sizeof valor - sizeof(wchar_t);
    const LSTATUS leu =
        advapi32().RegQueryValueExW(h.get(), kValor, nullptr, &tipo, reinterpret_cast<BYTE*>(valor), &bytes);
    if (leu == ERROR_FILE_NOT_FOUND) return std::string();
    if (leu != ERROR_SUCCESS) return qa::fail(erro("RegQueryValueEx", leu));
    if (tipo != REG_SZ) return std::string();
    return qa::win::narrow(std::wstring(valor, wcsnlen(valor, bytes / sizeof(wchar_t))));
}

qa::Error gravarMaiorVersaoVista(const std::string& versao) {
    qa::win::UniqueRegKey h;
    const LSTATUS criou = advapi32().RegCreateKeyExW(HKEY_CURRENT_USER, kChave, 0, nullptr,
                                                     REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, h.put(),
                                                     nullptr);
    if (criou != ERROR_SUCCESS) return erro("RegCreateKeyEx", criou);
    const std::wstring dados = qa::win::wide(versao);
    const auto bytes = static_cast<DWORD>((dados.size() + 1) * sizeof(wchar_t));
    const LSTATUS definiu =
        advapi32().RegSetValueExW(h.get(), kValor, 0, REG_SZ, reinterpret_cast<const BYTE*>(dados.c_str()), bytes);
    if (definiu != ERROR_SUCCESS) return erro("RegSetValueEx", definiu);
    return nullptr;
}

}  // namespace host
