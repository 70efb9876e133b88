#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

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

    bool temDados() override {
        pollfd p{fd_, POLLIN, 0};
        int r;
        while ((r = ::poll(&p, 1, 0)) < 0 && errno == EINTR) {
        }
        return r > 0 && (p.revents & (POLLIN | POLLHUP)) != 0;
    }

private:
    int fd_;
};

// The host's error stream: standard error, or in host mode its private copy (-1 when the process
// started without one).
int descritorDoErro = 2;

}  // namespace

std::unique_ptr<Fluxo> entradaPadrao() { return std::make_unique<FluxoDescritor>(0); }
std::unique_ptr<Fluxo> saidaPadrao() {
    // A reader that went away makes a write fail with EPIPE instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    return std::make_unique<FluxoDescritor>(1);
}
std::unique_ptr<Fluxo> erroPadrao() { return std::make_unique<FluxoDescritor>(descritorDoErro); }

CanalDoNavegador tomarCanalDoNavegador() {
    std::fflush(nullptr);
    // Above the standard three and closed in every program this process starts.
    const int entrada = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
    const int saida = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    // The host's own messages (why a question could not be shown) still reach the browser's log.
    descritorDoErro = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
#if defined(__SANITIZE_ADDRESS__)
    // Sanitizer builds keep their reports where they went before.
    if (descritorDoErro >= 0)
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(descritorDoErro)));
#endif
    const int nulo = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nulo >= 0) {
        for (int fd = 0; fd <= 2; ++fd) {
            if (fd != nulo) ::dup2(nulo, fd);  // the copy is inherited, as standard streams are
        }
        if (nulo > 2) {
            ::close(nulo);
        } else {
            ::fcntl(nulo, F_SETFD, 0);  // a standard descriptor that was closed at start
        }
    }
    // A reader that went away makes a write fail with EPIPE instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    return {std::make_unique<FluxoDescritor>(entrada), std::make_unique<FluxoDescritor>(saida)};
}

void prepararProcesso() {
    // Requests and answers of up to 1 MiB come and go all the time: keep large blocks in the heap
    // instead of mapping and unmapping them for every message, which costs a page fault per page.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
}

void encerrarProcesso() { ::_exit(0); }

}  // namespace host
