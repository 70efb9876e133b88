// The Windows executable under Wine, over real pipes.
#include <gtest/gtest.h>

#include "../support/fluxos.hpp"
#include "processo.hpp"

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
    const std::string ping = R"({"acao":"ping","origem":"app://quillar-pdf-desktop"})";
    const std::string recusa = R"({"acao":"ping","origem":"https://quillarpdf.com.br/"})";
    const auto e = teste::executar(kExe + " chrome-extension://ejpmcakhbfoldgniepkjabhcmfdgloni/ --parent-window=0",
                                   teste::quadro(ping) + teste::quadro(recusa));
    ASSERT_TRUE(e.terminou);
    EXPECT_EQ(e.status, 0u);
    EXPECT_EQ(e.saida, teste::quadro(R"({"ok":true,"dados":{"protocolo":2,"versao":"1.3.1"}})") +
                           teste::quadro(R"({"ok":false,"erro":"Este site não está autorizado a usar o Quillar Assinador.","codigo":"origem"})"));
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
