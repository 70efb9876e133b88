// Streams for tests: an in-memory one, and a real pipe fed by a writer thread.
#pragma once

#include <csignal>
#include <string>
#include <thread>

#include "host/plataforma.hpp"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace teste {

class FluxoMemoria final : public host::Fluxo {
public:
    explicit FluxoMemoria(std::string entrada = {}) : entrada_(std::move(entrada)) {}
    long ler(void* destino, size_t n) override {
        const size_t k = std::min(n, entrada_.size() - pos_);
        std::copy_n(entrada_.data() + pos_, k, static_cast<char*>(destino));
        pos_ += k;
        ++leituras;
        return static_cast<long>(k);
    }
    bool escrever(const void* origem, size_t n) override {
        saida.append(static_cast<const char*>(origem), n);
        ++escritas;
        return !falharEscrita;
    }
    bool temDados() override { return pos_ < entrada_.size(); }
    std::string saida;
    int leituras = 0, escritas = 0;
    bool falharEscrita = false;
    size_t consumido() const { return pos_; }

private:
    std::string entrada_;
    size_t pos_ = 0;
};

inline std::string quadro(std::string_view corpo) {
    std::string q(4, '\0');
    const auto n = static_cast<uint32_t>(corpo.size());
    for (int i = 0; i < 4; ++i) q[static_cast<size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
    q.append(corpo);
    return q;
}

#ifndef _WIN32
// The read end of a pipe whose write end gets `bytes` from another thread and is then closed.
class PipeComEscritor final : public host::Fluxo {
public:
    explicit PipeComEscritor(std::string bytes) {
        std::signal(SIGPIPE, SIG_IGN);  // the reader may stop before the writer is done
        int fds[2];
        if (::pipe(fds) != 0) std::abort();
        leitura_ = fds[0];
        escritor_ = std::thread([fd = fds[1], b = std::move(bytes)] {
            size_t feito = 0;
            while (feito < b.size()) {
                const ssize_t w = ::write(fd, b.data() + feito, b.size() - feito);
                if (w <= 0) break;
                feito += static_cast<size_t>(w);
            }
            ::close(fd);
        });
    }
    ~PipeComEscritor() override {
        ::close(leitura_);
        escritor_.join();
    }
    long ler(void* destino, size_t n) override { return static_cast<long>(::read(leitura_, destino, n)); }
    bool escrever(const void*, size_t) override { return false; }

private:
    int leitura_;
    std::thread escritor_;
};
#endif

}  // namespace teste
