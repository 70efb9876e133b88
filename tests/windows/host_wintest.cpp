// The Windows executable under Wine, over real pipes.
#include <gtest/gtest.h>

#include "processo.hpp"
#include "support/fluxos.hpp"

namespace {

const std::string kExe = std::string("\"") + QA_HOST_EXE + "\"";

TEST(HostExe, ComandosDeVersao) {
    for (const char* c : {"--version", "versao"}) {
        const auto e = teste::executar(kExe + " " + c, "");
        ASSERT_TRUE(e.terminou) << c;
        EXPECT_EQ(e.saida, "1.3.1\n") << c;
        EXPECT_EQ(e.status, 0u) << c;
    }
}

TEST(HostExe, PingByteAByteComoNoLinux) {
    const std::string ping =
        R"({"acao":"ping","origem":"chrome-extension://ejpmcakhbfoldgniepkjabhcmfdgloni"})";
    const std::string recusa = R"({"acao":"ping","origem":"https://quillarpdf.com.br/"})";
    // Started by a browser, the host does not answer as the desktop application.
    const std::string aplicativo = R"({"acao":"ping","origem":"app://quillar-pdf-desktop"})";
    const std::string ok = teste::quadro(R"({"ok":true,"dados":{"protocolo":2,"versao":"1.3.1"}})");
    const std::string origem = teste::quadro(
        R"({"ok":false,"erro":"Este site não está autorizado a usar o Quillar Assinador.","codigo":"origem"})");
    const auto e =
        teste::executar(kExe + " chrome-extension://ejpmcakhbfoldgniepkjabhcmfdgloni/ --parent-window=0",
                        teste::quadro(ping) + teste::quadro(recusa) + teste::quadro(aplicativo));
    ASSERT_TRUE(e.terminou);
    EXPECT_EQ(e.status, 0u);
    EXPECT_EQ(e.saida, ok + origem + origem);
    // Started by the desktop application, without an extension argument: the application is
    // served, the publisher's extension is not.
    const auto app = teste::executar(kExe + " --parent-window=0", teste::quadro(aplicativo) + teste::quadro(ping));
    ASSERT_TRUE(app.terminou);
    EXPECT_EQ(app.saida, ok + origem);
    // Another extension that the manifest allows, started by the browser for itself, claims the
    // publisher's extension origin; a launch of unknown shape claims the desktop application's.
    const auto outra = teste::executar(kExe + " chrome-extension://ckfcgjpkfnomlgkemlcmafcjncbgobia/ --parent-window=0",
                                       teste::quadro(ping) + teste::quadro(aplicativo));
    ASSERT_TRUE(outra.terminou);
    EXPECT_EQ(outra.saida, origem + origem);
    const auto estranha = teste::executar(kExe + " --parent-window=0 x", teste::quadro(aplicativo));
    ASSERT_TRUE(estranha.terminou);
    EXPECT_EQ(estranha.saida, origem);
}

TEST(HostExe, FimSilencioso) {
    const std::string zero("\0\0\0\0", 4);
    for (const std::string& entrada : {std::string(), zero, std::string("\x05\x00", 2)}) {
        const auto e = teste::executar(kExe, entrada);
        ASSERT_TRUE(e.terminou);
        EXPECT_EQ(e.status, 0u);
        EXPECT_EQ(e.saida, "");
    }
}

}  // namespace

namespace {

// The resources the executable carries: the application manifest that selects common controls 6,
// per-monitor DPI awareness and asInvoker, the icon, and the version record.
TEST(HostExe, Recursos) {
    const std::wstring caminho = teste::largo(QA_HOST_EXE);
    HMODULE m =
        LoadLibraryExW(caminho.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(m, nullptr);
    HRSRC r = FindResourceW(m, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(r, nullptr);
    const std::string manifesto(static_cast<const char*>(LockResource(LoadResource(m, r))),
                                SizeofResource(m, r));
    EXPECT_NE(manifesto.find(R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")"),
              std::string::npos);
    EXPECT_NE(manifesto.find(R"(level="asInvoker")"), std::string::npos);
    EXPECT_NE(manifesto.find("PerMonitorV2"), std::string::npos);
    EXPECT_NE(FindResourceW(m, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14)), nullptr);  // RT_GROUP_ICON
    FreeLibrary(m);

    DWORD lixo = 0;
    const DWORD n = GetFileVersionInfoSizeW(caminho.c_str(), &lixo);
    ASSERT_GT(n, 0u);
    std::string info(n, '\0');
    ASSERT_TRUE(GetFileVersionInfoW(caminho.c_str(), 0, n, info.data()));
    VS_FIXEDFILEINFO* fixo = nullptr;
    UINT tam = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixo), &tam));
    EXPECT_EQ(fixo->dwFileVersionMS, 0x00010003u);
    EXPECT_EQ(fixo->dwFileVersionLS, 0x00010000u);
    wchar_t* texto = nullptr;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\StringFileInfo\\041604b0\\ProductVersion",
                               reinterpret_cast<void**>(&texto), &tam));
    EXPECT_EQ(std::wstring(texto), L"1.3.1");
}

}  // namespace
