// The Windows dialogs behind host/dialogos.hpp: the task dialog and the message box, in Windows'
// own terms. Exposed for their tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "host/pergunta.hpp"

namespace host {

// Message-box styles (the uType of MessageBoxW).
// A yes/no question whose default button is No: MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 |
// MB_SETFOREGROUND | MB_TOPMOST.
inline constexpr uint32_t kEstiloPergunta = 0x50124;
// The same with Yes as the default button (MB_DEFBUTTON1).
inline constexpr uint32_t kEstiloPerguntaSim = 0x50024;
// A notice: MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND | MB_TOPMOST.
inline constexpr uint32_t kEstiloAviso = 0x50040;

// Results of the message box.
inline constexpr int kIdOk = 1;   // IDOK
inline constexpr int kIdSim = 6;  // IDYES
inline constexpr int kIdNao = 7;  // IDNO

// Button ids of the task dialog. The refusing button is IDCANCEL so that Esc, Alt+F4 and the close
// box give the same answer as pressing it.
inline constexpr int kBotaoAceitar = 100;
inline constexpr int kBotaoRecusar = 2;

// Shows the question as a task dialog owned by the window `janela` (0 for none), the accepting
// button first; `botaoPadrao` is the one Return presses. Returns (answer, shown): shown is false
// when no dialog could be put up, and the answer is then false and means nothing.
std::pair<bool, bool> dialogoTarefa(uint64_t janela, const Pergunta& p, int botaoPadrao = kBotaoAceitar);

// A message box owned by `janela` with the given style; returns what MessageBoxW returns (0 when no
// box could be shown).
int caixa(uint64_t janela, const std::string& titulo, const std::string& texto, uint32_t estilo);

// The DLL in which dialogoTarefa looks for TaskDialogIndirect, read once on its first call (the
// system folder only). Tests name a system DLL without that entry to reach the message-box fallback.
extern const wchar_t* dllDoDialogoTarefa;

}  // namespace host
