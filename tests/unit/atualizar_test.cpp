// The version check and the update through a replaced fetch and installer start; the private
// folder and the installer file for real. The installer's detached start for real:
// tests/integration/atualizar_instalador_test.cpp.
#include "host/atualizar.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "host/acoes.hpp"
#include "host/datas.hpp"
#include "host/https.hpp"
#include "host/iniciar_instalador.hpp"
#include "host/protocolo.hpp"
#include "json/json.hpp"
#include "support/fluxos.hpp"
#include "support/versoes_teste.hpp"
#include "support/troca.hpp"
#include "x509/crypto.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The version file's address. publicar stores the file under this key and its signature under the
// same key plus ".sig", and every read fetches both, in that order.
const std::string kVersoes = "https://quillarpdf.com.br/downloads/assinador.json";
// The installer address that arquivoVersoes writes by default. instalador() scripts the download
// under this key, so the url in the file and the scripted answer must agree, or baixarFalso
// reports an unexpected fetch.
const std::string kUrlInstalador = "https://quillarpdf.com.br/downloads/Quillar-Assinador-1.3.2.exe";
// The short text that both actions give with codigo "sem_conexao" when the version file cannot be
// fetched, decoded or validated. Expired files, files without an expiry and older versions get a
// longer text that begins with the same words.
const std::string kSemConexao = "Não foi possível verificar a versão nova agora. Confira a internet.";

// ------------------------------------------------------------------ fakes

// The network as the tests script it: an answer per address, and every request recorded.
struct RedeFalsa {
    // Answers are keyed by the exact address string. A stored failure is handed back as is, so one
    // address can fail while the others succeed. insert_or_assign lets a test swap an answer
    // partway through.
    std::map<std::string, qa::Result<qa::Bytes>> respostas;
    // Each fetch as an (address, size limit) pair, in call order. Tests count these to prove which
    // downloads happened, and compare the limits the host passed.
    std::vector<std::pair<std::string, int64_t>> pedidos;
};
// baixarFalso is a plain function put in place of host::baixar, so it reaches the fixture's
// network only through this pointer. SetUp sets it and TearDown clears it.
RedeFalsa* gRede = nullptr;

// The request is recorded before the lookup, so even an unscripted fetch is counted. An address
// with no answer fails the test and returns an error; this is how the Linux test proves there was
// no network use.
qa::Result<qa::Bytes> baixarFalso(const std::string& endereco, int64_t limite) {
    gRede->pedidos.emplace_back(endereco, limite);
    const auto it = gRede->respostas.find(endereco);
    if (it == gRede->respostas.end()) {
        ADD_FAILURE() << "unexpected fetch of " << endereco;
        return qa::fail(qa::plainError("endereço inesperado"));
    }
    // Returns a copy of the stored result, so the same answer serves repeated fetches across loop
    // iterations.
    return it->second;
}

// Paths handed to the installer start, in order. The success test compares them with the paths
// whose signature was checked.
std::vector<std::string> gIniciados;
// A copy of the bytes each start was given to compare the written file against.
std::vector<qa::Bytes> gConferidos;
// Null unless a test scripts a failure, so a start succeeds by default.
qa::Error gErroAoIniciar;
// Stands in for host::iniciarInstalador. It records the path and the checked bytes, then returns
// the scripted error.
qa::Error iniciarFalso(const std::string& caminho, std::span<const uint8_t> conferido) {
    gIniciados.push_back(caminho);
    gConferidos.emplace_back(conferido.begin(), conferido.end());
    return gErroAoIniciar;
}

// The per-user record of the highest version offered, kept in memory.
std::string gVersaoVista;
// When set, the read fails. This lets a test show that an unreadable record counts as no record.
qa::Error gErroVersaoVista;
std::vector<std::string> gGravacoesVersaoVista;
// Returns the in-memory record, which is empty until something has been offered. SetUp clears it,
// so each test begins with no record.
qa::Result<std::string> lerVersaoVistaFalsa() {
    if (gErroVersaoVista) return qa::fail(gErroVersaoVista);
    return gVersaoVista;
}
// Every write is logged, so tests can show the record is written only for verified, fresh, higher
// versions. The last value becomes the record, and the write never fails.
qa::Error gravarVersaoVistaFalsa(const std::string& versao) {
    gGravacoesVersaoVista.push_back(versao);
    gVersaoVista = versao;
    return nullptr;
}

// The code-signature check of the written installer, as the tests script it.
std::vector<std::string> gConferidosEditor;
// Null by default, so the installer's signature check passes unless a test scripts a refusal.
qa::Error gErroDoEditor;
// Stands in for host::conferirInstalador. Logging each path lets the success test show that every
// started path was checked first.
qa::Error conferirFalso(const std::string& caminho, std::span<const uint8_t>) {
    gConferidosEditor.push_back(caminho);
    return gErroDoEditor;
}

// A Loja that an update should only ever ask to confirm. It logs each question and gives the fixed
// answer; reaching the signing or listing methods fails the test.
class LojaPergunta final : public host::Loja {
public:
    explicit LojaPergunta(bool resposta) : resposta_(resposta) {}
    qa::Result<qa::Bytes> Assinar(const host::Certificado&, std::span<const uint8_t>) override {
        ADD_FAILURE() << "Assinar is not part of an update";
        return qa::fail(qa::plainError("inesperado"));
    }
    // janela is the window value given to atualizarPeloSite. PerguntaComTamanho checks that it
    // arrives here unchanged (0x1234).
    bool Confirmar(uint64_t janela, const std::string& titulo, const std::string& texto) override {
        perguntas.push_back({janela, titulo, texto});
        return resposta_;
    }
    qa::Result<std::vector<host::Certificado>> Listar() override {
        ADD_FAILURE() << "Listar is not part of an update";
        return std::vector<host::Certificado>{};
    }
    struct Pergunta {
        uint64_t janela;
        std::string titulo, texto;
    };
    std::vector<Pergunta> perguntas;

private:
    bool resposta_;
};

// A byte-for-byte copy of the text, with no terminator added.
qa::Bytes bytes(std::string_view s) { return qa::Bytes(s.begin(), s.end()); }

// Lower-case hex SHA-256 of the bytes, 64 characters, the form the version file's sha256 member is
// compared against.
std::string hexDe(const qa::Bytes& b) { return crypto::hexLower(crypto::sha256(b)); }

// Far enough ahead for any test run; the freshness tests give their own.
const std::string kExpira = "2099-12-31T23:59:59Z";
// The expira member as raw JSON text with its leading comma, spliced into the hand-written bodies
// so they stay fresh.
const std::string kMembroExpira = ",\"expira\":\"" + kExpira + "\"";

// Builds a version file through json::Valor in a fixed member order; hand-written bodies cover
// other orders and letter cases. An empty expira leaves the member out, which is how tests make a
// file without an expiry.
std::string arquivoVersoes(std::string_view versao, std::string_view sha256, int64_t tamanho,
                           std::string_view url = kUrlInstalador, std::string_view expira = kExpira) {
    json::Valor v = json::Valor::objeto();
    if (!expira.empty()) v.com("expira", json::Valor::deTexto(std::string(expira)));
    v.com("versao", json::Valor::deTexto(std::string(versao)));
    v.com("url", json::Valor::deTexto(std::string(url)));
    v.com("sha256", json::Valor::deTexto(std::string(sha256)));
    v.com("tamanho", json::Valor::deInteiro(tamanho));
    return json::escrever(v);
}

// Shows the answer's data as JSON, or a marker when it has none, so a failed comparison prints
// readable text.
std::string dadosDe(const host::Resultado& r) { return r.dados ? json::escrever(*r.dados) : "(sem dados)"; }

// Reads the whole file in binary. A missing file reads as an empty string, because the failed
// stream copies nothing.
std::string lerArquivo(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Every test gets a fake network and installer start, and its own temporary folder.
class Atualizacao : public ::testing::Test {
protected:
    // The fakes keep their state in globals that outlive each test, so every one is reset here to
    // its passing default.
    void SetUp() override {
        gRede = &rede;
        gConferidosEditor.clear();
        gErroDoEditor = nullptr;
        gIniciados.clear();
        gConferidos.clear();
        gErroAoIniciar = nullptr;
        gVersaoVista.clear();
        gErroVersaoVista = nullptr;
        gGravacoesVersaoVista.clear();
        // mkdtemp replaces the X's with a unique suffix and creates the folder with mode 0700. It
        // writes into the template, so this must be a char array and not a string literal.
        char modelo[] = "/tmp/qa-atualizar-XXXXXX";
        ASSERT_NE(::mkdtemp(modelo), nullptr);
        temp = modelo;
        // TMPDIR is saved so TearDown can restore it. The host finds its temporary folder through
        // TMPDIR (GravarOuIniciarFalhou breaks it that way), so pointing it here lets noTemp() see
        // everything the host writes.
        const char* antes = std::getenv("TMPDIR");
        tmpdirAntes = antes ? std::optional<std::string>(antes) : std::nullopt;
        ::setenv("TMPDIR", temp.c_str(), 1);
    }
    void TearDown() override {
        // The network this points at dies with the fixture, so the pointer is dropped first.
        gRede = nullptr;
        if (tmpdirAntes) {
            ::setenv("TMPDIR", tmpdirAntes->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(temp, ec);
    }

    // The version file and its signature by the build's release key.
    void publicar(const std::string& texto) {
        // Replaces any earlier answers, so one test can publish many files in a loop. The
        // signature covers exactly these bytes, so an edited body must be published again or
        // verification fails.
        rede.respostas.insert_or_assign(kVersoes, bytes(texto));
        rede.respostas.insert_or_assign(kVersoes + ".sig", bytes(teste::arquivoAssinatura(texto)));
    }
    // Scripts the installer download at the default installer address.
    void instalador(const qa::Bytes& b) { rede.respostas.insert_or_assign(kUrlInstalador, b); }
    // Lists only the direct entries of the temp folder. Each update writes into a subfolder of its
    // own, so one entry appears per written installer.
    std::vector<fs::path> noTemp() const {
        std::vector<fs::path> r;
        for (const auto& e : fs::directory_iterator(temp)) r.push_back(e.path());
        return r;
    }

    RedeFalsa rede;
    // The tests rely on these members keeping the fakes in place of the host's fetch, start,
    // signature check and record for the fixture's lifetime.
    teste::Troca<host::Baixador> baixar_{host::baixar, baixarFalso};
    teste::Troca<host::Iniciador> iniciar_{host::iniciarInstalador, iniciarFalso};
    teste::Troca<host::Conferidor> conferir_{host::conferirInstalador, conferirFalso};
    teste::Troca<host::LeitorVersaoVista> lerVista_{host::lerVersaoVista, lerVersaoVistaFalsa};
    teste::Troca<host::GravadorVersaoVista> gravarVista_{host::gravarVersaoVista, gravarVersaoVistaFalsa};
    // The per-test folder from mkdtemp, which is also where TMPDIR points while the test runs.
    fs::path temp;
    std::optional<std::string> tmpdirAntes;
};

// ------------------------------------------------------------------ versions

TEST(VersaoMaior, ParteAParte) {
    // One comparison: whether versaoMaior(a, b) should hold.
    struct Caso {
        const char* a;
        const char* b;
        bool maior;
    };
    // As these cases require, versions split on dots and compare part by part as signed 64-bit
    // numbers, with missing parts counting as 0. A part that is not wholly a number counts as 0.
    // Example: "1..2" against "1.0.1" gives 1=1, then 0=0, then 2>1, so true.
    const Caso casos[] = {
        {"1.3.2", "1.3.1", true},
        {"1.3.1", "1.3.1", false},
        {"1.3.1.0", "1.3.1", false},  // the missing fourth part counts as 0
        {"1.3.1", "1.3.1.0", false},
        {"1.3", "1.3.1", false},
        {"1.4", "1.3.1", true},
        {"2", "1.3.1", true},
        {"1.10", "1.9", true},  // numbers, not text
        {"1.9", "1.10", false},
        {"1.3.1-beta", "1.3.1", false},  // "1-beta" is not a number: 0
        {"1.3.1", "1.3.1-beta", true},
        {"v2.0", "1.3.1", false},  // "v2" counts as 0
        {"1.3. 2", "1.3.1", false},
        {"+2", "1", true},
        {"-1", "0", false},
        {"0", "-1", true},
        {"1..2", "1.0.1", true},
        {"", "", false},
        {"", "0", false},
        {"1.3.1", "", true},
        {"+", "0", false},
        // Digits beyond the 64-bit range take the nearest bound.
        {"99999999999999999999", "9223372036854775807", false},
        {"99999999999999999999", "9223372036854775806", true},
        {"-99999999999999999999", "-9223372036854775808", false},
        {"-9223372036854775807", "-99999999999999999999", true},
        {"99999999999999999999x", "1", false},
    };
    // The message names both sides, so a failure points at its case.
    for (const auto& c : casos) {
        EXPECT_EQ(host::versaoMaior(c.a, c.b), c.maior) << '"' << c.a << "\" vs \"" << c.b << '"';
    }
}

TEST_F(Atualizacao, LerVersaoPublicada) {
    // A well-formed lower-case digest. Its value does not matter here, because reading never
    // compares it with a download.
    const std::string sha(64, 'a');
    const std::string url = "\"url\":\"" + kUrlInstalador + "\"";
    struct Caso {
        std::string corpo;
        std::string erro;  // empty: read
        int64_t tamanho = 0;
    };
    // invalido is for text that does not decode into the expected JSON types. incompleto is for
    // decoded values that then fail the checks.
    const std::string invalido = "arquivo de versões inválido", incompleto = "arquivo de versões incompleto";
    // Reading accepts names in any letter case and any order, a missing or null tamanho as 0,
    // negative sizes and non-hex digests. The url must start with the lower-case https folder
    // prefix, including its trailing slash, and the digest must be exactly 64 characters.
    const Caso casos[] = {
        {arquivoVersoes("1.3.2", sha, 5242880), "", 5242880},
        // Names in other letter case, members in any order, an extra member ignored.
        {"{\"SHA256\":\"" + sha + "\",\"Versao\":\"1.3.2\"," + url +
             ",\"TAMANHO\":7,\"notas\":[1],\"EXPIRA\":\"" + kExpira + "\"}",
         "", 7},
        {"{\"versao\":\"1.3.2\"," + url + ",\"sha256\":\"" + sha + "\"" + kMembroExpira + "}", "", 0},
        {"{\"versao\":\"1.3.2\"," + url + ",\"sha256\":\"" + sha + "\",\"tamanho\":null" + kMembroExpira + "}",
         "", 0},
        {" \n" + arquivoVersoes("1.3.2", sha, -5) + " \t", "", -5},
        {arquivoVersoes("1.3.2", std::string(64, 'z'), 0), "", 0},  // not hex, still read
        {arquivoVersoes("1.3.2", sha, 0, "https://quillarpdf.com.br/downloads/"), "", 0},
        // Decoding.
        {"", invalido},
        {"[]", invalido},
        {"{", invalido},
        {arquivoVersoes("1.3.2", sha, 1) + "x", invalido},
        {"{\"versao\":132," + url + ",\"sha256\":\"" + sha + "\"}", invalido},
        {"{\"versao\":\"1.3.2\"," + url + ",\"sha256\":\"" + sha + "\",\"tamanho\":1.5}", invalido},
        {"{\"versao\":\"1.3.2\"," + url + ",\"sha256\":\"" + sha + "\",\"tamanho\":1e3}", invalido},
        {"{\"versao\":\"1.3.2\"," + url + ",\"sha256\":\"" + sha + "\",\"tamanho\":\"5\"}", invalido},
        {"{\"versao\":\"1.3.2\"," + url + ",\"sha256\":\"" + sha + "\",\"tamanho\":9223372036854775808}",
         invalido},
        // Decoded first, validated after: an empty version with a bad size is invalid, not incomplete.
        {"{\"versao\":\"\",\"tamanho\":1.5}", invalido},
        // Validation.
        {"null", incompleto},
        {"{}", incompleto},
        {arquivoVersoes("", sha, 1), incompleto},
        {"{\"versao\":null," + url + ",\"sha256\":\"" + sha + "\"}", incompleto},
        {arquivoVersoes("1.3.2", sha, 1, "https://outro.com.br/downloads/x.exe"), incompleto},
        {arquivoVersoes("1.3.2", sha, 1, "http://quillarpdf.com.br/downloads/x.exe"), incompleto},
        {arquivoVersoes("1.3.2", sha, 1, "HTTPS://QUILLARPDF.COM.BR/DOWNLOADS/x.exe"), incompleto},
        {arquivoVersoes("1.3.2", sha, 1, "https://quillarpdf.com.br/downloads"), incompleto},
        {arquivoVersoes("1.3.2", std::string(63, 'a'), 1), incompleto},
        {arquivoVersoes("1.3.2", std::string(65, 'a'), 1), incompleto},
    };
    // Each case publishes again, so no answer carries over from an earlier case.
    for (const auto& c : casos) {
        SCOPED_TRACE(c.corpo);
        publicar(c.corpo);
        // Without an argument the current clock is used; kExpira keeps every case fresh.
        auto r = host::lerVersaoPublicada();
        if (c.erro.empty()) {
            ASSERT_TRUE(r) << qa::errorText(r.error());
            EXPECT_EQ(r->Versao, "1.3.2");
            // Only the prefix is checked, because one accepted case uses the bare folder address.
            EXPECT_TRUE(r->URL.starts_with("https://quillarpdf.com.br/downloads/"));
            EXPECT_EQ(r->SHA256.size(), 64u);
            EXPECT_EQ(r->Tamanho, c.tamanho);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(qa::errorText(r.error()), c.erro);
        }
    }
    // Always the same addresses: the file within 64 KiB, then its signature within 4 KiB.
    ASSERT_EQ(rede.pedidos.size(), 2 * std::size(casos));
    for (size_t i = 0; i < rede.pedidos.size(); i += 2) {
        EXPECT_EQ(rede.pedidos[i], std::make_pair(kVersoes, int64_t{65536}));
        EXPECT_EQ(rede.pedidos[i + 1], std::make_pair(kVersoes + ".sig", int64_t{4096}));
    }
}

// The fetch error's own text comes back unchanged. The signature address is left unscripted, so
// this also shows that no signature fetch follows a failed file fetch.
TEST_F(Atualizacao, ErroDoFetchPassaIgual) {
    rede.respostas.insert_or_assign(kVersoes, qa::fail(qa::plainError("arquivo grande demais")));
    auto r = host::lerVersaoPublicada();
    ASSERT_FALSE(r);
    EXPECT_EQ(qa::errorText(r.error()), "arquivo grande demais");
}

// ------------------------------------------------------------------ verificar_atualizacao

TEST_F(Atualizacao, VerificarNoSite) {
    // resposta turns a Resultado into the JSON answer the actions send back.
    const auto pedir = [] { return json::escrever(host::resposta(host::verificarNoSite())); };
    // 1.3.2 is above the host's own 1.3.1 (the reported "versao"), so "nova" names it.
    publicar(arquivoVersoes("1.3.2", std::string(64, 'a'), 5242880));
    EXPECT_EQ(pedir(), R"({"ok":true,"dados":{"nova":"1.3.2","tamanho":5242880,"versao":"1.3.1"}})");

    // (Each file as if it were the first this user sees: the record of the highest version offered
    // has tests of its own below.)
    gVersaoVista.clear();
    // An equal version leaves "nova" empty but still reports the size. The record is cleared
    // first, because 1.3.1 is below the 1.3.2 just recorded and would otherwise be refused as
    // older.
    publicar(arquivoVersoes("1.3.1", std::string(64, 'a'), 5242880));
    EXPECT_EQ(pedir(), R"({"ok":true,"dados":{"nova":"","tamanho":5242880,"versao":"1.3.1"}})");

    gVersaoVista.clear();
    publicar(arquivoVersoes("1.3.0", std::string(64, 'a'), 0));
    EXPECT_EQ(pedir(), R"({"ok":true,"dados":{"nova":"","tamanho":0,"versao":"1.3.1"}})");

    // Fetch, decoding and validation failures all read the same.
    for (const std::string& mau : {std::string("{\"versao\":1}"), arquivoVersoes("1.3.2", "abc", 1)}) {
        publicar(mau);
        EXPECT_EQ(pedir(), R"({"ok":false,"erro":")" + kSemConexao + R"(","codigo":"sem_conexao"})");
    }
    rede.respostas.insert_or_assign(kVersoes, qa::fail(qa::plainError("o site respondeu 204")));
    EXPECT_EQ(pedir(), R"({"ok":false,"erro":")" + kSemConexao + R"(","codigo":"sem_conexao"})");
}

// ------------------------------------------------------------------ atualizar

TEST_F(Atualizacao, JaAtualizadoNemPergunta) {
    // Versions at or below the host's. The record is cleared each time, because each one is lower
    // than the last.
    for (const char* versao : {"1.3.1", "1.3.0", "0.99.99"}) {
        gVersaoVista.clear();
        publicar(arquivoVersoes(versao, std::string(64, 'a'), 5242880));
        // The loja would say yes, so an empty question list proves that no question was asked.
        LojaPergunta loja(true);
        const auto r = host::atualizarPeloSite(loja, 7);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(dadosDe(r), R"({"atualizado":true,"versao":"1.3.1"})");
        EXPECT_TRUE(loja.perguntas.empty());
    }
    // Three versions times two fetches each; the installer is never fetched.
    EXPECT_EQ(rede.pedidos.size(), 6u) << "only the version file and its signature are fetched";
    EXPECT_TRUE(gIniciados.empty());
}

TEST_F(Atualizacao, SemVersaoPublicada) {
    // Without url and sha256 the file is incomplete. The answer is sem_conexao, given before any
    // question.
    publicar("{\"versao\":\"1.3.2\"}");
    LojaPergunta loja(true);
    const auto r = host::atualizarPeloSite(loja, 0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.codigo, "sem_conexao");
    EXPECT_EQ(r.erro, kSemConexao);
    EXPECT_FALSE(r.dados);
    EXPECT_TRUE(loja.perguntas.empty());
}

TEST_F(Atualizacao, PerguntaComTamanho) {
    struct Caso {
        int64_t tamanho;
        std::string baixar;  // the text between "Baixar" and " do "
    };
    // Per these cases, size is shown in units of 1048576 bytes to one decimal: 1500000/1048576 ≈
    // 1.43 gives "1.4", and 104857 gives about 0.0999, shown as "0.1". Zero or a negative size
    // drops the parenthesis entirely.
    const Caso casos[] = {
        {1500000, " (cerca de 1.4 MB)"},
        {5242880, " (cerca de 5.0 MB)"},
        {52428800, " (cerca de 50.0 MB)"},
        {104857, " (cerca de 0.1 MB)"},
        {1, " (cerca de 0.0 MB)"},
        {0, ""},
        {-1, ""},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.tamanho);
        publicar(arquivoVersoes("1.3.2", std::string(64, 'a'), c.tamanho));
        // This loja refuses, so each case ends at the question.
        LojaPergunta loja(false);
        const auto r = host::atualizarPeloSite(loja, 0x1234);
        ASSERT_EQ(loja.perguntas.size(), 1u);
        EXPECT_EQ(loja.perguntas[0].janela, 0x1234u);
        EXPECT_EQ(loja.perguntas[0].titulo, "Atualizar o Quillar Assinador");
        EXPECT_EQ(loja.perguntas[0].texto,
                  "Há uma versão nova do Quillar Assinador: 1.3.2. A sua é a 1.3.1.\n\nBaixar" + c.baixar +
                      " do quillarpdf.com.br e instalar agora? Leva poucos segundos e seus certificados não "
                      "mudam.");
        // Refused: nothing downloaded, nothing written.
        EXPECT_FALSE(r.ok);
        // A refusal is its own code, apart from the download and connection errors.
        EXPECT_EQ(r.codigo, "recusado");
        EXPECT_EQ(r.erro, "Atualização cancelada.");
        EXPECT_FALSE(r.dados);
    }
    EXPECT_EQ(rede.pedidos.size(), 2 * std::size(casos))
        << "only the version file and its signature are fetched";
    // The refusal comes before any download, so nothing reaches the temp folder.
    EXPECT_TRUE(noTemp().empty());
    EXPECT_TRUE(gIniciados.empty());
}

TEST_F(Atualizacao, InstalaQuandoOResumoConfere) {
    const qa::Bytes programa = teste::programaComVersao(1, 3, 2, 0);
    std::string maiusculo = hexDe(programa);
    // Upper-casing the published digest shows the comparison ignores letter case.
    for (char& ch : maiusculo) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    publicar(arquivoVersoes("1.3.2", maiusculo, 1500000));  // upper case matches the computed digest
    instalador(programa);

    LojaPergunta loja(true);
    const auto r = host::atualizarPeloSite(loja, 0);
    ASSERT_TRUE(r.ok) << r.erro;
    EXPECT_EQ(dadosDe(r), R"({"instalando":true,"versao":"1.3.2"})");
    EXPECT_TRUE(r.erro.empty());
    EXPECT_TRUE(r.codigo.empty());

    ASSERT_EQ(rede.pedidos.size(), 3u);
    EXPECT_EQ(rede.pedidos[2].first, kUrlInstalador);
    // The limit passed is 52428800 (50 × 1048576), not the published 1500000.
    EXPECT_EQ(rede.pedidos[2].second, 52428800) << "the published size is never the limit";
    // Equal vectors mean the same paths in the same order: each started file was checked.
    EXPECT_EQ(gConferidosEditor, gIniciados) << "its code signature is checked before the start";

    // In a new private folder of the temporary folder, under its fixed name.
    ASSERT_EQ(gIniciados.size(), 1u);
    const fs::path caminho = gIniciados[0];
    EXPECT_EQ(caminho.filename(), "Quillar-Assinador-Instalador.exe");
    EXPECT_EQ(caminho.parent_path().parent_path(), temp);
    const std::string nomePasta = caminho.parent_path().filename().string();
    // The folder name is a fixed 18-character prefix followed by at least one digit, and nothing
    // else.
    EXPECT_TRUE(nomePasta.starts_with("quillar-assinador-") && nomePasta.size() > 18 &&
                nomePasta.find_first_not_of("0123456789", 18) == std::string::npos)
        << caminho;
    EXPECT_EQ(lerArquivo(caminho), std::string(programa.begin(), programa.end()));
    // gConferidos[0] holds the bytes handed to the start, which must equal the downloaded program.
    EXPECT_EQ(gConferidos[0], programa) << "the start compares the file with the checked bytes";
    struct stat st {};
    ASSERT_EQ(::stat(caminho.parent_path().c_str(), &st), 0);
    // Both the folder and the file are owner-only (0700). lstat is used so a link at that path
    // would not be followed.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::lstat(caminho.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // A second update gets a folder of its own.
    const auto r2 = host::atualizarPeloSite(loja, 0);
    ASSERT_TRUE(r2.ok) << r2.erro;
    ASSERT_EQ(gIniciados.size(), 2u);
    // Every update makes a fresh folder, so a file left by an earlier update never blocks or
    // replaces the new one.
    EXPECT_NE(fs::path(gIniciados[1]).parent_path(), caminho.parent_path());
}

TEST_F(Atualizacao, ResumoDiferenteNadaGrava) {
    const qa::Bytes programa = bytes("instalador");
    std::string outroHex = hexDe(programa);
    // Flips one character: '0' becomes '1', and anything else becomes '0', so the digest always
    // differs.
    outroHex[10] = outroHex[10] == '0' ? '1' : '0';
    // A different digest, and 64 characters that are not hex digits.
    for (const std::string& publicado : {outroHex, std::string(64, 'g'), std::string(64, ' ')}) {
        SCOPED_TRACE(publicado);
        publicar(arquivoVersoes("1.3.2", publicado, 10));
        instalador(programa);
        LojaPergunta loja(true);
        const auto r = host::atualizarPeloSite(loja, 0);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.codigo, "download");
        EXPECT_EQ(r.erro, "O arquivo baixado não confere com o publicado no site. Nada foi instalado.");
        EXPECT_FALSE(r.dados);
    }
    // The digest is compared before anything is written.
    EXPECT_TRUE(noTemp().empty()) << "nothing that failed the digest is written";
    EXPECT_TRUE(gIniciados.empty());
}

TEST_F(Atualizacao, DownloadFalhou) {
    // One byte over the host's limit.
    const qa::Bytes grande(static_cast<size_t>(host::kLimiteInstalador) + 1, 'x');
    struct Caso {
        qa::Result<qa::Bytes> resposta;
        std::string publicado;
    };
    const Caso casos[] = {
        {qa::fail(qa::plainError("o site respondeu 404")), std::string(64, 'a')},
        {qa::fail(qa::plainError("arquivo grande demais")), std::string(64, 'a')},
        // A fetch that does not keep to the limit is refused all the same.
        {grande, hexDe(grande)},
    };
    for (const auto& c : casos) {
        publicar(arquivoVersoes("1.3.2", c.publicado, 1));
        rede.respostas.insert_or_assign(kUrlInstalador, c.resposta);
        LojaPergunta loja(true);
        const auto r = host::atualizarPeloSite(loja, 0);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.codigo, "download");
        // All three cases give one message, and the fetch error's text is not passed on.
        EXPECT_EQ(r.erro, "Não foi possível baixar a versão nova. Tente de novo mais tarde.");
    }
    EXPECT_TRUE(noTemp().empty());
    EXPECT_TRUE(gIniciados.empty());

    // Exactly the limit is fine.
    qa::Bytes limite = teste::programaComVersao(1, 3, 2, 0);
    limite.resize(static_cast<size_t>(host::kLimiteInstalador), 'y');
    publicar(arquivoVersoes("1.3.2", hexDe(limite), 1));
    instalador(limite);
    LojaPergunta loja(true);
    const auto r = host::atualizarPeloSite(loja, 0);
    EXPECT_TRUE(r.ok) << r.erro;
    ASSERT_EQ(gIniciados.size(), 1u);
    // The whole download is written, with no byte cut off at the limit.
    EXPECT_EQ(fs::file_size(gIniciados[0]), limite.size());
}

TEST_F(Atualizacao, GravarOuIniciarFalhou) {
    const qa::Bytes programa = teste::programaComVersao(1, 3, 2, 0);
    publicar(arquivoVersoes("1.3.2", hexDe(programa), 10));
    instalador(programa);
    LojaPergunta loja(true);

    // The temporary folder is not there.
    ::setenv("TMPDIR", (temp / "nao-existe").c_str(), 1);
    auto r = host::atualizarPeloSite(loja, 0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.codigo, "download");
    EXPECT_TRUE(r.erro.starts_with("Não foi possível gravar o instalador: ")) << r.erro;
    EXPECT_GT(r.erro.size(), std::string("Não foi possível gravar o instalador: ").size());
    EXPECT_TRUE(gIniciados.empty());

    // The start fails: its error text follows the message.
    ::setenv("TMPDIR", temp.c_str(), 1);
    gErroAoIniciar = qa::plainError("posix_spawn /x: Exec format error");
    r = host::atualizarPeloSite(loja, 0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.codigo, "download");
    EXPECT_EQ(r.erro, "Não foi possível abrir o instalador: posix_spawn /x: Exec format error");
    EXPECT_FALSE(r.dados);
    EXPECT_EQ(gIniciados.size(), 1u);
    // The first attempt wrote nothing, so the single entry is the folder from this failed start,
    // which stays behind.
    EXPECT_EQ(noTemp().size(), 1u) << "nothing is cleaned up";
}

// A code signature that does not pass: the installer stays written, nothing is started.
TEST_F(Atualizacao, AssinaturaDoInstaladorRecusada) {
    const qa::Bytes programa = teste::programaComVersao(1, 3, 2, 0);
    publicar(arquivoVersoes("1.3.2", hexDe(programa), 10));
    instalador(programa);
    // A scripted refusal. Its text is not part of the message shown to the user.
    gErroDoEditor = qa::plainError("WinVerifyTrust x: assinado por outro editor");
    LojaPergunta loja(true);
    const auto r = host::atualizarPeloSite(loja, 0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.codigo, "download");
    EXPECT_EQ(r.erro,
              "O instalador baixado não tem a assinatura digital do Quillar PDF. Nada foi instalado.");
    // Checked once and never started; the written installer stays on disk.
    EXPECT_EQ(gConferidosEditor.size(), 1u);
    EXPECT_TRUE(gIniciados.empty());
}

// ------------------------------------------------------------------ freshness of the version file

TEST(DataHoraUTC, SoAFormaExata) {
    // Only the exact YYYY-MM-DDTHH:MM:SSZ form is read. Impossible dates (February 29 outside leap
    // years, century years included), out-of-range fields, second 60, lower-case t or z,
    // fractions, offsets, spaces and signs give nullopt.
    const std::pair<const char*, std::optional<int64_t>> casos[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2026-12-17T20:00:00Z", 1797537600},
        {"2000-02-29T23:59:59Z", 951868799},
        {"2099-12-31T23:59:59Z", 4102444799},
        {"2026-02-29T00:00:00Z", std::nullopt},
        {"1900-02-29T00:00:00Z", std::nullopt},
        {"2026-13-01T00:00:00Z", std::nullopt},
        {"2026-00-10T00:00:00Z", std::nullopt},
        {"2026-01-00T00:00:00Z", std::nullopt},
        {"2026-01-01T24:00:00Z", std::nullopt},
        {"2026-01-01T23:60:00Z", std::nullopt},
        {"2026-01-01T23:59:60Z", std::nullopt},
        {"2026-01-01t00:00:00Z", std::nullopt},
        {"2026-01-01T00:00:00z", std::nullopt},
        {"2026-01-01T00:00:00", std::nullopt},
        {"2026-01-01T00:00:00.5Z", std::nullopt},
        {"2026-01-01T00:00:00+00:00", std::nullopt},
        {"2026-01-01", std::nullopt},
        {" 2026-01-01T00:00:00Z", std::nullopt},
        {"+026-01-01T00:00:00Z", std::nullopt},
        {"", std::nullopt},
    };
    // The round trip shows each accepted text is exactly what dataHoraUTC writes for its value.
    for (const auto& [texto, esperado] : casos) {
        EXPECT_EQ(host::lerDataHoraUTC(texto), esperado) << texto;
        if (esperado) {
            EXPECT_EQ(host::dataHoraUTC(*esperado), texto);
        }
    }
}

// A signed file without an expiry, or past it, is refused with its reason; an expiry that is not
// an RFC 3339 UTC time makes the file invalid. Nothing is downloaded and nothing is asked.
TEST_F(Atualizacao, ArquivoVencidoOuSemValidade) {
    const int64_t agora = 1797537600;  // 2026-12-17T20:00:00Z
    const std::string sha(64, 'a');
    const std::string semValidade =
        "Não foi possível verificar a versão nova agora: o arquivo de versões publicado no site não tem "
        "data de validade.";
    struct Caso {
        std::string corpo;
        std::string erro;  // empty: read
    };
    // The first case has expira equal to agora and is read. The third, one second earlier, is
    // refused, so a file expires only once the clock passes it. The message quotes the expira text
    // as published.
    const Caso casos[] = {
        {arquivoVersoes("1.3.2", sha, 1, kUrlInstalador, "2026-12-17T20:00:00Z"), ""},
        {arquivoVersoes("1.3.2", sha, 1, kUrlInstalador, "2027-01-16T20:00:00Z"), ""},
        {arquivoVersoes("1.3.2", sha, 1, kUrlInstalador, "2026-12-17T19:59:59Z"),
         "Não foi possível verificar a versão nova agora: o arquivo de versões publicado no site venceu em "
         "2026-12-17T19:59:59Z."},
        {arquivoVersoes("1.3.2", sha, 1, kUrlInstalador, "2020-01-01T00:00:00Z"),
         "Não foi possível verificar a versão nova agora: o arquivo de versões publicado no site venceu em "
         "2020-01-01T00:00:00Z."},
        {arquivoVersoes("1.3.2", sha, 1, kUrlInstalador, ""), semValidade},
        {"{\"versao\":\"1.3.2\",\"url\":\"" + kUrlInstalador + "\",\"sha256\":\"" + sha + "\",\"expira\":null}",
         semValidade},
        {arquivoVersoes("1.3.2", sha, 1, kUrlInstalador, "2027-01-16"), "arquivo de versões inválido"},
        {arquivoVersoes("1.3.2", sha, 1, kUrlInstalador, "2027-01-16T20:00:00+00:00"),
         "arquivo de versões inválido"},
        {"{\"versao\":\"1.3.2\",\"url\":\"" + kUrlInstalador + "\",\"sha256\":\"" + sha + "\",\"expira\":1}",
         "arquivo de versões inválido"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.corpo);
        publicar(c.corpo);
        // An explicit clock, so these cases do not depend on when the test runs.
        const auto r = host::lerVersaoPublicada(agora);
        if (c.erro.empty()) {
            EXPECT_TRUE(r) << qa::errorText(r.error());
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(qa::errorText(r.error()), c.erro);
        }
    }
    // Through both actions, on today's clock: the detail in the "sem_conexao" answer, no question,
    // no download, nothing recorded.
    gVersaoVista.clear();
    gGravacoesVersaoVista.clear();
    // One file past its expiry and one with no expiry, both through the real clock.
    for (const std::string& corpo : {arquivoVersoes("1.3.2", sha, 1, kUrlInstalador, "2020-01-01T00:00:00Z"),
                                     arquivoVersoes("1.3.2", sha, 1, kUrlInstalador, "")}) {
        publicar(corpo);
        rede.pedidos.clear();
        LojaPergunta loja(true);
        // Both actions see the same refusal before anything else happens.
        for (const auto& r : {host::verificarNoSite(), host::atualizarPeloSite(loja, 0)}) {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.codigo, "sem_conexao");
            EXPECT_TRUE(r.erro.starts_with("Não foi possível verificar a versão nova agora: o arquivo de versões"))
                << r.erro;
        }
        EXPECT_TRUE(loja.perguntas.empty());
        // Two actions times the version file and its signature; the installer is never fetched.
        EXPECT_EQ(rede.pedidos.size(), 4u) << "only the version file and its signature, twice";
    }
    EXPECT_TRUE(gGravacoesVersaoVista.empty()) << "a refused file records nothing";
}

// The highest version offered in a signed, fresh file is recorded; an older signed file served
// again afterwards is refused, even though it is still valid and newer than the running host.
TEST_F(Atualizacao, VersaoMaisAntigaQueAJaOferecida) {
    const std::string sha(64, 'a');
    // Verified and fresh, so 1.3.3 becomes the record.
    publicar(arquivoVersoes("1.3.3", sha, 1));
    EXPECT_EQ(json::escrever(host::resposta(host::verificarNoSite())),
              R"({"ok":true,"dados":{"nova":"1.3.3","tamanho":1,"versao":"1.3.1"}})");
    EXPECT_EQ(gVersaoVista, "1.3.3");

    const std::string maisAntiga =
        "Não foi possível verificar a versão nova agora: o site oferece a versão 1.3.2, mais antiga que a "
        "1.3.3 já oferecida a este computador.";
    publicar(arquivoVersoes("1.3.2", sha, 1));
    LojaPergunta loja(true);
    for (const auto& r : {host::verificarNoSite(), host::atualizarPeloSite(loja, 0)}) {
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.codigo, "sem_conexao");
        EXPECT_EQ(r.erro, maisAntiga);
        EXPECT_FALSE(r.dados);
    }
    EXPECT_TRUE(loja.perguntas.empty());
    EXPECT_TRUE(gIniciados.empty());
    // The same 1.3.1 the host runs is "less" too: not "atualizado".
    publicar(arquivoVersoes("1.3.1", sha, 1));
    EXPECT_EQ(host::atualizarPeloSite(loja, 0).codigo, "sem_conexao");

    // The same version again is served; a newer one is recorded; the record only grows.
    publicar(arquivoVersoes("1.3.3", sha, 1));
    EXPECT_TRUE(host::verificarNoSite().ok);
    publicar(arquivoVersoes("1.10.0", sha, 1));
    EXPECT_TRUE(host::verificarNoSite().ok);
    EXPECT_EQ(gGravacoesVersaoVista, (std::vector<std::string>{"1.3.3", "1.10.0"}));
    // Compared by number, 1.9.9 is below 1.10.0, so it is refused and the record stays put.
    publicar(arquivoVersoes("1.9.9", sha, 1));
    EXPECT_FALSE(host::verificarNoSite().ok);
    EXPECT_EQ(gVersaoVista, "1.10.0");

    // A file that does not verify never reaches the record.
    const std::string forjado = arquivoVersoes("9.9.9", sha, 1);
    rede.respostas.insert_or_assign(kVersoes, bytes(forjado));
    rede.respostas.insert_or_assign(kVersoes + ".sig", bytes(teste::arquivoAssinatura(forjado, "outra")));
    EXPECT_FALSE(host::verificarNoSite().ok);
    EXPECT_EQ(gVersaoVista, "1.10.0");

    // A record that cannot be read, or holds no version, counts as none.
    for (const bool erro : {true, false}) {
        gErroVersaoVista = erro ? qa::plainError("registro ilegível") : nullptr;
        gVersaoVista = "lixo";
        publicar(arquivoVersoes("1.3.2", sha, 1));
        EXPECT_TRUE(host::verificarNoSite().ok) << erro;
    }
}

// ------------------------------------------------------------------ the Linux product

// On Linux both actions answer at once: no fetch (the fake fails any), no question, no start. The
// script tests/integration/atualizacao_run.sh also watches the real binary's system calls for any network use.
TEST_F(Atualizacao, LinuxNaoBaixaNemIniciaInstalador) {
    LojaPergunta loja(true);
    // Sends a full request through processar, with the action name and origin, as a client would.
    const auto pedir = [&loja](const char* acao) {
        return json::escrever(host::resposta(host::processar(
            std::string(R"({"acao":")") + acao + R"(","origem":"app://quillar-pdf-desktop"})", loja, 0)));
    };
    // The check answers at once with an empty "nova" and size 0.
    EXPECT_EQ(pedir("verificar_atualizacao"),
              R"({"ok":true,"dados":{"nova":"","tamanho":0,"versao":"1.3.1"}})");
    EXPECT_EQ(
        pedir("atualizar"),
        R"({"ok":false,"erro":"No Linux, o Quillar Assinador é atualizado pelos pacotes do sistema. Use o )"
        R"(gerenciador de pacotes do seu computador para instalar a versão nova.","codigo":"download"})");
    // Any fetch would have been recorded and would have failed the test, so an empty list proves
    // the network was never used.
    EXPECT_TRUE(rede.pedidos.empty());
    EXPECT_TRUE(loja.perguntas.empty());
    EXPECT_TRUE(gIniciados.empty());
    EXPECT_TRUE(noTemp().empty());
    // And the check that stands before any start refuses on Linux.
    EXPECT_NE(host::conferirEditorDoInstalador("/x.exe", {}), nullptr);
}

// ------------------------------------------------------------------ the folder and the file for real

TEST_F(Atualizacao, PastaEArquivoNovos) {
    // The real folder is created under TMPDIR, which here is this test's temp folder.
    auto pasta = host::criarPastaPrivada("quillar-assinador-");
    ASSERT_TRUE(pasta) << qa::errorText(pasta.error());
    auto caminho = host::gravarArquivoNovo(*pasta, "a.exe", bytes("um"));
    ASSERT_TRUE(caminho) << qa::errorText(caminho.error());
    // The returned path is the folder, a slash, then the name.
    EXPECT_EQ(*caminho, *pasta + "/a.exe");
    // Never over something already there, a link included.
    auto de_novo = host::gravarArquivoNovo(*pasta, "a.exe", bytes("dois"));
    ASSERT_FALSE(de_novo);
    EXPECT_EQ(qa::errorText(de_novo.error()), "open " + *pasta + "/a.exe: File exists");
    // A dangling link to temp/alvo. The write refuses it and does not create the target through
    // the link.
    fs::create_symlink(temp / "alvo", fs::path(*pasta) / "b.exe");
    EXPECT_FALSE(host::gravarArquivoNovo(*pasta, "b.exe", bytes("tres")));
    EXPECT_FALSE(fs::exists(temp / "alvo"));
    // The original file still holds its first content after both refused writes.
    EXPECT_EQ(lerArquivo(*caminho), "um");
}

}  // namespace
