// The built executable's command words and host mode, run over a pipe as a person or a browser
// would. How the entry reads its arguments: tests/unit/entrada_test.cpp.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

// The built executable, run as a person or a browser would.
struct Execucao {
    std::string saida;
    int status;
};

Execucao rodar(const std::string& args, const std::string& entrada = "") {
    const std::string cmd = "printf '" + entrada + "' | " + QA_HOST_BINARY + " " + args + " 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    Execucao e{"", -1};
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) e.saida.append(buf, n);
    const int st = ::pclose(p);
    e.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return e;
}

TEST(Comandos, VersaoEModoHospedeiro) {
    for (const char* c : {"--version", "versao"}) {
        const auto e = rodar(c);
        EXPECT_EQ(e.saida, "1.3.1\n") << c;
        EXPECT_EQ(e.status, 0) << c;
    }
    // Not command words: host mode, which ends quietly on an empty stream or a zero length.
    for (const char* c : {"VERSAO", "", "x versao", "chrome-extension://abc/ --parent-window=1"}) {
        const auto e = rodar(c);
        EXPECT_EQ(e.saida, "") << c;
        EXPECT_EQ(e.status, 0) << c;
    }
    // A ping that claims the desktop application: answered when the desktop application started
    // the host (only "--parent-window=N"), refused when a browser did.
    const std::string ping = R"({"acao":"ping","origem":"app://quillar-pdf-desktop"})";
    char cabeca[32];  // the length as printf escapes (the body is shorter than 256 bytes)
    std::snprintf(cabeca, sizeof cabeca, "\\%03o\\000\\000\\000", static_cast<unsigned>(ping.size()));
    const auto corpo = [](const Execucao& e) { return e.saida.size() >= 4 ? e.saida.substr(4) : e.saida; };
    EXPECT_EQ(corpo(rodar("--parent-window=0", cabeca + ping)),
              R"({"ok":true,"dados":{"protocolo":2,"versao":"1.3.1"}})");
    EXPECT_EQ(
        corpo(rodar("chrome-extension://ejpmcakhbfoldgniepkjabhcmfdgloni/ --parent-window=0", cabeca + ping)),
        R"({"ok":false,"erro":"Este site não está autorizado a usar o Quillar Assinador.","codigo":"origem"})");
    // Started as Firefox starts it for the publisher's add-on: the add-on's own moz-extension://
    // origin is served; the desktop application's is not, and neither is that origin under Chrome.
    const std::string pingFirefox =
        R"({"acao":"ping","origem":"moz-extension://0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"})";
    std::snprintf(cabeca, sizeof cabeca, "\\%03o\\000\\000\\000", static_cast<unsigned>(pingFirefox.size()));
    const std::string recusa =
        R"({"ok":false,"erro":"Este site não está autorizado a usar o Quillar Assinador.","codigo":"origem"})";
    const std::string firefox = "/tmp/br.com.quillarpdf.assinador.json assinador@quillarpdf.com.br";
    EXPECT_EQ(corpo(rodar(firefox, cabeca + pingFirefox)),
              R"({"ok":true,"dados":{"protocolo":2,"versao":"1.3.1"}})");
    EXPECT_EQ(corpo(rodar("chrome-extension://ejpmcakhbfoldgniepkjabhcmfdgloni/", cabeca + pingFirefox)),
              recusa);
    std::snprintf(cabeca, sizeof cabeca, "\\%03o\\000\\000\\000", static_cast<unsigned>(ping.size()));
    EXPECT_EQ(corpo(rodar(firefox, cabeca + ping)), recusa);

    // The publisher's extension origin is served only under the launch for that same extension:
    // another extension the manifest allows, or a launch of unknown shape, is refused.
    const std::string pingExtensao =
        R"({"acao":"ping","origem":"chrome-extension://ejpmcakhbfoldgniepkjabhcmfdgloni"})";
    std::snprintf(cabeca, sizeof cabeca, "\\%03o\\000\\000\\000", static_cast<unsigned>(pingExtensao.size()));
    EXPECT_EQ(corpo(rodar("chrome-extension://ejpmcakhbfoldgniepkjabhcmfdgloni/ --parent-window=0",
                          cabeca + pingExtensao)),
              R"({"ok":true,"dados":{"protocolo":2,"versao":"1.3.1"}})");
    for (const char* outra : {"chrome-extension://ckfcgjpkfnomlgkemlcmafcjncbgobia/ --parent-window=0",
                              "chrome-extension://ejpmcakhbfoldgniepkjabhcmfdgloni/ --parent-window=0 x", "",
                              firefox.c_str()}) {
        EXPECT_EQ(corpo(rodar(outra, cabeca + pingExtensao)), recusa) << outra;
    }
    // A launch of unknown shape is not the desktop application either.
    std::snprintf(cabeca, sizeof cabeca, "\\%03o\\000\\000\\000", static_cast<unsigned>(ping.size()));
    EXPECT_EQ(corpo(rodar("CHROME-EXTENSION://ejpmcakhbfoldgniepkjabhcmfdgloni/", cabeca + ping)), recusa);

    const auto zero = rodar("", "\\000\\000\\000\\000");
    EXPECT_EQ(zero.saida, "");
    EXPECT_EQ(zero.status, 0);
}

}  // namespace
