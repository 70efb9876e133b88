#include "host/entrada.hpp"

#include <gtest/gtest.h>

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

}  // namespace
