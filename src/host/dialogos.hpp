// Putting a question or a notice to the user: the Windows task dialog and message box, or their
// stand-ins on Linux (zenity). Every call is modal and blocks the calling thread until the user
// answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/utf.hpp"
#include "host/pergunta.hpp"

namespace host {

// Message-box styles (the uType of MessageBoxW).
// A yes/no question whose default button is No: MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 |
// MB_SETFOREGROUND | MB_TOPMOST.
inline constexpr uint32_t kEstiloPergunta = 0x50124;
// A notice: MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND | MB_TOPMOST.
inline constexpr uint32_t kEstiloAviso = 0x50040;

// Results of the message box.
inline constexpr int kIdOk = 1;        // IDOK
inline constexpr int kIdCancelar = 2;  // IDCANCEL
inline constexpr int kIdSim = 6;       // IDYES
inline constexpr int kIdNao = 7;       // IDNO

// Button ids of the task dialog. The refusing button is IDCANCEL so that Esc, Alt+F4 and the close
// box give the same answer as pressing it.
inline constexpr int kBotaoAceitar = 100;
inline constexpr int kBotaoRecusar = 2;

// Shows the question as a task dialog owned by the window `janela` (0 for none), the accepting
// button first and default. Returns (answer, shown): shown is false when no dialog could be put up,
// and the answer is then false and means nothing.
std::pair<bool, bool> dialogoTarefa(uint64_t janela, const Pergunta& p);

// A message box owned by `janela` with the given style; returns what MessageBoxW returns (0 when no
// box could be shown).
int caixa(uint64_t janela, const std::string& titulo, const std::string& texto, uint32_t estilo);

// The second line of a signing question's footer: who asks for the PIN once the question is
// accepted (the key's provider through Windows, or this host's own PIN dialog on Linux).
extern const char* const quemPedeOPin;

// The body of the task dialog: the content, then a blank line and the highlight when there is one.
inline std::string conteudoTarefa(const Pergunta& p) {
    return p.Destaque.empty() ? p.Conteudo : p.Conteudo + "\n\n" + p.Destaque;
}

// UTF-16 copy of a UTF-8 text for Windows (invalid bytes become U+FFFD); nullopt when the text
// holds a NUL, which no NUL-terminated string can carry: that field is then left out.
inline std::optional<std::u16string> utf16(std::string_view texto) {
    if (texto.find('\0') != std::string_view::npos) return std::nullopt;
    return qa::utf::toUtf16(texto);
}

}  // namespace host
