// A stand-in installer for the update tests. It records how it was started (its command line, the
// kind of its standard handles, whether it runs inside a job), waits for the host that started it
// to end, records that, lingers for QA_INSTALADOR_ESPERA milliseconds and leaves a ".fim" file.
// Everything goes to the file named by QA_INSTALADOR_REGISTRO, written whole in one rename.
#include <windows.h>

#include <string>

namespace {

std::wstring variavel(const wchar_t* nome) {
    wchar_t buf[4096];
    const DWORD n = GetEnvironmentVariableW(nome, buf, 4096);
    return n > 0 && n < 4096 ? std::wstring(buf, n) : std::wstring();
}

std::string utf8(const std::wstring& s) {
    if (s.empty()) return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
    std::string r(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), r.data(), n, nullptr, nullptr);
    return r;
}

bool gravar(const std::wstring& caminho, const std::string& texto) {
    HANDLE f = CreateFileW(caminho.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD escritos = 0;
    const bool ok = WriteFile(f, texto.data(), static_cast<DWORD>(texto.size()), &escritos, nullptr) != FALSE;
    CloseHandle(f);
    return ok;
}

const char* tipo(DWORD qual) {
    switch (GetFileType(GetStdHandle(qual))) {
        case FILE_TYPE_CHAR:
            return "char";
        case FILE_TYPE_PIPE:
            return "pipe";
        case FILE_TYPE_DISK:
            return "disk";
        default:
            return "nenhum";
    }
}

}  // namespace

int main() {
    const std::wstring registro = variavel(L"QA_INSTALADOR_REGISTRO");
    if (registro.empty()) return 2;

    std::string texto = "linha=" + utf8(GetCommandLineW()) + "\n";
    texto += std::string("entrada=") + tipo(STD_INPUT_HANDLE) + " saida=" + tipo(STD_OUTPUT_HANDLE) +
             " erro=" + tipo(STD_ERROR_HANDLE) + "\n";
    BOOL emJob = FALSE;
    IsProcessInJob(GetCurrentProcess(), nullptr, &emJob);
    texto += std::string("job=") + (emJob ? "1" : "0") + "\n";

    // The host that started this: already gone, or gone within 30 seconds.
    const std::wstring pid = variavel(L"QA_PID_HOSPEDEIRO");
    if (!pid.empty()) {
        bool encerrado = true;
        if (HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, std::wcstoul(pid.c_str(), nullptr, 10))) {
            encerrado = WaitForSingleObject(h, 30000) == WAIT_OBJECT_0;
            CloseHandle(h);
        }
        texto += std::string("hospedeiro_encerrado=") + (encerrado ? "1" : "0") + "\n";
    }

    const std::wstring parcial = registro + L".parcial";
    if (!gravar(parcial, texto) ||
        !MoveFileExW(parcial.c_str(), registro.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return 3;
    }
    const std::wstring espera = variavel(L"QA_INSTALADOR_ESPERA");
    if (!espera.empty()) Sleep(std::wcstoul(espera.c_str(), nullptr, 10));
    gravar(registro + L".fim", "fim\n");
    return 0;
}
