/*
 * Tests how the host reads its launch arguments. janelaPai takes the owner window's number from
 * "--parent-window=" arguments. chamadorDe tells from the arguments' shape whether the desktop
 * application, a Chromium-family extension or a Firefox add-on started the host, and keeps the id
 * it finds. origemPermitida decides, for a request's origin and that caller, whether the request
 * is served. The last test crosses every launch shape with every origin, passing each launch
 * through chamadorDe first.
 */
#include "host/entrada.hpp"

#include <gtest/gtest.h>

namespace {

// Each row reads one value. Decimal, 0x, 0b and 0o prefixes and a leading 0 for octal are
// accepted, as are single underscores between digits. Leading whitespace is skipped and trailing
// junk ignored ("12abc" gives 12). Everything else reads as 0: no digits, a sign, a doubled,
// leading or trailing underscore, "09", and 2^64, one past the largest value.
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

// The last "--parent-window=" argument wins even when it cannot be read. The option's name is
// case-sensitive, any argument may hold it, and no arguments give 0.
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

TEST(Chamador, PelaFormaDosArgumentos) {
    using V = std::vector<std::string>;
    using host::Chamador;
    using host::Partida;
    const std::string manifesto = "/home/u/.mozilla/native-messaging-hosts/br.com.quillarpdf.assinador.json";
    const std::string ejpm = "ejpmcakhbfoldgniepkjabhcmfdgloni";
    const Chamador aplicativo{Partida::aplicativo, {}}, desconhecida{Partida::desconhecida, {}};
    const std::pair<V, Chamador> casos[] = {
        // The desktop application: nothing, or only the window that owns the dialogs.
        {V{}, aplicativo},
        {V{"--parent-window=1234"}, aplicativo},
        {V{"--parent-window=x"}, aplicativo},  // an unreadable window is no owner, still the application
        // Chrome and Edge: the extension's origin, then on Windows the parent window.
        {V{"chrome-extension://" + ejpm + "/", "--parent-window=1234"}, {Partida::chromium, ejpm}},
        {V{"chrome-extension://" + ejpm + "/"}, {Partida::chromium, ejpm}},
        {V{"chrome-extension://pchkdmabgfeljoinhcpdmkbafgljeoni/"},
         {Partida::chromium, "pchkdmabgfeljoinhcpdmkbafgljeoni"}},
        // Firefox: the manifest's path and the add-on id, whichever add-on it is.
        {V{manifesto, "assinador@quillarpdf.com.br"}, {Partida::firefox, "assinador@quillarpdf.com.br"}},
        {V{"C:\\Programas\\Quillar\\br.com.quillarpdf.assinador.firefox.json", "assinador@quillarpdf.com.br"},
         {Partida::firefox, "assinador@quillarpdf.com.br"}},
        {V{manifesto, "outra@exemplo.com.br"}, {Partida::firefox, "outra@exemplo.com.br"}},
        {V{manifesto, "{01234567-89ab-cdef-0123-456789abcdef}"},
         {Partida::firefox, "{01234567-89ab-cdef-0123-456789abcdef}"}},
        {V{manifesto, "ASSINADOR@quillarpdf.com.br"}, {Partida::firefox, "ASSINADOR@quillarpdf.com.br"}},
        // Unknown shapes: neither the application nor an extension.
        {V{"--parent-window=1", "--parent-window=2"}, desconhecida},
        {V{"--parent-window"}, desconhecida},
        {V{"--PARENT-WINDOW=5"}, desconhecida},
        {V{""}, desconhecida},
        {V{"qualquer"}, desconhecida},
        {V{"--parent-window=1", "chrome-extension://" + ejpm + "/"}, desconhecida},  // only the first names it
        {V{"CHROME-EXTENSION://" + ejpm + "/"}, desconhecida},
        {V{"chrome-extension://" + ejpm}, desconhecida},                 // the browser always adds "/"
        {V{"chrome-extension://" + ejpm + "//"}, desconhecida},
        {V{"chrome-extension://abc/"}, desconhecida},                    // not an extension id
        {V{"chrome-extension://EJPMCAKHBFOLDGNIEPKJABHCMFDGLONI/"}, desconhecida},
        {V{"chrome-extension://" + ejpm + "/", "--parent-window=1", "x"}, desconhecida},
        {V{"chrome-extension://" + ejpm + "/", "x"}, desconhecida},
        {V{"chrome-extension://" + ejpm + "/", "chrome-extension://" + ejpm + "/"}, desconhecida},
        {V{manifesto, "assinador@quillarpdf.com.br", "x"}, desconhecida},
        {V{"assinador@quillarpdf.com.br"}, desconhecida},
        {V{manifesto, "não é um id"}, desconhecida},
        {V{"", "assinador@quillarpdf.com.br"}, desconhecida},
    };
    // Brackets around each argument make empty ones visible in the failure message.
    for (const auto& [args, chamador] : casos) {
        std::string linha;
        for (const auto& a : args) linha += "[" + a + "]";
        const Chamador visto = host::chamadorDe(args);
        // Partida is compared as int so that a mismatch prints as a number.
        EXPECT_EQ(static_cast<int>(visto.partida), static_cast<int>(chamador.partida)) << linha;
        EXPECT_EQ(visto.id, chamador.id) << linha;
    }
}

// From the launch to the answer: which origins each shape of launch is served on behalf of.
TEST(Chamador, OrigensServidasPorPartida) {
    using V = std::vector<std::string>;
    const std::string ejpm = "ejpmcakhbfoldgniepkjabhcmfdgloni", pchk = "pchkdmabgfeljoinhcpdmkbafgljeoni";
    const std::string manifesto = "/home/u/.mozilla/native-messaging-hosts/br.com.quillarpdf.assinador.json";
    // The rows: launches.
    const V partidas[] = {
        V{},                                                             // 0 desktop application
        V{"--parent-window=66"},                                         // 1 desktop application
        V{"chrome-extension://" + ejpm + "/", "--parent-window=7"},      // 2 the publisher's extension
        V{"chrome-extension://" + pchk + "/"},                           // 3 the publisher's other one
        V{"chrome-extension://kfbmhpjdcnoaeglibkpfhmdjoncaelgi/"},       // 4 allowed, relays only
        V{"chrome-extension://ckfcgjpkfnomlgkemlcmafcjncbgobia/"},       // 5 one added with --extensao
        V{manifesto, "assinador@quillarpdf.com.br"},                     // 6 the publisher's add-on
        V{manifesto, "outra@exemplo.com.br"},                            // 7 another add-on
        V{"CHROME-EXTENSION://" + ejpm + "/"},                           // 8 unknown shapes
        V{"chrome-extension://" + ejpm + "/", "--parent-window=7", "x"},  // 9
        V{"--parent-window=1", "chrome-extension://" + ejpm + "/"},      // 10
        V{"x"},                                                          // 11
    };
    // The table reads as follows. Both https origins are served under every launch, unknown shapes
    // included. The desktop origin is served only under launches 0 and 1. Each chrome-extension
    // origin is served only under a launch by that same extension, and launches 4 and 5 not even
    // for their own. The moz-extension origin is served only under launch 6, not under the other
    // add-on. An unknown site is never served.
    struct Caso {
        std::string origem;
        std::string servido;  // one letter per launch above: 's' served, '-' refused
    } casos[] = {
        {"app://quillar-pdf-desktop", "ss----------"},
        {"https://quillarpdf.com.br", "ssssssssssss"},
        {"https://www.quillarpdf.com.br", "ssssssssssss"},
        {"chrome-extension://" + ejpm, "--s---------"},
        {"chrome-extension://" + pchk, "---s--------"},
        {"chrome-extension://kfbmhpjdcnoaeglibkpfhmdjoncaelgi", "------------"},
        {"chrome-extension://ckfcgjpkfnomlgkemlcmafcjncbgobia", "------------"},
        {"moz-extension://0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "------s-----"},
        {"https://site-estranho.example", "------------"},
    };
    for (const auto& c : casos) {
        // Keeps servido[i] below within range if a row has too few letters.
        ASSERT_EQ(c.servido.size(), std::size(partidas)) << c.origem;
        for (size_t i = 0; i < std::size(partidas); ++i) {
            EXPECT_EQ(host::origemPermitida(c.origem, host::chamadorDe(partidas[i])), c.servido[i] == 's')
                << c.origem << " sob a partida " << i;
        }
    }
}

}  // namespace
