#include "host/entrada.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>

namespace {

TEST(JanelaPai, LeituraDoNumero) {
    struct Caso {
        std::string texto;
        uint64_t janela;
    };
    const Caso casos[] = {
        {"1234", 1234},
        {"0x1A", 26},
        {"0X1a", 26},
        {"010", 8},
        {"0b101", 5},
        {"0o17", 15},
        {"1_000", 1000},
        {"0x_1F", 31},
        {" 77", 77},
        {"\t\n77", 77},
        {"12abc", 12},
        {"09", 0},
        {"0", 0},
        {"", 0},
        {"-5", 0},
        {"+5", 0},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", 0},
        {"0x", 0},
        {"_1", 0},
        {"1__0", 0},
        {"1_", 0},
        {"x", 0},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(host::janelaPai({"--parent-window=" + c.texto}), c.janela) << "'" << c.texto << "'";
    }
}

TEST(JanelaPai, ArgumentosDoNavegador) {
    using V = std::vector<std::string>;
    EXPECT_EQ(
        host::janelaPai(V{"chrome-extension://ejpmcakhbfoldgniepkjabhcmfdgloni/", "--parent-window=1234"}),
        1234u);
    EXPECT_EQ(host::janelaPai(V{"--parent-window=5", "--parent-window=x"}), 0u);
    EXPECT_EQ(host::janelaPai(V{"--parent-window=x", "--parent-window=5"}), 5u);
    EXPECT_EQ(host::janelaPai(V{"--PARENT-WINDOW=5"}), 0u);
    EXPECT_EQ(host::janelaPai(V{"--parent-window=9", "outro"}), 9u);  // the first argument is examined too
    EXPECT_EQ(host::janelaPai(V{}), 0u);
}

TEST(Chamador, PelosArgumentosDoNavegador) {
    using V = std::vector<std::string>;
    using host::Chamador;
    const std::string manifesto = "/home/u/.mozilla/native-messaging-hosts/br.com.quillarpdf.assinador.json";
    const std::pair<V, Chamador> casos[] = {
        {V{"chrome-extension://ejpmcakhbfoldgniepkjabhcmfdgloni/", "--parent-window=1234"},
         Chamador::navegador},
        {V{"chrome-extension://abc/"}, Chamador::navegador},
        {V{}, Chamador::aplicativo},
        {V{"--parent-window=1234"}, Chamador::aplicativo},
        {V{"--parent-window=1", "chrome-extension://abc/"}, Chamador::aplicativo},  // only the first counts
        {V{"CHROME-EXTENSION://abc/"}, Chamador::aplicativo},
        // Firefox: the manifest's path and the add-on id. Only the publisher's add-on is itself.
        {V{manifesto, "assinador@quillarpdf.com.br"}, Chamador::extensaoFirefox},
        {V{"C:\\Programas\\Quillar\\br.com.quillarpdf.assinador.firefox.json", "assinador@quillarpdf.com.br"},
         Chamador::extensaoFirefox},
        {V{manifesto, "outra@exemplo.com.br"}, Chamador::navegador},
        {V{manifesto, "{01234567-89ab-cdef-0123-456789abcdef}"}, Chamador::navegador},
        {V{manifesto, "ASSINADOR@quillarpdf.com.br"}, Chamador::navegador},  // ids are exact
        {V{manifesto, "assinador@quillarpdf.com.br", "x"}, Chamador::aplicativo},
        {V{"assinador@quillarpdf.com.br"}, Chamador::aplicativo},
        {V{manifesto, "não é um id"}, Chamador::aplicativo},
    };
    for (const auto& [args, chamador] : casos) {
        EXPECT_EQ(host::chamadorDe(args), chamador) << (args.empty() ? "(nenhum)" : args.front());
    }
}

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
    // the host (no extension argument), refused when a browser did.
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

    const auto zero = rodar("", "\\000\\000\\000\\000");
    EXPECT_EQ(zero.saida, "");
    EXPECT_EQ(zero.status, 0);
}

}  // namespace
