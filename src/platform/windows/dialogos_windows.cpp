// The Windows dialogs: the task dialog (comctl32 version 6) and the message box (user32). Both entry
// points are bound by name on first use from the system folder (win/system_dll.hpp); comctl32
// version 6 still comes from the side-by-side store, since the activation context of the
// executable's manifest redirects the name first.
#include <windows.h>
#include <commctrl.h>

#include <cstdint>

#include "platform/windows/dialogos_windows.hpp"

#include "host/dialogos.hpp"
#include "win/system_calls.hpp"
#include "win/system_dll.hpp"

namespace host {

const wchar_t* dllDoDialogoTarefa = L"comctl32.dll";

namespace {

static_assert(sizeof(TASKDIALOGCONFIG) == 160, "TASKDIALOGCONFIG must be packed as the SDK declares it");
constexpr TASKDIALOG_FLAGS kOpcoesTarefa =
    TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW | TDF_SIZE_TO_CONTENT;
static_assert(kOpcoesTarefa == 0x1001008);
static_assert(kBotaoRecusar == IDCANCEL && kIdSim == IDYES && kIdNao == IDNO && kIdOk == IDOK);
static_assert(kEstiloPergunta ==
              (MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_SETFOREGROUND | MB_TOPMOST));
static_assert(kEstiloPerguntaSim ==
              (MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON1 | MB_SETFOREGROUND | MB_TOPMOST));
static_assert(kEstiloAviso == (MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND | MB_TOPMOST));

using FnTarefa = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

FnTarefa taskDialogIndirect() {
    static const FnTarefa f =
        qa::win::systemFunctionOrFailing<FnTarefa>(dllDoDialogoTarefa, "TaskDialogIndirect");
    return f;
}

const wchar_t* ptr(const std::optional<std::u16string>& s) {
    return s ? reinterpret_cast<const wchar_t*>(s->c_str()) : nullptr;
}

// The owner of a question: the window the caller named, or none when that is not a window (any
// more). A stale owner makes both the task dialog and the message box fail without showing
// anything, which the user would get as a refusal they never made.
HWND janelaDe(uint64_t janela) {
    const auto h = reinterpret_cast<HWND>(static_cast<uintptr_t>(janela));
    if (h == nullptr || !qa::win::user32().IsWindow(h)) return nullptr;
    return h;
}

}  // namespace

std::pair<bool, bool> dialogoTarefa(uint64_t janela, const Pergunta& p, int botaoPadrao) {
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
    c.nDefaultButton = botaoPadrao;
    if (!p.Rodape.empty()) {
        c.pszFooterIcon = TD_INFORMATION_ICON;
        c.pszFooter = ptr(rodape);
    }

    int pressionado = 0;
    if (FAILED(taskDialogIndirect()(&c, &pressionado, nullptr, nullptr))) return {false, false};
    return {pressionado == kBotaoAceitar, true};
}

int caixa(uint64_t janela, const std::string& titulo, const std::string& texto, uint32_t estilo) {
    // 0 when no message box could be shown at all: the question then counts as refused.
    const auto corpo = utf16(texto);
    const auto legenda = utf16(titulo);
    return qa::win::user32().MessageBoxW(janelaDe(janela), ptr(corpo), ptr(legenda), estilo);
}

std::optional<bool> perguntarNaTela(uint64_t janela, const Pergunta& p, Padrao padrao) {
    const auto [resposta, mostrado] =
        dialogoTarefa(janela, p, padrao == Padrao::Sim ? kBotaoAceitar : kBotaoRecusar);
    if (!mostrado) return std::nullopt;
    return resposta;
}

bool perguntarSimOuNao(uint64_t janela, const std::string& titulo, const std::string& texto, Padrao padrao) {
    return caixa(janela, titulo, texto, padrao == Padrao::Sim ? kEstiloPerguntaSim : kEstiloPergunta) ==
           kIdSim;
}

void mostrarAviso(uint64_t janela, const std::string& titulo, const std::string& texto) {
    // Whatever closed it, the notice was given (or could not be): its result means nothing.
    (void)caixa(janela, titulo, texto, kEstiloAviso);
}

const char* const quemPedeOPin = "Se o certificado tiver senha ou PIN, o Windows vai pedir em seguida.";

}  // namespace host
