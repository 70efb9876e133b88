// The real dialogs under Wine. The tests that show a dialog wait for a person, so they run only when
// tests/windows/dialogos_run.sh starts them one at a time and answers with xdotool on a virtual
// display. QA_DIALOGO names what it will do:
//   aceitar  - the task dialog is answered with Return
//   recusar  - the task dialog is refused (Escape, Alt+F4, or a click on its close box)
//   caixa    - the task dialog is not available: the question falls back to the message box,
//              answered with Return
//   controle - nothing is shown; a plain load of comctl32.dll takes the planted one
// QA_DIALOGO_PERGUNTA=simples asks a question without highlight and footer, =hostil the batch
// question of the hostile names (tests/support/nomes_hostis.hpp). QA_DIALOGO_FECHO names a
// file where the test writes the screen point of the dialog's close box for the script to click.
// The script plants a comctl32.dll beside the executable and in the current folder; the tests
// check that the one in use is not it. QA_DIALOGO_V6=1 adds the check that comctl32 came from the
// side-by-side store (version 6); QA_DIALOGO_SEM_PROTECAO=1 leaves out the process-wide removal of
// the current folder from the DLL search that the executable makes at start. QA_DIALOGO_DONO=velho
// names as the owner a window that no longer exists, as a browser passes after closing its own.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "../support/nomes_hostis.hpp"
#include "common/utf.hpp"
#include "host/assinar.hpp"
#include "host/dialogos.hpp"
#include "host/texto_seguro.hpp"
#include "platform/windows/dialogos_windows.hpp"
#include "win/system_dll.hpp"
#include "x509/certificate.hpp"

namespace {

std::vector<uint8_t> lerArquivo(const std::string& caminho) {
    std::ifstream f(caminho, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::string ambiente(const char* nome) {
    const char* v = std::getenv(nome);
    return v ? v : "";
}

std::string utf8(const std::wstring& w) {
    return qa::utf::fromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}

std::wstring caminhoDoModulo(HMODULE m) {
    std::wstring buf(32768, L'\0');
    buf.resize(GetModuleFileNameW(m, buf.data(), static_cast<DWORD>(buf.size())));
    CharLowerBuffW(buf.data(), static_cast<DWORD>(buf.size()));
    return buf;
}

// The batch of hostile names, as the batch question lists them.
host::Pergunta perguntaHostil() {
    const auto der = lerArquivo(std::string(QA_TEST_DATA) + "/../fixtures/certstore/leaf1.der");
    const auto cert = x509::parseCertificate(der);
    EXPECT_TRUE(cert);
    std::vector<host::itemLote> itens;
    for (const auto& nome : teste::nomesHostis()) itens.push_back({"", nome});
    host::Pergunta p =
        host::perguntaLote(itens, teste::resumosDistintos(itens.size()), "app://quillar-pdf-desktop", **cert);
    p.Titulo = "Quillar Assinador - teste";
    return p;
}

host::Pergunta perguntaDeTeste(bool simples) {
    host::Pergunta p;
    p.Titulo = "Quillar Assinador - teste";
    p.Instrucao = "Assinar o documento?";
    p.Conteudo =
        "Documento: contrato de locação.pdf\nSolicitante: app://quillar-pdf-desktop\nCertificado: JOÃO DA "
        "SILVA";
    if (!simples) {
        p.Destaque = "Código de conferência: 7F3A-19C2";
        p.Rodape = "Confira o código com o mostrado na página antes de assinar.";
        p.Anuncio = "Assinar o documento? Documento: contrato de locação.pdf. Código de conferência: " +
                    host::codigoSoletrado("7F3A-19C2") + ".";
    }
    p.BotaoSim = "Assinar";
    p.BotaoNao = "Cancelar";
    return p;
}

// The process start of the executable does this first; the test process does it here.
void protegerCarga() { ASSERT_TRUE(qa::win::removeCurrentFolderFromDllSearch()); }

// The owner to pass: none, or with QA_DIALOGO_DONO=velho the handle of a window already destroyed.
uint64_t donoDoTeste() {
    if (ambiente("QA_DIALOGO_DONO") != "velho") return 0;
    const HWND h =
        CreateWindowExW(0, L"STATIC", L"dono", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(h, nullptr);
    DestroyWindow(h);
    EXPECT_FALSE(IsWindow(h));
    return reinterpret_cast<uintptr_t>(h);
}

// What a window of the dialog shows.
struct Controle {
    std::string classe, texto;
    LONG estilo = 0;
};

// Watches, from a second thread, for the dialog with the test title: records its controls and,
// when asked, the screen point of its close box (found with the window's own hit test).
class Observador {
public:
    explicit Observador(std::string arquivoFecho) : fecho_(std::move(arquivoFecho)) {
        t_ = std::thread([this] { observar(); });
    }
    ~Observador() { parar(); }
    void parar() {
        fim_ = true;
        if (t_.joinable()) t_.join();
    }
    bool viu() const { return janela_ != nullptr; }
    // Whether every button was disabled the moment the dialog was first seen.
    bool botoesDesabilitadosAoAparecer() const { return desabilitados_; }
    const std::vector<Controle>& controles() const { return controles_; }
    // The dialog's title, as a screen reader reads the window's name when it appears.
    const std::string& titulo() const { return titulo_; }
    const Controle* comTexto(const std::string& texto) const {
        for (const auto& c : controles_)
            if (c.texto == texto) return &c;
        return nullptr;
    }

private:
    // The visible top-level window whose title is the test's, alone or followed by ": " and the
    // announcement.
    static BOOL CALLBACK janelaDoTeste(HWND h, LPARAM l) {
        if (!IsWindowVisible(h)) return TRUE;
        const std::string t = textoDe(h);
        const std::string prefixo = "Quillar Assinador - teste";
        if (t != prefixo && !t.starts_with(prefixo + ": ")) return TRUE;
        *reinterpret_cast<HWND*>(l) = h;
        return FALSE;
    }

    static std::string textoDe(HWND h) {
        std::wstring texto(static_cast<size_t>(GetWindowTextLengthW(h)) + 1, L'\0');
        texto.resize(static_cast<size_t>(GetWindowTextW(h, texto.data(), static_cast<int>(texto.size()))));
        return utf8(texto);
    }

    void observar() {
        for (int i = 0; i < 600 && !fim_; ++i) {
            HWND h = nullptr;
            EnumWindows(&Observador::janelaDoTeste, reinterpret_cast<LPARAM>(&h));
            if (h) {
                titulo_ = textoDe(h);
                EnumChildWindows(h, &Observador::filho, reinterpret_cast<LPARAM>(this));
                size_t botoes = 0, desabilitados = 0;
                for (const auto& c : controles_) {
                    if (c.classe != "Button") continue;
                    ++botoes;
                    desabilitados += (c.estilo & WS_DISABLED) != 0;
                }
                desabilitados_ = botoes > 0 && botoes == desabilitados;
                controles_.clear();
                Sleep(300);  // let it finish laying out
                janela_ = h;
                EnumChildWindows(h, &Observador::filho, reinterpret_cast<LPARAM>(this));
                if (!fecho_.empty()) escreverFecho(h);
                return;
            }
            Sleep(100);
        }
    }

    static BOOL CALLBACK filho(HWND h, LPARAM self) {
        auto* o = reinterpret_cast<Observador*>(self);
        wchar_t classe[256] = L"";
        GetClassNameW(h, classe, 256);
        o->controles_.push_back({utf8(classe), textoDe(h), GetWindowLongW(h, GWL_STYLE)});
        return TRUE;
    }

    void escreverFecho(HWND h) {
        RECT r;
        GetWindowRect(h, &r);
        for (LONG y = r.top; y < r.top + 60 && y < r.bottom; ++y) {
            for (LONG x = r.right - 1; x > r.right - 80 && x > r.left; --x) {
                if (SendMessageW(h, WM_NCHITTEST, 0, MAKELPARAM(x, y)) != HTCLOSE) continue;
                // Aim at the middle of the box: walk on while the hit test still says close box.
                LONG x0 = x, y1 = y;
                while (x0 > r.left && SendMessageW(h, WM_NCHITTEST, 0, MAKELPARAM(x0 - 1, y)) == HTCLOSE)
                    --x0;
                while (y1 < r.bottom && SendMessageW(h, WM_NCHITTEST, 0, MAKELPARAM(x, y1 + 1)) == HTCLOSE)
                    ++y1;
                std::ofstream(fecho_) << (x0 + x) / 2 << ' ' << (y + y1) / 2 << '\n';
                return;
            }
        }
        std::ofstream(fecho_) << "nenhum\n";
    }

    std::string fecho_;
    std::thread t_;
    std::atomic<bool> fim_{false};
    HWND janela_ = nullptr;
    std::string titulo_;
    bool desabilitados_ = false;
    std::vector<Controle> controles_;
};

TEST(DialogoInterativo, Tarefa) {
    const std::string modo = ambiente("QA_DIALOGO");
    if (modo != "aceitar" && modo != "recusar") GTEST_SKIP() << "run by tests/windows/dialogos_run.sh";
    // Without it, only the host's own way of loading comctl32 keeps a planted one out.
    if (ambiente("QA_DIALOGO_SEM_PROTECAO") != "1") protegerCarga();
    const bool simples = ambiente("QA_DIALOGO_PERGUNTA") == "simples";
    const bool hostil = ambiente("QA_DIALOGO_PERGUNTA") == "hostil";
    const host::Pergunta p = hostil ? perguntaHostil() : perguntaDeTeste(simples);

    const uint64_t dono = donoDoTeste();
    Observador olho(ambiente("QA_DIALOGO_FECHO"));
    const auto [resposta, mostrado] = host::dialogoTarefa(dono, p);
    olho.parar();
    EXPECT_TRUE(mostrado);
    EXPECT_EQ(resposta, modo == "aceitar");

    // What the user saw: the instruction, the content with the highlight after a blank line, the
    // footer only when there is one, every line marked left to right, and the two labels with the
    // accepting one as the default. Both buttons were disabled when the dialog appeared.
    ASSERT_TRUE(olho.viu());
    EXPECT_TRUE(olho.botoesDesabilitadosAoAparecer());
    std::string vistos;
    for (const auto& c : olho.controles()) vistos += c.classe + " [" + c.texto + "]\n";
    SCOPED_TRACE(vistos);
    EXPECT_NE(olho.comTexto(host::textoNaTela(p.Instrucao)), nullptr);
    EXPECT_NE(olho.comTexto(host::textoNaTela(host::conteudoTarefa(p))), nullptr);
    // The footer and its icon are two more static controls beside the main icon, the instruction
    // and the content.
    if (!simples) {
        EXPECT_NE(olho.comTexto(host::textoNaTela(p.Rodape)), nullptr);
    }
    size_t estaticos = 0;
    for (const auto& c : olho.controles()) estaticos += c.classe == "Static";
    EXPECT_EQ(estaticos, simples ? 3u : 5u);
    const Controle* sim = olho.comTexto(p.BotaoSim);
    const Controle* nao = olho.comTexto(p.BotaoNao);
    ASSERT_NE(sim, nullptr);
    ASSERT_NE(nao, nullptr);
    EXPECT_EQ(sim->estilo & 0xF, BS_DEFPUSHBUTTON);
    EXPECT_EQ(nao->estilo & 0xF, BS_PUSHBUTTON);

    // What a screen reader has: the window's name carries the announcement (the question, the
    // document and the check code spelled), both buttons are named and reached with Tab, and every
    // control that shows text has it as its name (the icons are pictures without one).
    EXPECT_EQ(olho.titulo(), host::tituloDaJanela(p));
    if (!simples && !hostil) {
        EXPECT_NE(olho.titulo().find(" 7 F 3 A, 1 9 C 2."), std::string::npos);
    }
    for (const auto& c : olho.controles()) {
        if (c.classe == "Button") {
            EXPECT_FALSE(c.texto.empty());
            EXPECT_NE(c.estilo & WS_TABSTOP, 0) << c.texto;
        }
        if (c.classe == "Static" && (c.estilo & SS_TYPEMASK) != SS_ICON) {
            EXPECT_FALSE(c.texto.empty());
        }
    }

    // The comctl32 that showed the dialog is the system's: the planted DLL exports this marker.
    const HMODULE comctl = GetModuleHandleW(L"comctl32.dll");
    ASSERT_NE(comctl, nullptr);
    const std::wstring caminho = caminhoDoModulo(comctl);
    SCOPED_TRACE(utf8(caminho));
    EXPECT_EQ(GetProcAddress(comctl, "QaPlantada"), nullptr);
    if (ambiente("QA_DIALOGO_V6") == "1") {
        EXPECT_NE(caminho.find(L"\\winsxs\\"), std::wstring::npos)
            << "comctl32 not from the side-by-side store";
        EXPECT_NE(caminho.find(L"common-controls"), std::wstring::npos);
        EXPECT_NE(caminho.find(L"_6.0."), std::wstring::npos) << "not version 6";
    }
}

TEST(DialogoInterativo, CaixaQuandoNaoHaTarefa) {
    if (ambiente("QA_DIALOGO") != "caixa") GTEST_SKIP() << "run by tests/windows/dialogos_run.sh";
    protegerCarga();
    // A system DLL without TaskDialogIndirect, as on a system whose comctl32 lacks it.
    host::dllDoDialogoTarefa = L"version.dll";
    const host::Pergunta p = perguntaDeTeste(false);

    const uint64_t dono = donoDoTeste();
    const auto [resposta, mostrado] = host::dialogoTarefa(dono, p);
    EXPECT_FALSE(mostrado);
    EXPECT_FALSE(resposta);
    // The fallback: the same question as a yes/no message box with the plain text; Return takes
    // its default button, No.
    Observador olho("");
    EXPECT_EQ(host::caixa(dono, p.Titulo, p.Texto(), host::kEstiloPergunta), host::kIdNao);
    olho.parar();
    ASSERT_TRUE(olho.viu());
    std::string vistos;
    for (const auto& c : olho.controles()) vistos += c.classe + " [" + c.texto + "]\n";
    SCOPED_TRACE(vistos);
    EXPECT_NE(olho.comTexto(host::textoNaTela(p.Texto())), nullptr);
    EXPECT_EQ(olho.comTexto(p.BotaoSim), nullptr);
}

// The plain yes/no question (the update's): a task dialog as well, its buttons disabled when it
// appears; Return after the delay takes its default, yes here.
TEST(DialogoInterativo, SimOuNao) {
    if (ambiente("QA_DIALOGO") != "simnao") GTEST_SKIP() << "run by tests/windows/dialogos_run.sh";
    protegerCarga();
    const std::string texto = "Instalar a versão 9.9.9 agora?";
    const uint64_t dono = donoDoTeste();
    Observador olho("");
    EXPECT_TRUE(host::perguntarSimOuNao(dono, "Quillar Assinador - teste", texto, host::Padrao::Sim));
    olho.parar();
    ASSERT_TRUE(olho.viu());
    EXPECT_TRUE(olho.botoesDesabilitadosAoAparecer());
    std::string vistos;
    for (const auto& c : olho.controles()) vistos += c.classe + " [" + c.texto + "]\n";
    SCOPED_TRACE(vistos);
    EXPECT_NE(olho.comTexto(host::textoNaTela(texto)), nullptr);
    const Controle* sim = olho.comTexto("Sim");
    ASSERT_NE(sim, nullptr);
    EXPECT_EQ(sim->estilo & 0xF, BS_DEFPUSHBUTTON);
    EXPECT_NE(olho.comTexto("Não"), nullptr);
}

// The control of the planting scenario: without the system-folder restriction, and without a
// manifest that redirects the name, the loader does take the planted comctl32.dll. This shows the
// scenario can catch a regression.
TEST(DialogoInterativo, ControleDaDllPlantada) {
    if (ambiente("QA_DIALOGO") != "controle") GTEST_SKIP() << "run by tests/windows/dialogos_run.sh";
    const HMODULE m = LoadLibraryW(L"comctl32.dll");
    ASSERT_NE(m, nullptr);
    EXPECT_NE(GetProcAddress(m, "QaPlantada"), nullptr) << utf8(caminhoDoModulo(m));
}

}  // namespace
