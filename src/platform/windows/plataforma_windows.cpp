#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "common/utf.hpp"
#include "host/plataforma.hpp"

namespace host {
namespace {

// Reads and writes the standard handle directly: no C runtime text translation, no buffering.
class FluxoHandle final : public Fluxo {
public:
    explicit FluxoHandle(DWORD qual) : h_(GetStdHandle(qual)) {}
    // A handle of its own, closed with the stream when `proprio`.
    FluxoHandle(HANDLE h, bool proprio) : h_(h), proprio_(proprio) {}
    FluxoHandle(const FluxoHandle&) = delete;
    FluxoHandle& operator=(const FluxoHandle&) = delete;
    ~FluxoHandle() override {
        if (proprio_ && h_ != nullptr && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }

    long ler(void* destino, size_t n) override {
        if (h_ == nullptr || h_ == INVALID_HANDLE_VALUE) return -1;
        DWORD lidos = 0;
        const DWORD pedir = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
        if (!ReadFile(h_, destino, pedir, &lidos, nullptr)) {
            // A pipe whose writer went away reads as the end of the stream.
            return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
        }
        return static_cast<long>(lidos);
    }

    bool escrever(const void* origem, size_t n) override {
        if (h_ == nullptr || h_ == INVALID_HANDLE_VALUE) return false;
        const auto* p = static_cast<const char*>(origem);
        while (n > 0) {
            DWORD escritos = 0;
            const DWORD pedir = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
            if (!WriteFile(h_, p, pedir, &escritos, nullptr) || escritos == 0) return false;
            p += escritos;
            n -= escritos;
        }
        return true;
    }

    // A pipe (what a browser connects) tells how much it holds; anything else cannot be told.
    bool temDados() override {
        if (h_ == nullptr || h_ == INVALID_HANDLE_VALUE || GetFileType(h_) != FILE_TYPE_PIPE) return false;
        DWORD disponiveis = 0;
        if (!PeekNamedPipe(h_, nullptr, 0, nullptr, &disponiveis, nullptr))
            return GetLastError() == ERROR_BROKEN_PIPE;  // the end of the stream reads at once
        return disponiveis > 0;
    }

private:
    HANDLE h_;
    bool proprio_ = false;
};

// A console: the UTF-8 text is written as UTF-16 with WriteConsoleW, so that accented letters show
// whatever the console's code page.
class FluxoConsole final : public Fluxo {
public:
    FluxoConsole(HANDLE h, bool proprio) : h_(h), proprio_(proprio) {}
    FluxoConsole(const FluxoConsole&) = delete;
    FluxoConsole& operator=(const FluxoConsole&) = delete;
    ~FluxoConsole() override {
        if (proprio_) CloseHandle(h_);
    }

    long ler(void*, size_t) override { return -1; }

    bool escrever(const void* origem, size_t n) override {
        const std::u16string texto = qa::utf::toUtf16(std::string_view(static_cast<const char*>(origem), n));
        const char16_t* p = texto.data();
        size_t resta = texto.size();
        while (resta > 0) {
            DWORD escritos = 0;
            const DWORD pedir = resta > 0x4000 ? 0x4000 : static_cast<DWORD>(resta);
            if (!WriteConsoleW(h_, p, pedir, &escritos, nullptr) || escritos == 0) return false;
            p += escritos;
            resta -= escritos;
        }
        return true;
    }

private:
    HANDLE h_;
    bool proprio_;
};

// In host mode, the private copy of the standard error the browser connected (INVALID_HANDLE_VALUE
// when there was none); before that, null.
HANDLE erroDoHost = nullptr;

// A copy of a standard handle that no child inherits; the original is made non-inheritable too,
// since the C runtime may keep it open.
HANDLE copiaPrivada(DWORD qual) {
    const HANDLE h = GetStdHandle(qual);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
    SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    HANDLE copia = INVALID_HANDLE_VALUE;
    if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copia, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return INVALID_HANDLE_VALUE;
    return copia;
}

}  // namespace

std::unique_ptr<Fluxo> entradaPadrao() { return std::make_unique<FluxoHandle>(STD_INPUT_HANDLE); }
std::unique_ptr<Fluxo> saidaPadrao() { return std::make_unique<FluxoHandle>(STD_OUTPUT_HANDLE); }
std::unique_ptr<Fluxo> erroPadrao() {
    if (erroDoHost != nullptr) return std::make_unique<FluxoHandle>(erroDoHost, false);
    const HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    DWORD modo = 0;
    if (h != nullptr && h != INVALID_HANDLE_VALUE) {
        if (GetConsoleMode(h, &modo)) return std::make_unique<FluxoConsole>(h, false);
        return std::make_unique<FluxoHandle>(h, false);  // a pipe or a file the starter connected
    }
    // A GUI program started from a console gets no standard handles: the failure text goes to the
    // console of the program that started it, when there is one (a person at a command prompt).
    // Attaching opens no window; an installer or a browser has no console, and nothing is written.
    if (AttachConsole(ATTACH_PARENT_PROCESS) || GetLastError() == ERROR_ACCESS_DENIED) {
        const HANDLE c = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (c != INVALID_HANDLE_VALUE) return std::make_unique<FluxoConsole>(c, true);
    }
    return std::make_unique<FluxoHandle>(INVALID_HANDLE_VALUE, false);
}

CanalDoNavegador tomarCanalDoNavegador() {
    std::fflush(nullptr);
    const HANDLE entrada = copiaPrivada(STD_INPUT_HANDLE);
    const HANDLE saida = copiaPrivada(STD_OUTPUT_HANDLE);
    // The host's own messages (why a question could not be shown) still reach the browser's log.
    erroDoHost = copiaPrivada(STD_ERROR_HANDLE);
    // The C runtime's descriptors 0, 1 and 2 (printf, std::cout, _write): replacing them closes the
    // handles they held.
    const int nulo = _open("NUL", _O_RDWR | _O_BINARY);
    if (nulo >= 0) {
        for (int fd = 0; fd <= 2; ++fd) {
            if (fd != nulo) _dup2(nulo, fd);
        }
        if (nulo > 2) _close(nulo);
    }
    // The system's standard handles (GetStdHandle, and what a child started without handles of its
    // own receives).
    for (const DWORD qual : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        const HANDLE n = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
        SetStdHandle(qual, n);
    }
    return {std::make_unique<FluxoHandle>(entrada, true), std::make_unique<FluxoHandle>(saida, true)};
}

// The Windows heap keeps freed blocks for reuse by itself; nothing to set.
void prepararProcesso() {}

void encerrarProcesso() { ExitProcess(0); }

}  // namespace host
