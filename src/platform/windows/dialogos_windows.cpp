// The Windows dialogs: the task dialog (comctl32 version 6) and the message box (user32). Both entry
// points are resolved by name on first use and kept for the life of the process. The DLLs are
// loaded from the system folder only, so that a DLL of the same name planted beside the executable
// or in the current folder is never used; comctl32 version 6 still comes from the side-by-side
// store, since the activation context of the executable's manifest redirects the name first.
#include <windows.h>
#include <commctrl.h>

#include <cstdint>

#include "host/dialogos.hpp"

namespace host {

const wchar_t* dllDoDialogoTarefa = L"comctl32.dll";

namespace {

static_assert(sizeof(TASKDIALOGCONFIG) == 160, "TASKDIALOGCONFIG must be packed as the SDK declares it");
constexpr TASKDIALOG_FLAGS kOpcoesTarefa =
    TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW | TDF_SIZE_TO_CONTENT;
static_assert(kOpcoesTarefa == 0x1001008);
static_assert(kBotaoRecusar == IDCANCEL && kIdSim == IDYES && kIdNao == IDNO && kIdOk == IDOK);

using FnTarefa = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
using FnCaixa = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);

template <class F>
F resolver(const wchar_t* dll, const char* nome) {
    HMODULE m = LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!m) return nullptr;
    // Through void(*)(), the one function-pointer type that converts to any other without a warning.
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(m, nome)));
}

FnTarefa taskDialogIndirect() {
    static const FnTarefa f = resolver<FnTarefa>(dllDoDialogoTarefa, "TaskDialogIndirect");
    return f;
}

FnCaixa messageBoxW() {
    static const FnCaixa f = resolver<FnCaixa>(L"user32.dll", "MessageBoxW");
    return f;
}

const wchar_t* ptr(const std::optional<std::u16string>& s) {
    return s ? reinterpret_cast<const wchar_t*>(s->c_str()) : nullptr;
}

HWND janelaDe(uint64_t janela) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(janela)); }

}  // namespace

std::pair<bool, bool> dialogoTarefa(uint64_t janela, const Pergunta& p) {
    const FnTarefa mostrar = taskDialogIndirect();
    if (!mostrar) return {false, false};

    const auto titulo = utf16(p.Titulo);
    const auto instrucao = utf16(p.Instrucao);
    const auto conteudo = utf16(conteudoTarefa(p));
    const auto rodape = utf16(p.Rodape);
    const auto sim = utf16(p.BotaoSim);
    const auto nao = utf16(p.BotaoNao);

    const TASKDIALOG_BUTTON botoes[2] = {{kBotaoAceitar, ptr(sim)}, {kBotaoRecusar, ptr(nao)}};
    TASKDIALOGCONFIG c{};
    c.cbSize = sizeof c;
    c.hwndParent = janelaDe(janela);
    c.hInstance = nullptr;
    c.dwFlags = kOpcoesTarefa;
    c.dwCommonButtons = 0;
    c.pszWindowTitle = ptr(titulo);
    c.pszMainIcon = TD_SHIELD_ICON;
    c.pszMainInstruction = ptr(instrucao);
    c.pszContent = ptr(conteudo);
    c.cButtons = 2;
    c.pButtons = botoes;
    c.nDefaultButton = kBotaoAceitar;
    if (!p.Rodape.empty()) {
        c.pszFooterIcon = TD_INFORMATION_ICON;
        c.pszFooter = ptr(rodape);
    }

    int pressionado = 0;
    if (FAILED(mostrar(&c, &pressionado, nullptr, nullptr))) return {false, false};
    return {pressionado == kBotaoAceitar, true};
}

int caixa(uint64_t janela, const std::string& titulo, const std::string& texto, uint32_t estilo) {
    const FnCaixa mostrar = messageBoxW();
    if (!mostrar) return 0;  // no message box at all: the question counts as refused
    const auto corpo = utf16(texto);
    const auto legenda = utf16(titulo);
    return mostrar(janelaDe(janela), ptr(corpo), ptr(legenda), estilo);
}

}  // namespace host
