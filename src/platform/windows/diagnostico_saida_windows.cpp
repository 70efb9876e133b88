// The diagnostic report on Windows. The executable has no console of its own: the report is written
// to a new file in a new private folder (open to the current user only) made in the user's temporary
// folder, and opened for reading with the program associated with text files (Notepad unless the
// user chose another; Notepad where none is). A fixed name in the temporary folder, where any
// program of the user's can plant a link in advance, is never written to. When the standard output leads somewhere (a
// pipe or a file) or the process was started from a console, the report is printed there too.
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <string>

#include "host/diagnostico.hpp"
#include "host/dialogos.hpp"
#include "host/iniciar_instalador.hpp"
#include "win/handles.hpp"
#include "win/system_dll.hpp"
#include "win/system_message.hpp"
#include "win/text.hpp"

namespace host {
namespace {

using qa::win::wide;

// Line feeds as CR LF, for Notepad before Windows 10 and for the console.
std::string comCrLf(const std::string& texto) {
    std::string r;
    r.reserve(texto.size() + texto.size() / 40);
    for (const char c : texto) {
        if (c == '\n') r += '\r';
        r += c;
    }
    return r;
}

bool gravarTudo(HANDLE h, const std::string& bytes) {
    size_t feito = 0;
    while (feito < bytes.size()) {
        DWORD escritos = 0;
        const DWORD pedir = static_cast<DWORD>(std::min<size_t>(bytes.size() - feito, 0x40000000));
        if (!WriteFile(h, bytes.data() + feito, pedir, &escritos, nullptr) || escritos == 0) return false;
        feito += escritos;
    }
    return true;
}

// Prints to the standard output when it leads to a file or a pipe, else to the console of the
// process that started this one, when it has one. Nothing when there is neither.
void imprimir(const std::string& texto) {
    const HANDLE saida = GetStdHandle(STD_OUTPUT_HANDLE);
    if (saida != nullptr && saida != INVALID_HANDLE_VALUE) {
        const DWORD tipo = GetFileType(saida);
        if (tipo == FILE_TYPE_DISK || tipo == FILE_TYPE_PIPE) {
            (void)gravarTudo(saida, texto);
            return;
        }
    }
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    const qa::win::UniqueKernelHandle console(CreateFileW(
        L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (console) {
        // The console takes UTF-16 whatever its code page.
        const std::wstring w = wide(texto);
        size_t feito = 0;
        while (feito < w.size()) {
            DWORD escritos = 0;
            const DWORD pedir = static_cast<DWORD>(std::min<size_t>(w.size() - feito, 16384));
            if (!WriteConsoleW(console.get(), w.data() + feito, pedir, &escritos, nullptr) || escritos == 0)
                break;
            feito += escritos;
        }
    }
    FreeConsole();
}

// Opens the file with the program associated with text files; where text files have no
// association, with the system's Notepad.
bool abrirParaLeitura(const std::wstring& arquivo) {
    using ShellExecuteWFn = decltype(&::ShellExecuteW);
    const auto shellExecute = qa::win::systemFunction<ShellExecuteWFn>(L"shell32.dll", "ShellExecuteW");
    // ShellExecuteW's result above 32 is success.
    if (shellExecute &&
        reinterpret_cast<INT_PTR>(shellExecute(nullptr, L"open", arquivo.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) > 32)
        return true;
    wchar_t sistema[MAX_PATH];
    const UINT n = GetSystemDirectoryW(sistema, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return false;
    const std::wstring notepad = std::wstring(sistema, n) + L"\\notepad.exe";
    std::wstring linha = L"\"" + notepad + L"\" \"" + arquivo + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(notepad.c_str(), linha.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

}  // namespace

std::string nomeDoSistema() { return "Windows"; }

std::optional<bool> mesmoArquivo(const std::string& caminho, const std::string& executavel) {
    // The same file whatever the path's case, short names or links: compared by volume and file id.
    const auto identidade = [](const std::string& p, BY_HANDLE_FILE_INFORMATION& info) {
        const qa::win::UniqueKernelHandle h(
            CreateFileW(wide(p).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        return h && GetFileInformationByHandle(h.get(), &info);
    };
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    if (!identidade(caminho, a)) return std::nullopt;
    if (!identidade(executavel, b)) return false;
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

int entregarDiagnostico(const std::string& texto, bool abrir) {
    const std::string crlf = comCrLf(texto);
    // UTF-8 with its byte-order mark, which every Notepad reads as UTF-8. The folder is new, with a
    // name no one can guess and no access for anyone else; the file is created new in it (it fails
    // when anything, a link included, is already there), so nothing else is ever written over.
    const std::string bytes = "\xEF\xBB\xBF" + crlf;
    qa::Result<std::string> arquivo = criarPastaPrivada("quillar-assinador-diagnostico-");
    if (arquivo) {
        arquivo = gravarArquivoNovo(*arquivo, "quillar-assinador-diagnostico.txt",
                                    {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    }
    std::string nota = arquivo ? "\r\nRelatório gravado em " + *arquivo + "\r\n"
                               : "\r\nNão foi possível gravar o relatório na pasta temporária: " +
                                     qa::errorText(arquivo.error()) + "\r\n";
    imprimir(crlf + nota);
    if (!arquivo) return 1;
    if (abrir && !abrirParaLeitura(wide(*arquivo))) {
        mostrarAviso(0, "Quillar Assinador",
                     "O relatório de diagnóstico foi gravado em\n\n" + *arquivo +
                         "\n\nAbra esse arquivo e copie o conteúdo para o atendimento.");
    }
    return 0;
}

}  // namespace host
