// Runs a program with bytes on its standard input, collecting standard output and the exit status,
// over real anonymous pipes, as a browser starts a native-messaging host.
#pragma once

#include <windows.h>

#include <string>
#include <thread>

namespace teste {

// Both defaults stay as set when pipe or process creation fails, because executar then returns r
// untouched. A caller therefore sees status 0xFFFFFFFF and terminou false.
struct Execucao {
    std::string saida;
    DWORD status = 0xFFFFFFFF;
    bool terminou = false;
};

// The first call, with length -1, counts the terminating NUL. For "ab" it returns 3, the second
// call fills all 3, and pop_back leaves L"ab".
inline std::wstring largo(const std::string& s) {
    std::wstring w(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), static_cast<int>(w.size()));
    w.pop_back();
    return w;
}

inline Execucao executar(const std::string& linhaDeComando, const std::string& entrada,
                         DWORD limiteMs = 60000) {
    Execucao r;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE inLer, inEscrever, outLer, outEscrever;
    if (!CreatePipe(&inLer, &inEscrever, &sa, 0) || !CreatePipe(&outLer, &outEscrever, &sa, 0)) return r;
    SetHandleInformation(inEscrever, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outLer, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inLer;
    si.hStdOutput = outEscrever;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    std::wstring cmd = largo(linhaDeComando);
    const BOOL ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    // The parent must drop the child's ends. If it kept outEscrever, ReadFile below would never
    // reach end of output.
    CloseHandle(inLer);
    CloseHandle(outEscrever);
    if (!ok) {
        CloseHandle(inEscrever);
        CloseHandle(outLer);
        return r;
    }
    // Writing on its own thread means a child that fills its stdout pipe before reading all of
    // stdin cannot deadlock against us. Closing inEscrever is what gives the child end of input.
    std::thread escritor([&] {
        DWORD w;
        if (!entrada.empty()) WriteFile(inEscrever, entrada.data(), static_cast<DWORD>(entrada.size()), &w, nullptr);
        CloseHandle(inEscrever);
    });
    char buf[65536];
    DWORD n;
    while (ReadFile(outLer, buf, sizeof buf, &n, nullptr) && n > 0) r.saida.append(buf, n);
    escritor.join();
    CloseHandle(outLer);
    // The wait starts only after output has ended. On timeout terminou is false and
    // GetExitCodeProcess reports STILL_ACTIVE.
    r.terminou = WaitForSingleObject(pi.hProcess, limiteMs) == WAIT_OBJECT_0;
    GetExitCodeProcess(pi.hProcess, &r.status);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return r;
}

}  // namespace teste
