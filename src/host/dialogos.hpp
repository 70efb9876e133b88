// Putting a question or a notice to the user, in the host's own terms: a question with its texts
// and the answer that Return gives, a plain yes/no question, a notice. Each platform shows them its
// own way (src/platform/*/dialogos_*.cpp). Every call is modal and blocks the calling thread until
// the user answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/utf.hpp"
#include "host/pergunta.hpp"

namespace host {

// The answer a question gives when the user just presses Return.
enum class Padrao { Sim, Nao };

// How long a question takes no answer once it is on the screen: a key the person pressed for the
// page they were typing in must not answer a question that has just appeared.
inline constexpr std::chrono::milliseconds kAtrasoDeEntrada{700};

// Shows the whole question, with its own button labels, owned by the window `janela` (0 for none).
// True when the user accepted, false for any other way of leaving it; nullopt when no such question
// could be shown at all, so that the caller may ask the plain way.
std::optional<bool> perguntarNaTela(uint64_t janela, const Pergunta& p, Padrao padrao);

// A plain yes/no question with the platform's own Yes and No buttons. True only when the user
// answered yes; a question that could not be shown counts as refused.
bool perguntarSimOuNao(uint64_t janela, const std::string& titulo, const std::string& texto, Padrao padrao);

// Tells the user something and returns once the notice is closed (at once when none can be shown).
void mostrarAviso(uint64_t janela, const std::string& titulo, const std::string& texto);

// The second line of a signing question's footer: who asks for the PIN once the question is
// accepted (the key's provider through Windows, or this host's own PIN dialog on Linux).
extern const char* const quemPedeOPin;

// The helpers below are inline: the platform's dialogs use them and link nothing of the host.

// The body of the rich question: the content, then a blank line and the highlight when there is
// one.
inline std::string conteudoTarefa(const Pergunta& p) {
    return p.Destaque.empty() ? p.Conteudo : p.Conteudo + "\n\n" + p.Destaque;
}

// The title of the question's window: Titulo, then ": " and the announcement when there is one. The
// window's title is its accessible name, the first thing a screen reader says when it opens.
inline std::string tituloDaJanela(const Pergunta& p) {
    return p.Anuncio.empty() ? p.Titulo : p.Titulo + ": " + p.Anuncio;
}

// A text as it is put on the screen: every line begins and ends with a LEFT-TO-RIGHT MARK, so that
// each line takes the question's own direction whatever the names inside it hold, also where the
// platform would take a line's direction from its first letter.
inline std::string textoNaTela(std::string_view texto) {
    constexpr std::string_view kLrm = "\u200E";
    if (texto.empty()) return {};
    std::string t;
    t.reserve(texto.size() + 16);
    size_t ini = 0;
    for (;;) {
        const size_t fim = texto.find('\n', ini);
        t += kLrm;
        t += texto.substr(ini, fim == std::string_view::npos ? std::string_view::npos : fim - ini);
        t += kLrm;
        if (fim == std::string_view::npos) return t;
        t += '\n';
        ini = fim + 1;
    }
}

// UTF-16 copy of a UTF-8 text (invalid bytes become U+FFFD); nullopt when the text holds a NUL,
// which no NUL-terminated string can carry: that field is then left out.
inline std::optional<std::u16string> utf16(std::string_view texto) {
    if (texto.find('\0') != std::string_view::npos) return std::nullopt;
    return qa::utf::toUtf16(texto);
}

}  // namespace host
