// The behaviours of the HTTPS client (host::baixarHttps), written once and run against both
// clients: libcurl natively (tests/integration/baixar_test.cpp) and WinHTTP under Wine
// (tests/windows/baixar_winrede.cpp), each against the local server of
// tests/support/baixar_servidor.py, whose CA the side trusts before the cases run. Where a client
// differs in a detail of its own (the words of a time-out, gzip under Wine), the side says so.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/atualizar.hpp"
#include "host/https.hpp"

namespace contratobaixar {

// What each side provides.
class Lado {
public:
    virtual ~Lado() = default;
    // The server's first port, its second (a redirect target) and the listener whose certificate
    // comes from a CA that no test trusts.
    virtual int porta() const = 0;
    virtual int porta2() const = 0;
    virtual int estranha() const = 0;
    // Sets an environment variable that the client reads (nullptr removes it).
    virtual void ambiente(const char* nome, const char* valor) = 0;
    // Whether the client offers gzip. Wine's WinHTTP cannot decompress and offers nothing; the body
    // then comes plain, and the limit holds either way.
    virtual bool ofereceGzip() const = 0;
    // Words that the error text of a fetch that ran out of time holds.
    virtual std::string tempoEsgotado() const = 0;
};

// Wine's certificate policy matches the server name only against DNS names, never against an IP
// address in the certificate, so the cases reach the server as "localhost".
inline std::string url(const Lado& lado, std::string_view caminho) {
    return "https://localhost:" + std::to_string(lado.porta()) + std::string(caminho);
}

inline std::string erro(const qa::Result<qa::Bytes>& r) {
    return r ? "(sem erro)" : qa::errorText(r.error());
}

inline std::string texto(const qa::Bytes& b) { return std::string(b.begin(), b.end()); }

// The server's sized bodies: byte i is i % 251.
inline qa::Bytes padrao(size_t n) {
    qa::Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i % 251);
    return b;
}

// Only status 200 gives a body; every other status is refused with its number, the other 2xx and
// a 3xx without Location among them.
inline void soStatus200TemCorpo(Lado& lado) {
    auto ok = host::baixarHttps(url(lado, "/ok"), 1000);
    ASSERT_TRUE(ok) << erro(ok);
    EXPECT_EQ(texto(*ok), "conteúdo de teste\n");
    for (const int s : {404, 204, 201, 304, 500}) {
        auto r = host::baixarHttps(url(lado, "/status/" + std::to_string(s)), 1000);
        EXPECT_EQ(erro(r), "o site respondeu " + std::to_string(s));
    }
}

// Ten redirects in a row are followed and the eleventh is not; a redirect to another port (a new
// connection) and a relative one are followed; one to http:// is not.
inline void redirecionamentosSoHttpsEAteDez(Lado& lado) {
    auto dez = host::baixarHttps(url(lado, "/redir/10"), 1000);
    ASSERT_TRUE(dez) << erro(dez);
    EXPECT_EQ(texto(*dez), "fim");
    auto onze = host::baixarHttps(url(lado, "/redir/11"), 1000);
    EXPECT_FALSE(onze);
    EXPECT_EQ(erro(onze).find("o site respondeu"), std::string::npos) << erro(onze);

    // The body names the host and port it was finally asked from.
    auto outraPorta = host::baixarHttps(url(lado, "/outra-porta"), 1000);
    ASSERT_TRUE(outraPorta) << erro(outraPorta);
    EXPECT_NE(texto(*outraPorta).find("Host: localhost:" + std::to_string(lado.porta2()) + "\n"),
              std::string::npos)
        << texto(*outraPorta);

    auto relativo = host::baixarHttps(url(lado, "/relativo"), 1000);
    ASSERT_TRUE(relativo) << erro(relativo);
    EXPECT_EQ(texto(*relativo), "conteúdo de teste\n");

    auto http = host::baixarHttps(url(lado, "/http"), 1000);
    EXPECT_FALSE(http) << "a redirect to http:// must not be followed";
}

inline void soEnderecosHttps(Lado& lado) {
    auto r = host::baixarHttps("http://127.0.0.1:" + std::to_string(lado.porta()) + "/ok", 1000);
    EXPECT_FALSE(r) << texto(*r);
}

// gzip is undone before the limit applies: the limit counts the plain body, not the few
// compressed bytes.
inline void gzipDesfeitoAntesDoLimite(Lado& lado) {
    auto cab = host::baixarHttps(url(lado, "/cabecalhos"), 10000);
    ASSERT_TRUE(cab) << erro(cab);
    if (lado.ofereceGzip()) {
        EXPECT_NE(texto(*cab).find("Accept-Encoding: "), std::string::npos) << texto(*cab);
        EXPECT_NE(texto(*cab).find("gzip"), std::string::npos) << texto(*cab);
    }
    auto r = host::baixarHttps(url(lado, "/gzip/200000"), 200000);
    ASSERT_TRUE(r) << erro(r);
    EXPECT_EQ(*r, padrao(200000));
    EXPECT_EQ(erro(host::baixarHttps(url(lado, "/gzip/200000"), 199999)), "arquivo grande demais");
}

inline void limiteExatoEUmByteAlem(Lado& lado) {
    struct Caso {
        size_t tamanho;
        int64_t limite;
        bool aceito;
    };
    const Caso casos[] = {
        {0, 0, true},
        {1, 0, false},
        {65536, 65536, true},
        {65537, 65536, false},
        {static_cast<size_t>(host::kLimiteInstalador), host::kLimiteInstalador, true},
        {static_cast<size_t>(host::kLimiteInstalador) + 1, host::kLimiteInstalador, false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.tamanho);
        auto r = host::baixarHttps(url(lado, "/tamanho/" + std::to_string(c.tamanho)), c.limite);
        if (c.aceito) {
            ASSERT_TRUE(r) << erro(r);
            EXPECT_EQ(*r, padrao(c.tamanho));
        } else {
            EXPECT_EQ(erro(r), "arquivo grande demais");
        }
    }
}

// A certificate from a CA that is not trusted ends the fetch before any status is read.
inline void soRaizesConfiaveis(Lado& lado) {
    auto r = host::baixarHttps("https://localhost:" + std::to_string(lado.estranha()) + "/ok", 1000);
    EXPECT_FALSE(r);
    EXPECT_EQ(erro(r).find("o site respondeu"), std::string::npos) << erro(r);
}

// A proxy that does not answer: the fetch goes through it only while the variable names it, and
// not for a host that NO_PROXY exempts.
inline void proxySoQuandoOAmbienteNomeia(Lado& lado) {
    struct Desfazer {
        Lado& lado;
        ~Desfazer() {
            lado.ambiente("HTTPS_PROXY", nullptr);
            lado.ambiente("NO_PROXY", nullptr);
        }
    } desfazer{lado};
    lado.ambiente("HTTPS_PROXY", "http://127.0.0.1:1");
    EXPECT_FALSE(host::baixarHttps(url(lado, "/ok"), 1000));
    lado.ambiente("NO_PROXY", "localhost");
    auto isento = host::baixarHttps(url(lado, "/ok"), 1000);
    EXPECT_TRUE(isento) << erro(isento);
    lado.ambiente("HTTPS_PROXY", nullptr);
    lado.ambiente("NO_PROXY", nullptr);
    auto direto = host::baixarHttps(url(lado, "/ok"), 1000);
    EXPECT_TRUE(direto) << erro(direto);
}

// The time limit covers the whole fetch: no answer at all, headers then silence, and a body that
// never ends though bytes keep coming (the server stalls for minutes).
inline void tempoLimiteCobreTudo(Lado& lado) {
    using namespace std::chrono_literals;
    struct Desfazer {
        ~Desfazer() { host::rede_teste::tempoLimite(host::kTempoLimiteBaixar); }
    } desfazer;
    host::rede_teste::tempoLimite(1500ms);
    for (const char* caminho : {"/mudo", "/parado", "/gotejando"}) {
        SCOPED_TRACE(caminho);
        const auto inicio = std::chrono::steady_clock::now();
        auto r = host::baixarHttps(url(lado, caminho), 100000000);
        const auto passou = std::chrono::steady_clock::now() - inicio;
        EXPECT_FALSE(r);
        EXPECT_NE(erro(r).find(lado.tempoEsgotado()), std::string::npos) << erro(r);
        // It waited for the time-out, and the time-out ended it.
        EXPECT_GE(passou, 1400ms);
        EXPECT_LT(passou, 60s);
    }
}

struct Caso {
    const char* nome;
    void (*rodar)(Lado&);
};

inline const Caso kCasos[] = {
    {"SoStatus200TemCorpo", soStatus200TemCorpo},
    {"RedirecionamentosSoHttpsEAteDez", redirecionamentosSoHttpsEAteDez},
    {"SoEnderecosHttps", soEnderecosHttps},
    {"GzipDesfeitoAntesDoLimite", gzipDesfeitoAntesDoLimite},
    {"LimiteExatoEUmByteAlem", limiteExatoEUmByteAlem},
    {"SoRaizesConfiaveis", soRaizesConfiaveis},
    {"ProxySoQuandoOAmbienteNomeia", proxySoQuandoOAmbienteNomeia},
    {"TempoLimiteCobreTudo", tempoLimiteCobreTudo},
};

inline std::string nomeDoCaso(const ::testing::TestParamInfo<Caso>& info) { return info.param.nome; }

}  // namespace contratobaixar
