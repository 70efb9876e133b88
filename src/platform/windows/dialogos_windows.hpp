// What the Windows dialogs expose beyond host/dialogos.hpp, for their tests.
#pragma once

namespace host {

// The DLL in which dialogoTarefa looks for TaskDialogIndirect, read once on its first call (the
// system folder only). Tests name a system DLL without that entry to reach the message-box fallback.
extern const wchar_t* dllDoDialogoTarefa;

}  // namespace host
