// The Windows dialogs: the task dialog (comctl32 version 6) and the message box (user32). Both entry
// points are bound by name on first use from the system folder (win/system_dll.hpp); comctl32
// version 6 still comes from the side-by-side store, since the activation context of the
// executable's manifest redirects the name first.
#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <cstdio>

#include "platform/windows/dialogos_windows.hpp"

#include "host/dialogos.hpp"
#include "host/plataforma.hpp"
#include "win/system_calls.hpp"
#include "win/system_dll.hpp"
#include "win/system_message.hpp"

namespace host {

const wchar_t* dllDoDialogoTarefa = L"comctl32.dll";

namespace {

static_assert(sizeof(TASKDIALOGCONFIG) == 160, "TASKDIALOGCONFIG must be packed as the SDK declares it");
// The timer notification (about every 200 ms) lets the buttons be enabled once the question has
// been on the screen for kAtrasoDeEntrada.
constexpr TASKDIALOG_FLAGS kOpcoesTarefa = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW |
                                           TDF_SIZE_TO_CONTENT | TDF_CALLBACK_TIMER;
static_assert(kOpcoesTarefa == 0x1001808);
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

// The button with this id anywhere inside the dialog (the task dialog may nest its buttons).
struct BuscaDeBotao {
    int id;
    HWND achado = nullptr;
};

BOOL CALLBACK compararBotao(HWND h, LPARAM l) {
    auto* b = reinterpret_cast<BuscaDeBotao*>(l);
    if (qa::win::user32().GetDlgCtrlID(h) != b->id) return TRUE;
    b->achado = h;
    return FALSE;
}

HWND botaoDe(HWND dialogo, int id) {
    BuscaDeBotao busca{id};
    qa::win::user32().EnumChildWindows(dialogo, compararBotao, reinterpret_cast<LPARAM>(&busca));
    return busca.achado;
}

// Gives the keyboard focus back to the default button once the buttons are enabled again: a
// disabled button loses the focus, and Return must still press the default.
void focarPadrao(HWND dialogo, int botaoPadrao) {
    if (const HWND b = botaoDe(dialogo, botaoPadrao))
        qa::win::user32().SendMessageW(dialogo, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(b), TRUE);
}

// A task dialog while it is up: answers are not taken before it has been on the screen for
// kAtrasoDeEntrada, so that a key meant for the page the person was typing in cannot answer it.
struct Protecao {
    int botaoPadrao;
    ULONGLONG criado = 0;
    bool liberado = false;
};

HRESULT CALLBACK aoNotificarTarefa(HWND h, UINT msg, WPARAM, LPARAM, LONG_PTR dados) {
    auto* p = reinterpret_cast<Protecao*>(dados);
    const auto& u = qa::win::user32();
    switch (msg) {
        case TDN_CREATED:
            p->criado = GetTickCount64();
            u.SendMessageW(h, TDM_ENABLE_BUTTON, kBotaoAceitar, FALSE);
            u.SendMessageW(h, TDM_ENABLE_BUTTON, kBotaoRecusar, FALSE);
            break;
        case TDN_TIMER:
            if (!p->liberado &&
                GetTickCount64() - p->criado >= static_cast<ULONGLONG>(kAtrasoDeEntrada.count())) {
                p->liberado = true;
                u.SendMessageW(h, TDM_ENABLE_BUTTON, kBotaoAceitar, TRUE);
                u.SendMessageW(h, TDM_ENABLE_BUTTON, kBotaoRecusar, TRUE);
                focarPadrao(h, p->botaoPadrao);
            }
            break;
        case TDN_BUTTON_CLICKED:
            // Return, Esc, Alt+F4 or the close box before the buttons are enabled: nothing happens.
            return p->liberado ? S_OK : S_FALSE;
        default:
            break;
    }
    return S_OK;
}

// Tells the error stream (the browser's log, or a console) why a question or notice was not shown; the user
// only sees it refused, or asked the plain way.
void relatarNaoMostrada(const std::string& titulo, const std::string& motivo) {
    escreverNoErro("Quillar Assinador: a janela \"" + titulo + "\" não pôde ser mostrada: " + motivo + ".");
}

// A text with every line in the question's own direction; an empty text stays empty.
std::optional<std::u16string> utf16NaTela(const std::string& texto) { return utf16(textoNaTela(texto)); }

}  // namespace

std::pair<bool, bool> dialogoTarefa(uint64_t janela, const Pergunta& p, int botaoPadrao) {
    // The title carries the announcement (tituloDaJanela): the window's name is what a screen reader
    // says first, and the task dialog gives it nothing of its content.
    const auto titulo = utf16(tituloDaJanela(p));
    const auto instrucao = utf16NaTela(p.Instrucao);
    const auto conteudo = utf16NaTela(conteudoTarefa(p));
    const auto rodape = utf16NaTela(p.Rodape);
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

    Protecao protecao{botaoPadrao};
    c.pfCallback = aoNotificarTarefa;
    c.lpCallbackData = reinterpret_cast<LONG_PTR>(&protecao);

    int pressionado = 0;
    if (const HRESULT r = taskDialogIndirect()(&c, &pressionado, nullptr, nullptr); FAILED(r)) {
        char codigo[16];
        std::snprintf(codigo, sizeof codigo, "0x%08lX", static_cast<unsigned long>(r));
        relatarNaoMostrada(p.Titulo, std::string("a caixa de tarefa falhou (") + codigo + ")");
        return {false, false};
    }
    return {pressionado == kBotaoAceitar, true};
}

int caixa(uint64_t janela, const std::string& titulo, const std::string& texto, uint32_t estilo) {
    // 0 when no message box could be shown at all: the question then counts as refused.
    const auto corpo = utf16NaTela(texto);
    const auto legenda = utf16(titulo);
    const int r = qa::win::user32().MessageBoxW(janelaDe(janela), ptr(corpo), ptr(legenda), estilo);
    if (r == 0)
        relatarNaoMostrada(titulo, "a caixa de mensagem falhou: " + qa::win::systemMessage(GetLastError()));
    return r;
}

std::optional<bool> perguntarNaTela(uint64_t janela, const Pergunta& p, Padrao padrao) {
    const auto [resposta, mostrado] =
        dialogoTarefa(janela, p, padrao == Padrao::Sim ? kBotaoAceitar : kBotaoRecusar);
    if (!mostrado) return std::nullopt;
    return resposta;
}

bool perguntarSimOuNao(uint64_t janela, const std::string& titulo, const std::string& texto, Padrao padrao) {
    // A task dialog too, so that its buttons wait for kAtrasoDeEntrada as the signing question's
    // do (a message box has no way to ignore a key pressed the moment it appears); the message box
    // only where no task dialog can be shown.
    Pergunta p;
    p.Titulo = titulo;
    p.Conteudo = texto;
    p.BotaoSim = "Sim";
    p.BotaoNao = "Não";
    const auto [resposta, mostrado] =
        dialogoTarefa(janela, p, padrao == Padrao::Sim ? kBotaoAceitar : kBotaoRecusar);
    if (mostrado) return resposta;
    return caixa(janela, titulo, texto, padrao == Padrao::Sim ? kEstiloPerguntaSim : kEstiloPergunta) ==
           kIdSim;
}

void mostrarAviso(uint64_t janela, const std::string& titulo, const std::string& texto) {
    // Whatever closed it, the notice was given (or could not be): its result means nothing.
    (void)caixa(janela, titulo, texto, kEstiloAviso);
}

const char* const quemPedeOPin = "Se o certificado tiver senha ou PIN, o Windows vai pedir em seguida.";

}  // namespace host
