#include <windows.h>

#include "host/plataforma.hpp"

namespace host {
namespace {

// Reads and writes the standard handle directly: no C runtime text translation, no buffering.
class FluxoHandle final : public Fluxo {
public:
    explicit FluxoHandle(DWORD qual) : h_(GetStdHandle(qual)) {}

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
};

}  // namespace

std::unique_ptr<Fluxo> entradaPadrao() { return std::make_unique<FluxoHandle>(STD_INPUT_HANDLE); }
std::unique_ptr<Fluxo> saidaPadrao() { return std::make_unique<FluxoHandle>(STD_OUTPUT_HANDLE); }
std::unique_ptr<Fluxo> erroPadrao() { return std::make_unique<FluxoHandle>(STD_ERROR_HANDLE); }

// The Windows heap keeps freed blocks for reuse by itself; nothing to set.
void prepararProcesso() {}

void encerrarProcesso() { ExitProcess(0); }

}  // namespace host
