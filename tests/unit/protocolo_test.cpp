/*
 * Tests the host's message layer, from raw bytes to answers. lerMensagem reads one frame at a
 * time: a 4-byte little-endian length, then that many body bytes. escreverMensagem writes a frame
 * in a single write and swaps an oversized answer for a fixed "grande" error. processar checks the
 * caller's origin and action, resposta turns the outcome into JSON, and atender runs all of these
 * in a loop over a stream until input ends. LojaSemUso takes the store's place and fails the test
 * if signing or confirmation is reached, and host::sair is swapped for a counter so the tests can
 * see whether the loop ends the process.
 */
#include "host/protocolo.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "certstore/abandoned_calls.hpp"
#include "support/fluxos.hpp"
#include "support/troca.hpp"

using teste::FluxoMemoria;
using teste::quadro;

namespace {

// Store for cases that must never reach signing or a confirmation question: both of those calls
// add a test failure, and Listar answers an empty list.
class LojaSemUso final : public host::Loja {
public:
    qa::Result<qa::Bytes> Assinar(const host::Certificado&, std::span<const uint8_t>) override {
        ADD_FAILURE() << "Assinar não devia ser chamado";
        return qa::fail(qa::plainError("inesperado"));
    }
    bool Confirmar(uint64_t, const std::string&, const std::string&) override {
        ADD_FAILURE() << "Confirmar não devia ser chamado";
        return false;
    }
    qa::Result<std::vector<host::Certificado>> Listar() override { return std::vector<host::Certificado>{}; }
};

// Only the 4-byte length header for an n-byte body, cut from a framed filler string, so a test can
// pair a header with a body of another size or with none; the filler of n bytes is still built,
// even for sizes above the limit.
std::string le4(uint32_t n) { return quadro(std::string(n, 'x')).substr(0, 4); }

// Framing over a real pipe, as the browser feeds it.
TEST(Quadros, LeituraPorPipe) {
    const std::string um = R"({"acao":"ping"})";
    // Exactly kLimiteQuadro bytes, the largest body the reader accepts, per the "limite exato" and
    // "um byte além do limite" cases.
    const std::string grande(host::kLimiteQuadro, ' ');
    struct Caso {
        const char* nome;
        std::string bytes;
        std::vector<std::string> corpos;  // bodies read before the first error
        std::string erro;
    };
    // Per these cases, a header cut short reports "unexpected EOF", while a body cut short or an
    // empty stream reports plain "EOF". A size of zero or above the limit is refused before any
    // body is read, and frames are not checked as JSON at this layer.
    const Caso casos[] = {
        {"uma mensagem", quadro(um), {um}, "EOF"},
        {"várias", quadro(um) + quadro("[1]") + quadro("2"), {um, "[1]", "2"}, "EOF"},
        {"fluxo vazio", "", {}, "EOF"},
        {"cabeçalho curto", std::string("\x05\x00", 2), {}, "unexpected EOF"},
        {"corpo curto", le4(10) + "abc", {}, "EOF"},
        {"tamanho zero", le4(0) + quadro(um), {}, "mensagem com tamanho inválido"},
        {"tamanho 0xFFFFFFFF", std::string("\xFF\xFF\xFF\xFF", 4), {}, "mensagem com tamanho inválido"},
        {"limite exato", quadro(grande), {grande}, "EOF"},
        {"um byte além do limite",
         le4(host::kLimiteQuadro + 1) + grande + " ",
         {},
         "mensagem com tamanho inválido"},
        {"JSON inválido ainda é um quadro", quadro("{nao"), {"{nao"}, "EOF"},
    };
    // Every case ends in an error, since the stream runs out after its last frame, so the inner
    // loop always stops and erro is never left empty.
    for (const auto& c : casos) {
        teste::PipeComEscritor pipe(c.bytes);
        std::vector<std::string> lidos;
        std::string erro;
        while (true) {
            auto r = host::lerMensagem(pipe);
            if (!r) {
                erro = r.error()->text();
                break;
            }
            lidos.push_back(*r);
        }
        EXPECT_EQ(lidos, c.corpos) << c.nome;
        EXPECT_EQ(erro, c.erro) << c.nome;
    }
}

// An oversized header must be refused after its 4 bytes alone: consumido() of 4 shows that none of
// the 100 body bytes were taken from the stream.
TEST(Quadros, TamanhoInvalidoNaoLeOCorpo) {
    FluxoMemoria f(le4(host::kLimiteQuadro + 1) + std::string(100, 'x'));
    EXPECT_FALSE(host::lerMensagem(f));
    EXPECT_EQ(f.consumido(), 4u);
}

TEST(Quadros, EscritaEmUmaChamadaEFallbackGrande) {
    // A response text of exactly the limit goes out unchanged; one byte more becomes "grande".
    const std::string base = json::escrever(json::Valor::deTexto(""));  // two quotes
    // With extra 0 the serialized string is exactly kLimiteQuadro bytes, because the text holds
    // kLimiteQuadro minus base.size() letters and the two quotes counted in base make up the rest;
    // extra 1 goes one byte over.
    for (const size_t extra : {0u, 1u}) {
        FluxoMemoria f;
        const auto v = json::Valor::deTexto(std::string(host::kLimiteQuadro - base.size() + extra, 'a'));
        // Both cases report no error, the oversized one included, because the substitute answer is
        // written in its place.
        EXPECT_EQ(host::escreverMensagem(f, v), nullptr);
        // Header and body go out together in a single write call, never as two.
        EXPECT_EQ(f.escritas, 1);
        if (extra == 0) {
            EXPECT_EQ(f.saida.size(), 4 + host::kLimiteQuadro);
        } else {
            const std::string esperado = R"({"ok":false,"erro":"Resposta grande demais.","codigo":"grande"})";
            // 63 is 0x3F, so the little-endian header below holds it in its first byte and zeros
            // after it.
            EXPECT_EQ(esperado.size(), 63u);
            EXPECT_EQ(f.saida, quadro(esperado));
            EXPECT_EQ(f.saida.substr(0, 4), std::string("\x3F\x00\x00\x00", 4));
        }
    }
}

// Runs one body through dispatch with a store that must not be used and with the default caller,
// then serializes the answer so it can be compared as text.
std::string processar(std::string_view corpo) {
    LojaSemUso loja;
    return json::escrever(host::resposta(host::processar(corpo, loja, 0)));
}

// Per the table, only exact allowed origins are served: a trailing slash, an uppercase scheme, an
// explicit port, a user part or a longer host are all refused. Field names match in any letter
// case, while the action value does not. The origin is checked before the action, and a body that
// is not one JSON object is a bad request, though JSON null gets the origin refusal.
TEST(Despacho, TabelaDeRespostas) {
    const std::string pingOk = R"({"ok":true,"dados":{"protocolo":2,"versao":"1.3.1"}})";
    const std::string origem =
        R"({"ok":false,"erro":"Este site não está autorizado a usar o Quillar Assinador.","codigo":"origem"})";
    const std::string pedido = R"({"ok":false,"erro":"Pedido inválido.","codigo":"pedido"})";
    const std::string acao = R"({"ok":false,"erro":"Ação desconhecida.","codigo":"acao"})";
    struct Caso {
        std::string corpo, resposta;
    };
    const Caso casos[] = {
        {R"({"acao":"ping","origem":"app://quillar-pdf-desktop"})", pingOk},
        {R"({"acao":"ping","origem":"https://quillarpdf.com.br"})", pingOk},
        {R"({"acao":"ping","origem":"https://www.quillarpdf.com.br"})", pingOk},
        // The default start is the desktop application's, which is no extension.
        {R"({"acao":"ping","origem":"chrome-extension://ejpmcakhbfoldgniepkjabhcmfdgloni"})", origem},
        {R"({"acao":"ping","origem":"chrome-extension://pchkdmabgfeljoinhcpdmkbafgljeoni"})", origem},
        {R"({"ACAO":"ping","Origem":"app://quillar-pdf-desktop","dados":{"qualquer":[1]}})", pingOk},
        {R"({"acao":"ping","origem":"https://quillarpdf.com.br/"})", origem},
        {R"({"acao":"ping","origem":"chrome-extension://ejpmcakhbfoldgniepkjabhcmfdgloni/"})", origem},
        {R"({"acao":"ping","origem":"HTTPS://quillarpdf.com.br"})", origem},
        {R"({"acao":"ping","origem":"https://quillarpdf.com.br:443"})", origem},
        {R"({"acao":"ping","origem":"https://user@quillarpdf.com.br"})", origem},
        {R"({"acao":"ping","origem":"https://quillarpdf.com.br.evil.example"})", origem},
        {R"({"acao":"nada","origem":"https://evil.example"})", origem},
        {"null", origem},
        {"nao é json", pedido},
        {R"({"acao":"ping","origem":"app://quillar-pdf-desktop"} {})", pedido},
        {R"({"acao":1,"origem":"app://quillar-pdf-desktop"})", pedido},
        {R"([])", pedido},
        {R"({"acao":"PING","origem":"app://quillar-pdf-desktop"})", acao},
        {R"({"acao":"nada","origem":"app://quillar-pdf-desktop"})", acao},
    };
    // The whole serialized answer is compared, so key order and message text are part of what each
    // case checks.
    for (const auto& c : casos) EXPECT_EQ(processar(c.corpo), c.resposta) << c.corpo;
}

// An origin that names a caller of its own is served only when that same caller started the
// process: the desktop application's under the desktop application's start, an extension's under
// Chrome's start for that extension, a Firefox add-on's own origin under Firefox's start for one of
// the publisher's add-ons. The publisher's sites are served under every start.
TEST(Despacho, OrigemConformeQuemIniciou) {
    const std::string pingOk = R"({"ok":true,"dados":{"protocolo":2,"versao":"1.3.1"}})";
    const std::string recusa =
        R"({"ok":false,"erro":"Este site não está autorizado a usar o Quillar Assinador.","codigo":"origem"})";
    // Builds a ping body by pasting the origin straight into the JSON text, so the origins used
    // here must need no escaping.
    const auto ping = [](std::string_view origem) {
        return R"({"acao":"ping","origem":")" + std::string(origem) + R"("})";
    };
    // Same as processar above, but with an explicit caller passed as the fourth argument.
    const auto comChamador = [](const std::string& corpo, const host::Chamador& chamador) {
        LojaSemUso loja;
        return json::escrever(host::resposta(host::processar(corpo, loja, 0, chamador)));
    };
    using host::Chamador;
    using host::Partida;
    // Two extension ids used both as callers and as origins. The columns are, in order: the
    // desktop start, these two extensions, an extension id that no served origin names, the
    // publisher's add-on, another add-on, and an unknown start.
    const std::string ejpm = "ejpmcakhbfoldgniepkjabhcmfdgloni", pchk = "pchkdmabgfeljoinhcpdmkbafgljeoni";
    // The columns of the table, in order.
    const Chamador chamadores[] = {
        {Partida::aplicativo, {}},
        {Partida::chromium, ejpm},
        {Partida::chromium, pchk},
        {Partida::chromium, "kfbmhpjdcnoaeglibkpfhmdjoncaelgi"},  // allowed to start it, not in its own name
        {Partida::firefox, "assinador@quillarpdf.com.br"},
        {Partida::firefox, "outra@exemplo.com.br"},
        {Partida::desconhecida, {}},
    };
    const std::string uuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    // Per the moz-extension rows, such an origin is served only under the publisher's add-on
    // start, and only in its exact lowercase 36-character form. Uppercase, one character short or
    // long, an underscore, braces, an uppercase scheme or an empty id are all refused.
    struct Caso {
        std::string origem;
        std::string servido;  // one letter per column: 's' served, '-' refused
    } casos[] = {
        {"app://quillar-pdf-desktop", "s------"},
        {"https://quillarpdf.com.br", "sssssss"},
        {"https://www.quillarpdf.com.br", "sssssss"},
        {"chrome-extension://" + ejpm, "-s-----"},
        {"chrome-extension://" + pchk, "--s----"},
        {"chrome-extension://kfbmhpjdcnoaeglibkpfhmdjoncaelgi", "-------"},
        {"chrome-extension://" + ejpm + "/", "-------"},
        {"moz-extension://" + uuid, "----s--"},
        {"moz-extension://" + uuid + "/", "-------"},  // as the browser writes a base URL
        {"moz-extension://0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", "-------"},
        {"moz-extension://" + uuid.substr(1), "-------"},
        {"moz-extension://" + uuid + "0", "-------"},
        {"moz-extension://0f1e2d3c-4b5a-6978-8796_a5b4c3d2e1f0", "-------"},
        {"moz-extension://{" + uuid.substr(0, 34) + "}", "-------"},
        {"MOZ-EXTENSION://" + uuid, "-------"},
        {"moz-extension://", "-------"},
        {"https://evil.example", "-------"},
    };
    for (const auto& c : casos) {
        // Stops the case if its pattern does not have one letter per caller, so a miscounted row
        // cannot be read against the wrong columns.
        ASSERT_EQ(c.servido.size(), std::size(chamadores)) << c.origem;
        for (size_t i = 0; i < std::size(chamadores); ++i) {
            EXPECT_EQ(comChamador(ping(c.origem), chamadores[i]), c.servido[i] == 's' ? pingOk : recusa)
                << c.origem << " sob a partida da coluna " << i;
        }
    }
    // The same through the loop a browser talks to.
    LojaSemUso loja;
    // The desktop origin under an extension's start must be refused through the serving loop too,
    // not only through processar.
    FluxoMemoria entrada(quadro(ping("app://quillar-pdf-desktop")));
    FluxoMemoria saida;
    host::atender(entrada, saida, loja, 0, Chamador{Partida::chromium, ejpm});
    EXPECT_EQ(saida.saida, quadro(recusa));
}

// Number of times the replacement for host::sair ran; each test that counts resets it before use.
int saidas = 0;
void sairDeTeste() { ++saidas; }

TEST(Atender, RespondeCadaQuadroETerminaNoFimDoFluxo) {
    LojaSemUso loja;
    const std::string ping = R"({"acao":"ping","origem":"app://quillar-pdf-desktop"})";
    FluxoMemoria entrada(quadro(ping) + quadro("lixo") + quadro(ping));
    FluxoMemoria saida;
    saidas = 0;
    // Puts sairDeTeste in place of host::sair, so a request to end the process is counted instead
    // of ending the test binary.
    teste::Troca sair(host::sair, sairDeTeste);
    host::atender(entrada, saida, loja, 0);
    // One answer per frame: the "lixo" frame gets the bad-request answer and the loop keeps
    // reading, and the end of input returns without calling sair.
    EXPECT_EQ(saida.escritas, 3);
    EXPECT_EQ(saidas, 0);
    const std::string pingOk = R"({"ok":true,"dados":{"protocolo":2,"versao":"1.3.1"}})";
    EXPECT_EQ(saida.saida, quadro(pingOk) +
                               quadro(R"({"ok":false,"erro":"Pedido inválido.","codigo":"pedido"})") +
                               quadro(pingOk));
}

// A call abandoned to a time limit, still running for the scope of the guard.
struct ChamadaAbandonada {
    // Raises the count of abandoned calls, and the destructor lowers it, so the count is back to
    // zero when the optional is destroyed at the end of each pass.
    ChamadaAbandonada() { certstore::callAbandoned(); }
    ~ChamadaAbandonada() { certstore::abandonedCallReturned(); }
    // Copies are deleted so one guard cannot lower the count twice.
    ChamadaAbandonada(const ChamadaAbandonada&) = delete;
    ChamadaAbandonada& operator=(const ChamadaAbandonada&) = delete;
};

// When the browser closes the pipe while an abandoned call still runs, the loop ends the process at
// once (status 0) instead of returning to a normal exit, which could wait on that call; with none
// out it returns as always. Whatever was asked before is answered first.
TEST(Atender, FimDaEntradaComChamadaAbandonadaEncerraJa) {
    const std::string ping = R"({"acao":"ping","origem":"app://quillar-pdf-desktop"})";
    // The false pass checks the normal return with no abandoned call, and the true pass checks the
    // immediate exit.
    for (const bool abandonada : {false, true}) {
        SCOPED_TRACE(abandonada ? "com chamada abandonada" : "sem chamada abandonada");
        LojaSemUso loja;
        FluxoMemoria entrada(quadro(ping));
        FluxoMemoria saida;
        saidas = 0;
        teste::Troca sair(host::sair, sairDeTeste);
        std::optional<ChamadaAbandonada> chamada;
        // Only the true pass holds a call out while atender runs.
        if (abandonada) chamada.emplace();
        host::atender(entrada, saida, loja, 0);
        // The ping is answered in both passes before the end of input is handled.
        EXPECT_EQ(saida.escritas, 1);
        EXPECT_EQ(saidas, abandonada ? 1 : 0);
    }
    // No abandoned call is left counted for later tests.
    EXPECT_EQ(certstore::abandonedCalls(), 0);
}

// Every write fails, yet both frames are still read and answered, giving two write attempts.
TEST(Atender, FalhaDeEscritaNaoParaOLaco) {
    LojaSemUso loja;
    const std::string ping = R"({"acao":"ping","origem":"app://quillar-pdf-desktop"})";
    FluxoMemoria entrada(quadro(ping) + quadro(ping));
    FluxoMemoria saida;
    saida.falharEscrita = true;
    host::atender(entrada, saida, loja, 0);
    EXPECT_EQ(saida.escritas, 2);
}

// A zero-size header stops the loop at once, so the valid frame after it is never read and nothing
// is written.
TEST(Atender, TamanhoZeroTerminaSemResposta) {
    LojaSemUso loja;
    FluxoMemoria entrada(le4(0) + quadro(R"({"acao":"ping","origem":"app://quillar-pdf-desktop"})"));
    FluxoMemoria saida;
    host::atender(entrada, saida, loja, 0);
    EXPECT_TRUE(saida.saida.empty());
}

}  // namespace
