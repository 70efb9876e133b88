#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "host/plataforma.hpp"

namespace host {
namespace {

// Reads and writes the standard handle directly: no C runtime text translation, no buffering.
class FluxoHandle final : public Fluxo {
public:
    explicit FluxoHandle(DWORD qual) : h_(GetStdHandle(qual)) {}
    // Owns a handle of its own, closed with the stream.
    explicit FluxoHandle(HANDLE proprio) : h_(proprio), proprio_(true) {}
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

private:
    HANDLE h_;
    bool proprio_ = false;
};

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
std::unique_ptr<Fluxo> erroPadrao() { return std::make_unique<FluxoHandle>(STD_ERROR_HANDLE); }

CanalDoNavegador tomarCanalDoNavegador() {
    std::fflush(nullptr);
    const HANDLE entrada = copiaPrivada(STD_INPUT_HANDLE);
    const HANDLE saida = copiaPrivada(STD_OUTPUT_HANDLE);
    if (const HANDLE erro = GetStdHandle(STD_ERROR_HANDLE); erro != nullptr && erro != INVALID_HANDLE_VALUE)
        SetHandleInformation(erro, HANDLE_FLAG_INHERIT, 0);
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
    return {std::make_unique<FluxoHandle>(entrada), std::make_unique<FluxoHandle>(saida)};
}

// The Windows heap keeps freed blocks for reuse by itself; nothing to set.
void prepararProcesso() {}

void encerrarProcesso() { ExitProcess(0); }

}  // namespace host
