// The "listar" action: which certificates qualify, how each is described and how the list is
// ordered; through a fake Loja and through the Linux stand-in of the Windows store.
#include "host/listar.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include "certstore/windows/store.hpp"
#include "common/utf.hpp"
#include "host/datas.hpp"
#include "host/impressao.hpp"
#include "host/loja_certstore.hpp"
#include "host/protocolo.hpp"
#include "host/texto_seguro.hpp"
#include "standin/standin.hpp"
#include "support/certificados_fixtures.hpp"
#include "x509/crypto.hpp"

namespace {

using certificados::Modelo;
using certificados::TipoChave;

// A Loja that only lists; anything else fails the test.
class LojaDeLista final : public host::Loja {
public:
    // Holds either certificates or an error, defaulting to an empty success; setting it to
    // qa::fail makes Listar fail.
    qa::Result<std::vector<host::Certificado>> lista = std::vector<host::Certificado>{};
    qa::Result<std::vector<host::Certificado>> Listar() override { return lista; }
    qa::Result<qa::Bytes> Assinar(const host::Certificado&, std::span<const uint8_t>) override {
        ADD_FAILURE() << "listar não assina";
        return qa::fail(qa::plainError("inesperado"));
    }
    bool Confirmar(uint64_t, const std::string&, const std::string&) override {
        ADD_FAILURE() << "listar não pergunta";
        return false;
    }
};

// Wraps an issued fixture as a store entry; the provider defaults to empty and the chain to
// absent, and a given chain is moved in whole.
host::Certificado cert(const certificados::Emitido& e, std::string provedor = "",
                       std::optional<std::vector<x509::CertificatePtr>> cadeia = std::nullopt) {
    return {e.parsed(), std::move(cadeia), std::move(provedor)};
}

// Returns the certificados member of a successful answer or a static default Valor, so a failed
// answer reads as having no items.
const json::Valor& certificados(const host::Resultado& r) {
    static const json::Valor nada;
    if (!r.ok || !r.dados) return nada;
    const json::Valor* v = r.dados->membro("certificados");
    return v ? *v : nada;
}

// '<ausente>' marks a missing member, so an absent field shows differently from an empty text in
// failures.
std::string texto(const json::Valor& item, std::string_view membro) {
    const json::Valor* v = item.membro(membro);
    return v ? v->texto : "<ausente>";
}

// Names in the listing's order, for the sorting and filtering checks.
std::vector<std::string> nomes(const host::Resultado& r) {
    std::vector<std::string> n;
    for (const auto& item : certificados(r).itens) n.push_back(texto(item, "nome"));
    return n;
}

TEST(ServePara, Regras) {
    // A fixed instant; base() makes an RSA certificate valid from 100 seconds before it to 100
    // after, with no key usage set, and each case changes only what its name says.
    const int64_t agora = 1'800'000'000;
    const auto base = [&] {
        x509::Certificate c;
        c.publicKey.type = x509::KeyType::rsa;
        c.notBefore = agora - 100;
        c.notAfter = agora + 100;
        return c;
    };
    struct Caso {
        const char* nome;
        std::function<void(x509::Certificate&)> mudar;
        std::vector<host::Motivo> motivos;  // empty: it may sign
    };
    using namespace x509::keyusage;
    using M = host::Motivo;
    // The validity bounds are inclusive: starting or ending exactly at agora still signs, one
    // second outside does not. A keyUsage of 0 passes like the base, and keyEncipherment is
    // refused only when no signing bit is set beside it.
    const Caso casos[] = {
        {"RSA válido sem uso de chave", [](auto&) {}, {}},
        {"ECDSA", [](auto& c) { c.publicKey.type = x509::KeyType::ecdsa; }, {M::algoritmo}},
        {"outro tipo de chave", [](auto& c) { c.publicKey.type = x509::KeyType::other; }, {M::algoritmo}},
        {"começa agora", [&](auto& c) { c.notBefore = agora; }, {}},
        {"começa daqui a um segundo", [&](auto& c) { c.notBefore = agora + 1; }, {M::aindaNaoValido}},
        {"vence agora", [&](auto& c) { c.notAfter = agora; }, {}},
        {"venceu há um segundo", [&](auto& c) { c.notAfter = agora - 1; }, {M::vencido}},
        {"uso de chave sem bits", [](auto& c) { c.keyUsage = 0; }, {}},
        {"só digitalSignature", [](auto& c) { c.keyUsage = digitalSignature; }, {}},
        {"só nonRepudiation", [](auto& c) { c.keyUsage = nonRepudiation; }, {}},
        {"keyEncipherment com digitalSignature",
         [](auto& c) { c.keyUsage = keyEncipherment | digitalSignature; },
         {}},
        {"só keyEncipherment", [](auto& c) { c.keyUsage = keyEncipherment; }, {M::usoDaChave}},
        {"só keyCertSign", [](auto& c) { c.keyUsage = keyCertSign; }, {M::usoDaChave}},
        {"AC", [](auto& c) { c.isCA = true; }, {M::autoridade}},
        {"AC ECDSA vencida, só keyCertSign",
         [&](auto& c) {
             // All four reasons hold at once and all are reported, in the order algoritmo,
             // vencido, usoDaChave, autoridade, rather than only the first one found.
             c.isCA = true;
             c.publicKey.type = x509::KeyType::ecdsa;
             c.notAfter = agora - 1;
             c.keyUsage = keyCertSign;
         },
         {M::algoritmo, M::vencido, M::usoDaChave, M::autoridade}},
    };
    for (const auto& c : casos) {
        x509::Certificate x = base();
        c.mudar(x);
        EXPECT_EQ(host::motivosDoCertificado(x, agora), c.motivos) << c.nome;
        // servePara agrees with the reasons: true exactly when the list is empty.
        EXPECT_EQ(host::servePara(x, agora), c.motivos.empty()) << c.nome;
    }
}

TEST(Listagem, FiltraDeduplicaEOrdena) {
    // Certificates issued through titular under the first hierarchy are the ones the listing marks
    // as ICP-Brasil; gerar issues under the other one, from a copy of the base Modelo with one
    // change applied.
    const auto h = certificados::hierarquia(true, "Teste");
    const auto outra = certificados::hierarquia(false, "Outra");
    const auto icp = [&](const std::string& nome, long serie) {
        return certificados::titular(h, nome, serie);
    };
    Modelo m;
    const auto gerar = [&](const std::string& nome, long serie, auto mudar) {
        Modelo x = m;
        x.sujeito = {{"CN", nome}};
        x.serie = serie;
        mudar(x);
        return certificados::emitir(x, &outra.intermediaria);
    };
    const auto nada = [](Modelo&) {};
    const auto zeca = icp("zeca", 1), beto = icp("beto", 2), ana = icp("Ana", 3), alvaro = icp("Álvaro", 4);
    const auto anaFora = gerar("Ana", 5, nada);
    // vencido and futuro get validity offsets that put them out of date, and ac, ec and cifra each
    // break one rule shown in ServePara; semUso keeps the defaults and is listed.
    const auto vencido = gerar("vencido", 6, [](Modelo& x) { x.fim = -60; });
    const auto futuro = gerar("futuro", 7, [](Modelo& x) { x.inicio = 3600; });
    const auto ac = gerar("ac", 8, [](Modelo& x) { x.restricoes = "critical,CA:TRUE"; });
    const auto ec = gerar("ec", 9, [](Modelo& x) { x.chave = certificados::chave(TipoChave::ecP256); });
    const auto cifra = gerar("cifra", 10, [](Modelo& x) { x.usoDeChave = "critical,keyEncipherment"; });
    const auto semUso = gerar("sem uso", 11, nada);

    LojaDeLista loja;
    // The input order differs from the expected output, and zeca appears twice, the second time
    // with a provider.
    loja.lista = std::vector<host::Certificado>{
        cert(zeca), cert(anaFora), cert(vencido), cert(beto), cert(futuro), cert(ac),
        cert(ec),   cert(cifra),   cert(semUso),  cert(ana),  cert(alvaro), cert(zeca, "Segundo provedor"),
    };
    const auto r = host::listar(loja);
    ASSERT_TRUE(r.ok);
    // ICP-Brasil first, then by lower-case name in byte order ("á" sorts after the ASCII letters);
    // the second zeca is dropped and the first one's provider kept.
    EXPECT_EQ(nomes(r), (std::vector<std::string>{"Ana", "beto", "zeca", "Álvaro", "Ana", "sem uso"}));
    // itens[2] is the kept zeca: with no provider, tipo is an empty text and provedor is left out.
    EXPECT_EQ(texto(certificados(r).itens[2], "tipo"), "");
    EXPECT_EQ(certificados(r).itens[2].membro("provedor"), nullptr);
    // itens[3] is Álvaro; its id equals host::impressao of the parsed certificate.
    EXPECT_EQ(texto(certificados(r).itens[3], "id"), host::impressao(*alvaro.parsed()));
    // itens[4] is the Ana issued under the other hierarchy, placed after every ICP-Brasil entry
    // although it shares the name of itens[0].
    EXPECT_FALSE(certificados(r).itens[4].membro("icp_brasil")->booleano);
}

TEST(Listagem, ItemCompleto) {
    const auto h = certificados::hierarquia(true, "Receita");
    Modelo m;
    // The expected subject text lists the RDNs from last to first, CN leading and C=BR ending,
    // with the two OU values joined by '+' as one entry.
    m.sujeito = {{"C", "BR"},
                 {"O", "ICP-Brasil"},
                 {"OU", "Primeira"},
                 {"OU", "Segunda"},
                 {"CN", "MARIA DA SILVA:12345678909"}};
    // nonRepudiation alone still qualifies for signing, as ServePara shows, so the certificate is
    // listed.
    m.usoDeChave = "critical,nonRepudiation";
    const auto maria = certificados::emitir(m, &h.intermediaria);
    const auto x = maria.parsed();
    // The chain as the store gives it: the certificate itself first.
    const std::vector<x509::CertificatePtr> cadeia = {x, h.intermediaria.parsed(), h.raiz.parsed()};

    LojaDeLista loja;
    loja.lista =
        std::vector<host::Certificado>{cert(maria, "Microsoft Software Key Storage Provider", cadeia)};
    const auto r = host::listar(loja);
    ASSERT_EQ(certificados(r).itens.size(), 1u);
    const json::Valor& item = certificados(r).itens[0];

    std::vector<std::string> membros;
    for (const auto& [nome, _] : item.membros) membros.push_back(nome);
    // The members come in this fixed order, not sorted; provedor sits between tipo and icp_brasil.
    EXPECT_EQ(membros,
              (std::vector<std::string>{"id", "nome", "assunto", "emissor", "valido_ate", "valido_ate_em",
                                        "tipo", "provedor", "icp_brasil", "certificado_b64", "cadeia_b64"}));
    // id is the upper-case hex SHA-1 of the DER encoding.
    EXPECT_EQ(texto(item, "id"), crypto::hexUpper(crypto::sha1(maria.der)));
    EXPECT_EQ(texto(item, "nome"), "MARIA DA SILVA:12345678909");
    const std::string assunto = texto(item, "assunto");
    EXPECT_TRUE(assunto.starts_with("CN=MARIA DA SILVA:12345678909,OU=Primeira+OU=Segunda,O=ICP-Brasil,"))
        << assunto;
    EXPECT_TRUE(assunto.ends_with(",C=BR")) << assunto;
    // emissor is a short name, 'AC Receita' for the 'Receita' hierarchy, unlike assunto, which
    // carries the whole distinguished name.
    EXPECT_EQ(texto(item, "emissor"), "AC Receita");
    EXPECT_EQ(texto(item, "valido_ate"), host::dataUTC(x->notAfter));
    // valido_ate is the UTC date of notAfter and valido_ate_em its UTC date and time, in the
    // formats the Datas test pins.
    EXPECT_EQ(texto(item, "valido_ate_em"), host::dataHoraUTC(x->notAfter));
    EXPECT_EQ(texto(item, "tipo"), "A1");
    EXPECT_EQ(texto(item, "provedor"), "Microsoft Software Key Storage Provider");
    EXPECT_TRUE(item.membro("icp_brasil")->booleano);
    EXPECT_EQ(texto(item, "certificado_b64"), crypto::b64(maria.der));
    ASSERT_EQ(item.membro("cadeia_b64")->itens.size(), 2u);  // without the certificate itself
    EXPECT_EQ(item.membro("cadeia_b64")->itens[0].texto, crypto::b64(h.intermediaria.der));
    EXPECT_EQ(item.membro("cadeia_b64")->itens[1].texto, crypto::b64(h.raiz.der));
    // "cadeia_b64" is [] for an absent chain, and the whole answer is written as the protocol does.
    loja.lista = std::vector<host::Certificado>{cert(maria)};
    const std::string json = json::escrever(host::resposta(host::listar(loja)));
    // Only the start, the end and one inner run are fixed, since the middle holds values computed
    // from the generated certificate.
    EXPECT_TRUE(json.starts_with(R"({"ok":true,"dados":{"certificados":[{"id":")")) << json;
    EXPECT_TRUE(json.ends_with(R"(,"cadeia_b64":[]}]}})")) << json;
    EXPECT_NE(json.find(R"("tipo":"","icp_brasil":true,)"), std::string::npos) << json;
}

// Reads a file from the listagem fixtures folder in binary; an empty result is reported, so a
// missing fixture fails instead of comparing against nothing.
qa::Bytes arquivo(const std::string& nome) {
    std::ifstream f(std::string(QA_TEST_FIXTURES) + "/listagem/" + nome, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    const std::string t = s.str();
    EXPECT_FALSE(t.empty()) << nome;
    return qa::Bytes(t.begin(), t.end());
}

// Certificates without ICP-Brasil holder data (none at all, other alternative names and a non-ICP
// policy, an ICP-Brasil entry that is all zeros beside an A1 policy) give, byte for byte, the answer
// recorded before holder data was read; a request with a null or empty "dados" too.
TEST(Listagem, SemDadosDoTitularARespostaNaoMuda) {
    const auto ler = [](const std::string& nome) {
        auto c = x509::parseCertificate(arquivo(nome + ".der"));
        EXPECT_TRUE(c) << nome;
        return c ? *c : nullptr;
    };
    const auto ac = ler("ca"), simples = ler("simples"), outros = ler("outros_nomes"), zerado = ler("zerado");
    ASSERT_TRUE(ac && simples && outros && zerado);
    LojaDeLista loja;
    // Each entry gives certificate, optional chain, provider and, for zerado only, a fourth value
    // 'A3'; the chains start with the certificate itself, as a store returns them.
    loja.lista = std::vector<host::Certificado>{
        {zerado, std::vector<x509::CertificatePtr>{zerado, ac}, "Token Listagem", "A3"},
        {outros, std::nullopt, ""},
        {simples, std::vector<x509::CertificatePtr>{simples, ac}, "Microsoft Software Key Storage Provider"},
    };
    const qa::Bytes gravada = arquivo("resposta.json");
    const std::string esperada(gravada.begin(), gravada.end());
    // Compared byte for byte with the recorded answer, so any change in member order, in escaping
    // or an added icp member fails.
    EXPECT_EQ(json::escrever(host::resposta(host::listar(loja))), esperada);
    // With 'dados' absent, null or an empty object, processar must give the same bytes as calling
    // listar directly.
    for (const char* pedido : {R"({"acao":"listar","origem":"app://quillar-pdf-desktop"})",
                               R"({"acao":"listar","origem":"app://quillar-pdf-desktop","dados":null})",
                               R"({"acao":"listar","origem":"app://quillar-pdf-desktop","dados":{}})"}) {
        EXPECT_EQ(json::escrever(host::resposta(host::processar(pedido, loja, 0))), esperada) << pedido;
    }
}

TEST(Listagem, VaziaEFalhaDaLoja) {
    // An empty store is a success with an empty array, not an error.
    LojaDeLista loja;
    EXPECT_EQ(json::escrever(host::resposta(host::listar(loja))),
              R"({"ok":true,"dados":{"certificados":[]}})");
    loja.lista = qa::fail(qa::wrapError("failed to open system cert store", qa::plainError("Error 5")));
    const auto r = host::listar(loja);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.codigo, "loja");
    // The store's error chain is kept, its parts joined by ': ', inside parentheses after a fixed
    // Portuguese sentence; codigo 'loja' tells it apart from a bad request.
    EXPECT_EQ(
        r.erro,
        "Não foi possível ler os certificados deste computador (failed to open system cert store: Error 5).");
    EXPECT_FALSE(r.dados);
}

TEST(Listagem, ICPBrasilPeloEmissorOuPelaCadeia) {
    const auto icp = certificados::hierarquia(true, "I");
    const auto outra = certificados::hierarquia(false, "O");
    Modelo m;
    const auto deIcp = certificados::emitir(m, &icp.intermediaria).parsed();
    const auto deOutra = certificados::emitir(m, &outra.intermediaria).parsed();
    Modelo minuscula;
    // An issuer whose organisation is 'icp-brasil' in lower case, used by the last check.
    minuscula.sujeito = {{"O", "icp-brasil"}, {"CN", "caixa baixa"}};
    const auto emissorMinusculo = certificados::emitir(minuscula);
    const auto deMinuscula = certificados::emitir(m, &emissorMinusculo).parsed();

    using Cadeia = std::optional<std::vector<x509::CertificatePtr>>;
    // Without a chain, only the certificate's own issuer counts: deIcp qualifies and deOutra does
    // not.
    EXPECT_TRUE(host::ehICPBrasil(std::nullopt, *deIcp));
    EXPECT_FALSE(host::ehICPBrasil(std::nullopt, *deOutra));
    // A chain wholly outside ICP-Brasil leaves the answer false.
    EXPECT_FALSE(host::ehICPBrasil(Cadeia{{deOutra, outra.intermediaria.parsed()}}, *deOutra));
    // Some certificate of the chain issued by ICP-Brasil is enough.
    EXPECT_TRUE(host::ehICPBrasil(Cadeia{{deOutra, icp.intermediaria.parsed()}}, *deOutra));
    // The match is case-sensitive.
    EXPECT_FALSE(host::ehICPBrasil(Cadeia{{deMinuscula}}, *deMinuscula));
}

TEST(Listagem, TipoPorProvedor) {
    // The five software provider names give A1 and an empty name an empty tipo; a name containing
    // a cloud word, in any letter case as 'CLOUD' and 'PsC' show, gives 'A3 em nuvem'; the two
    // remaining names give A3.
    const std::pair<const char*, const char*> casos[] = {
        {"", ""},
        {"Microsoft Software Key Storage Provider", "A1"},
        {"Microsoft Enhanced RSA and AES Cryptographic Provider", "A1"},
        {"Microsoft Strong Cryptographic Provider", "A1"},
        {"Microsoft Base Cryptographic Provider v1.0", "A1"},
        {"Microsoft RSA SChannel Cryptographic Provider", "A1"},
        {"Microsoft Smart Card Key Storage Provider", "A3"},
        {"SafeSign Standard Cryptographic Service Provider", "A3"},
        {"Provedor CLOUD", "A3 em nuvem"},
        {"meu PsC", "A3 em nuvem"},
        {"Nuvem X", "A3 em nuvem"},
        {"VIDaaS Connect", "A3 em nuvem"},
        {"BirdID", "A3 em nuvem"},
        {"NeoID", "A3 em nuvem"},
        {"Remote Signing", "A3 em nuvem"},
        // Microsoft's software names win over the cloud words.
        {"Microsoft Software Key Storage Provider (remote)", "A1"},
    };
    for (const auto& [provedor, tipo] : casos) EXPECT_EQ(host::tipoPorProvedor(provedor), tipo) << provedor;
}

TEST(Listagem, TextoSeguro) {
    struct Caso {
        std::string texto;
        size_t limite;
        std::string esperado;
    };
    // textoSeguro trims the ends, turns control characters and line breaks into spaces, gives
    // '(sem nome)' when nothing visible is left, and limits the length in bytes: once the kept
    // text reaches the limit, '…' is appended. With limit 5, 'abcd' stays as is, 'abcdef' keeps
    // five bytes and becomes 'abcde…', and in 'abcdé' the two-byte 'é' starting at byte 5 is kept
    // whole, giving six bytes before '…'.
    const Caso casos[] = {
        {"contrato.pdf", 120, "contrato.pdf"},
        {"", 120, "(sem nome)"},
        {"   \t\r\n\x7f", 120, "(sem nome)"},
        {"linha\num", 120, "linha um"},
        {"  nome  ", 120, "nome"},
        {"\xC2\x85nome\xC2\xA0", 120, "nome"},  // C1 control and no-break space
        {"abcde", 5, "abcde…"},                 // exactly the limit: "…" though nothing was cut
        {"abcdef", 5, "abcde…"},
        {"abcd", 5, "abcd"},
        {"abcdé", 5, "abcdé…"},                // a multi-byte code point that crosses the limit is kept whole
        {"abcd\xFF", 5, "abcd\xEF\xBF\xBD…"},  // an invalid byte is U+FFFD
        {"a\xE2\x80\xA8", 120, "a"},           // line separator is white space
        {"    x", 3, "…"},                     // the cut keeps the spaces before "…"
    };
    for (const auto& c : casos) EXPECT_EQ(host::textoSeguro(c.texto, c.limite), c.esperado) << c.texto;
    // The limits the dialogs use.
    EXPECT_EQ(host::textoSeguro(std::string(200, 'x'), 120), std::string(120, 'x') + "…");
}

// Characters that reorder or break a line of a question: format characters (Cf) and the line and
// paragraph separators become spaces, whatever the plane; their neighbours are not format
// characters and stay.
TEST(Listagem, TextoSeguroSemFormatosNemSeparadores) {
    const char32_t trocados[] = {
        0x00AD,                                      // soft hyphen
        0x0600,                                      // Arabic number sign
        0x061C,                                      // Arabic letter mark
        0x180E,                                      // Mongolian vowel separator
        0x200B,  0x200C,  0x200D,  0x200E,  0x200F,  // zero widths, LRM, RLM
        0x2028,  0x2029,                             // line and paragraph separators
        0x202A,  0x202B,  0x202C,  0x202D,  0x202E,  // embeddings and overrides
        0x2060,  0x2064,  0x2066,  0x2067,  0x2068,  0x2069,  0x206F,
        0xFEFF,           // byte order mark, zero-width no-break space
        0xFFF9,  0xFFFB,  // interlinear annotation
        0x110BD, 0x13430, 0x1343F, 0x1BCA0, 0x1D173, 0x1D17A, 0xE0001, 0xE0020, 0xE007F,  // tags
    };
    const char32_t mantidos[] = {
        0x00AC,  0x00AE,  0x05FF, 0x0606, 0x061B,  0x061D,
        0x200A,  0x2010,  0x2027, 0x202F, 0x205F,  0x2065 /* unassigned */,
        0x2070,  0xFEFE,  0xFFF8, 0xFFFC, 0x1D172, 0x1D17B,
        0xE0000, 0xE0080,
    };
    // Encodes one code point as UTF-8 so it can sit between 'a' and 'b'.
    const auto u8 = [](char32_t c) {
        std::string s;
        qa::utf::append(s, c);
        return s;
    };
    // Each replaced character turns into a single space; alone it leaves only white space, which
    // ends as '(sem nome)'.
    for (const char32_t c : trocados) {
        EXPECT_EQ(host::textoSeguro("a" + u8(c) + "b", 120), "a b") << std::hex << static_cast<uint32_t>(c);
        EXPECT_EQ(host::textoSeguro(u8(c), 120), "(sem nome)") << std::hex << static_cast<uint32_t>(c);
    }
    // The kept code points lie right beside replaced ones or their ranges, so these checks pin
    // where each range starts and stops; they pass through untouched.
    for (const char32_t c : mantidos) {
        EXPECT_EQ(host::textoSeguro("a" + u8(c) + "b", 120), "a" + u8(c) + "b")
            << std::hex << static_cast<uint32_t>(c);
    }
    // Accented Portuguese, typographic quotes, the euro sign and an emoji go through unchanged.
    const std::string portugues = "Procuração — João Ávila Conceição, “cópia” nº 2 (€ 10) 😀.pdf";
    EXPECT_EQ(host::textoSeguro(portugues, 120), portugues);
    // The limit counts the text after the replacement: the space in place of U+202E is one byte.
    EXPECT_EQ(host::textoSeguro("ab\u202Ecd", 3), "ab …");
}

// At most two combining marks stay after each character: a stack of them would paint over the
// lines above and below. The dropped marks do not count towards the byte limit.
TEST(Listagem, TextoSeguroMarcasCombinantes) {
    const auto n = [](const std::string& marca, size_t vezes) {
        std::string s;
        for (size_t i = 0; i < vezes; ++i) s += marca;
        return s;
    };
    // Each is a single combining mark; agudo and til take two bytes each in UTF-8.
    const std::string agudo = "\u0301", til = "\u0303", ponto = "\u0323", circulo = "\u20DD", vogal = "\u093E";
    struct Caso {
        std::string texto;
        size_t limite;
        std::string esperado;
    };
    // Each base character keeps its first two marks. With limit 7, 'ab' plus two acute accents is
    // 2 + 2×2 = 6 bytes, so the 'c' after them fills byte 7 and '…' follows while 'd' is cut; with
    // nothing after the marks, the six bytes stay below the limit and no '…' is added.
    const Caso casos[] = {
        {"e" + ponto + "\u0302", 120, "e" + ponto + "\u0302"},  // Vietnamese: two marks stay
        {"e" + agudo + til + ponto + agudo, 120, "e" + agudo + til},
        {"a" + n(agudo, 35) + "b" + n(til, 3) + "c", 120, "a" + n(agudo, 2) + "b" + n(til, 2) + "c"},
        {n(agudo, 5) + "x", 120, n(agudo, 2) + "x"},  // marks with no character before them
        {"O" + n(circulo, 4) + "k" + n(vogal, 3), 120, "O" + n(circulo, 2) + "k" + n(vogal, 2)},  // Me, Mc
        {"ab" + n(agudo, 40), 7, "ab" + n(agudo, 2)},
        {"ab" + n(agudo, 40) + "cd", 7, "ab" + n(agudo, 2) + "c…"},
    };
    for (const auto& c : casos) EXPECT_EQ(host::textoSeguro(c.texto, c.limite), c.esperado) << c.texto;
}

TEST(Listagem, Minusculas) {
    const std::pair<const char*, const char*> casos[] = {
        {"ANA Maria", "ana maria"},
        {"ÁÉÍÓÚÂÊÔÃÕÇÀÜ", "áéíóúâêôãõçàü"},
        {"×÷ß", "×÷ß"},
        {"ŁÓDŹ ĞİŞ Ÿ", "łódź ğiş ÿ"},
        {"ΑΘΗΝΑ Ά", "αθηνα ά"},
        {"МОСКВА Ё", "москва ё"},
        {"ẞ Ạ", "ß ạ"},
        {"日本", "日本"},
        {"a\xFF", "a\xEF\xBF\xBD"},
    };
    for (const auto& [de, para] : casos) EXPECT_EQ(host::minusculas(de), para) << de;
}

TEST(Listagem, Datas) {
    // Seconds since 1970 in UTC: the last second of a year, a leap day, the epoch, one second
    // before it, and the last second of year 9999.
    const std::tuple<int64_t, const char*, const char*> casos[] = {
        {1830297599, "2027-12-31", "2027-12-31T23:59:59Z"},
        {1835438400, "2028-02-29", "2028-02-29T12:00:00Z"},
        {0, "1970-01-01", "1970-01-01T00:00:00Z"},
        {-1, "1969-12-31", "1969-12-31T23:59:59Z"},
        {253402300799, "9999-12-31", "9999-12-31T23:59:59Z"},
    };
    for (const auto& [s, data, hora] : casos) {
        EXPECT_EQ(host::dataUTC(s), data);
        EXPECT_EQ(host::dataHoraUTC(s), hora);
    }
}

// The certificate source over certstore, on the stand-in store in a temporary folder, described by
// "listar".
TEST(Listagem, PelaLojaSubstituta) {
    // LojaTemporaria provides the temporary store for this test; a store opened through
    // certstore::Open before anything is added must list nothing.
    certificados::LojaTemporaria temporaria;
    {
        // The block ends this first store before certificates are added and a new store is opened.
        auto vazia = std::make_unique<host::lojaCertstore>(certstore::Open, host::dialogosDaPlataforma());
        EXPECT_EQ(json::escrever(host::resposta(host::listar(*vazia))),
                  R"({"ok":true,"dados":{"certificados":[]}})");
    }
    const auto icp = certificados::hierarquia(true, "Teste");
    const auto outra = certificados::hierarquia(false, "Outra");
    const auto a1 = certificados::titular(icp, "zeca", 1);
    const auto a3 = certificados::titular(icp, "Ana", 2);
    Modelo m;
    m.sujeito = {{"CN", "Beto"}};
    m.serie = 3;
    const auto fora = certificados::emitir(m, &outra.intermediaria);
    m.sujeito = {{"CN", "vencido"}};
    m.fim = -60;
    const auto vencido = certificados::emitir(m, &icp.intermediaria);
    m = Modelo{};
    m.sujeito = {{"CN", "ecdsa"}};
    m.chave = certificados::chave(TipoChave::ecP256);
    const auto ec = certificados::emitir(m, &icp.intermediaria);

    // Roots and intermediates go in without a key or provider; addPem returns nullptr on success.
    for (const auto* e : {&icp.raiz, &icp.intermediaria, &outra.raiz, &outra.intermediaria}) {
        ASSERT_EQ(certstore::standin::addPem(e->pem, "", ""), nullptr);
    }
    // zeca gets a key and an empty provider, which the listing then reports as the software key
    // storage provider with tipo A1.
    ASSERT_EQ(certstore::standin::addPem(a1.pem, a1.chavePem, ""), nullptr);
    ASSERT_EQ(certstore::standin::addPem(a3.pem, a3.chavePem, "Microsoft Smart Card Key Storage Provider"),
              nullptr);
    ASSERT_EQ(certstore::standin::addPem(fora.pem, fora.chavePem, "Provedor Remote PSC"), nullptr);
    ASSERT_EQ(certstore::standin::addPem(vencido.pem, vencido.chavePem, ""), nullptr);
    ASSERT_EQ(certstore::standin::addPem(ec.pem, ec.chavePem, ""), nullptr);

    auto loja = std::make_unique<host::lojaCertstore>(certstore::Open, host::dialogosDaPlataforma());
    const auto r = host::listar(*loja);
    ASSERT_TRUE(r.ok) << r.erro;
    // The CAs, the expired certificate and the ECDSA one are left out; the two ICP-Brasil entries
    // sort first (Ana, zeca) and Beto, from the other hierarchy, comes last.
    EXPECT_EQ(nomes(r), (std::vector<std::string>{"Ana", "zeca", "Beto"}));
    const auto& itens = certificados(r).itens;
    ASSERT_EQ(itens.size(), 3u);
    EXPECT_EQ(texto(itens[0], "tipo"), "A3");
    EXPECT_EQ(texto(itens[1], "tipo"), "A1");
    EXPECT_EQ(texto(itens[1], "provedor"), "Microsoft Software Key Storage Provider");
    // 'Provedor Remote PSC' contains cloud words, so Beto is 'A3 em nuvem' and, being from the
    // other hierarchy, not ICP-Brasil.
    EXPECT_EQ(texto(itens[2], "tipo"), "A3 em nuvem");
    EXPECT_FALSE(itens[2].membro("icp_brasil")->booleano);
    // The chain comes from the store's own CA certificates with the certificate itself left out:
    // intermediate, then root.
    const json::Valor& cadeia = *itens[1].membro("cadeia_b64");
    ASSERT_EQ(cadeia.itens.size(), 2u);
    EXPECT_EQ(cadeia.itens[0].texto, crypto::b64(icp.intermediaria.der));
    EXPECT_EQ(cadeia.itens[1].texto, crypto::b64(icp.raiz.der));
    EXPECT_EQ(texto(itens[1], "id"), host::impressao(*a1.parsed()));
}

}  // namespace
