#include <malloc.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "host/plataforma.hpp"

namespace host {
namespace {

class FluxoDescritor final : public Fluxo {
public:
    explicit FluxoDescritor(int fd) : fd_(fd) {}

    long ler(void* destino, size_t n) override {
        while (true) {
            const ssize_t r = ::read(fd_, destino, n);
            if (r < 0 && errno == EINTR) continue;
            return r < 0 ? -1 : static_cast<long>(r);
        }
    }

    bool escrever(const void* origem, size_t n) override {
        const auto* p = static_cast<const char*>(origem);
        while (n > 0) {
            const ssize_t w = ::write(fd_, p, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            p += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }

private:
    int fd_;
};

}  // namespace

std::unique_ptr<Fluxo> entradaPadrao() { return std::make_unique<FluxoDescritor>(0); }
std::unique_ptr<Fluxo> saidaPadrao() {
    // A reader that went away makes a write fail with EPIPE instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    return std::make_unique<FluxoDescritor>(1);
}
std::unique_ptr<Fluxo> erroPadrao() { return std::make_unique<FluxoDescritor>(2); }

void prepararProcesso() {
    // Requests and answers of up to 1 MiB come and go all the time: keep large blocks in the heap
    // instead of mapping and unmapping them for every message, which costs a page fault per page.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
}

void encerrarProcesso() { ::_exit(0); }

}  // namespace host
