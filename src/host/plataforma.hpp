// What the portable host asks of the operating system. Each function is implemented once per
// target under src/platform/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace host {

// A byte stream: standard input or output, a pipe, or a buffer in tests.
class Fluxo {
public:
    virtual ~Fluxo() = default;
    // Reads up to n bytes: the count read, 0 at the end of the stream, -1 on an error.
    virtual long ler(void* destino, size_t n) = 0;
    // Writes all n bytes; false on an error.
    virtual bool escrever(const void* origem, size_t n) = 0;
    // Whether bytes are waiting to be read, so that a read would not wait (the end of the stream
    // counts too). False where that cannot be told.
    virtual bool temDados() { return false; }
};

// The process's standard input and output, in binary mode.
std::unique_ptr<Fluxo> entradaPadrao();
std::unique_ptr<Fluxo> saidaPadrao();
// Where the host tells why something failed: for a command, standard error (on Windows, when the
// starter connected none, the console of the program that started it, if there is one); in host
// mode, a private copy of the standard error the browser connected, which goes to the browser's
// log. Never the native-messaging channel.
std::unique_ptr<Fluxo> erroPadrao();

// Writes the text and a line feed to erroPadrao(); a failed write is ignored.
inline void escreverNoErro(std::string_view texto) {
    std::string linha(texto);
    linha += '\n';
    (void)erroPadrao()->escrever(linha.data(), linha.size());
}

// Host mode: the browser's pipes carry frames and nothing else, and no child process may hold
// them. Takes private copies of standard input and output for the framing (not inheritable,
// close-on-exec), then points the process's standard input, output and error, both the system's
// handles and the C runtime's descriptors, at the null device: whatever a provider, a library or a
// child prints is lost instead of breaking a frame. The host's own error stream (erroPadrao) keeps a
// private copy of standard error. Called once, before the first request is read.
struct CanalDoNavegador {
    std::unique_ptr<Fluxo> entrada;
    std::unique_ptr<Fluxo> saida;
};
CanalDoNavegador tomarCanalDoNavegador();

// Process-wide settings made once at start (memory allocator behaviour).
void prepararProcesso();

// Ends the process at once with status 0.
[[noreturn]] void encerrarProcesso();

}  // namespace host
