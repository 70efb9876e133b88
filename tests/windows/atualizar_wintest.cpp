// The update on Windows (under Wine): the private folder and file, the detached start of a test
// installer by a real host process that then exits, and the WinHTTP fetch against the local test
// server that tests/baixar_wine.sh starts (those tests are skipped when it is not running).
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <wincrypt.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "../support/fluxos.hpp"
#include "common/utf.hpp"
#include "host/atualizar.hpp"
#include "host/https.hpp"
#include "x509/crypto.hpp"

namespace {

using namespace std::chrono_literals;

std::wstring largo(std::string_view s) {
    const std::u16string u = qa::utf::toUtf16(s);
    return std::wstring(u.begin(), u.end());
}

std::string estreito(std::wstring_view s) {
    return qa::utf::fromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size()));
}

std::wstring variavel(const wchar_t* nome) {
    wchar_t buf[4096];
    const DWORD n = GetEnvironmentVariableW(nome, buf, 4096);
    return n > 0 && n < 4096 ? std::wstring(buf, n) : std::wstring();
}

std::wstring pastaDoTeste() {
    wchar_t buf[4096];
    const DWORD n = GetModuleFileNameW(nullptr, buf, 4096);
    std::wstring p(buf, n);
    return p.substr(0, p.rfind(L'\\'));
}

std::wstring pastaTemporaria() {
    wchar_t buf[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    std::wstring p(buf, n);
    if (!p.empty() && p.back() != L'\\') p += L'\\';
    return p;
}

bool existe(const std::wstring& p) { return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string lerArquivo(const std::wstring& p) {
    HANDLE f = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return {};
    std::string r;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(f, buf, sizeof buf, &n, nullptr) && n > 0) r.append(buf, n);
    CloseHandle(f);
    return r;
}

qa::Bytes lerBytes(const std::wstring& p) {
    const std::string s = lerArquivo(p);
    return qa::Bytes(s.begin(), s.end());
}

bool esperarArquivo(const std::wstring& p, std::chrono::seconds limite) {
    const auto fim = std::chrono::steady_clock::now() + limite;
    while (!existe(p)) {
        if (std::chrono::steady_clock::now() > fim) return false;
        Sleep(20);
    }
    return true;
}

// The value of "nome=" on its own line of a record.
std::string campo(const std::string& registro, const std::string& nome) {
    const std::string chave = nome + "=";
    size_t p = registro.starts_with(chave) ? 0 : registro.find("\n" + chave);
    if (p == std::string::npos) return "(ausente)";
    if (registro[p] == '\n') ++p;
    p += chave.size();
    return registro.substr(p, registro.find('\n', p) - p);
}

// Whether every entry of the object's DACL allows access to the current user (or SYSTEM) alone,
// with at least one for the user; the DACL in SDDL goes to `descricao`.
bool soDoUsuario(const std::string& caminho, std::string& descricao) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(largo(caminho).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS) {
        descricao = "(sem descritor)";
        return false;
    }
    wchar_t* sddl = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                         &sddl, nullptr);
    descricao = sddl ? estreito(sddl) : "(sem SDDL)";
    LocalFree(sddl);

    HANDLE token = nullptr;
    std::vector<uint8_t> usuario(256);
    DWORD tam = 0;
    const bool temUsuario =
        OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
        GetTokenInformation(token, TokenUser, usuario.data(), static_cast<DWORD>(usuario.size()), &tam);
    if (token != nullptr) CloseHandle(token);
    PSID sistema = nullptr;
    ConvertStringSidToSidW(L"S-1-5-18", &sistema);

    bool ok = temUsuario && dacl != nullptr && sistema != nullptr;
    bool achouUsuario = false;
    for (DWORD i = 0; ok && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) {
            ok = false;
            break;
        }
        auto* permitido = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        if (permitido->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;  // denials narrow access
        PSID sid = reinterpret_cast<PSID>(&permitido->SidStart);
        if (EqualSid(sid, reinterpret_cast<TOKEN_USER*>(usuario.data())->User.Sid)) {
            achouUsuario = true;
        } else if (!EqualSid(sid, sistema)) {
            ok = false;
        }
    }
    LocalFree(sistema);
    LocalFree(sd);
    return ok && achouUsuario;
}

// ------------------------------------------------------------------ a host process that updates

struct Execucao {
    bool iniciou = false;
    DWORD codigo = 0xFFFFFFFF;
    std::string saida;             // everything the host wrote, up to the end of its standard output
    bool fimAntesDaSaida = false;  // the installer had finished before the host's output ended
    std::string registro;          // what the installer recorded
};

// How the host process is placed: on its own, or inside a job (as browsers start their hosts) that
// forbids or allows its children to leave it.
enum class Job { nenhum, semSaida, comSaida };

// Runs atualizar_hospedeiro.exe, sends it "atualizar" and then "ping", and collects what it and
// the installer it starts leave behind.
Execucao executarHospedeiro(Job comoJob) {
    static int contador = 0;
    Execucao r;
    const std::wstring pasta = pastaDoTeste();
    const std::wstring registro = pastaTemporaria() + L"qa-instalador-" +
                                  std::to_wstring(GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(++contador) + L".txt";
    SetEnvironmentVariableW(L"QA_INSTALADOR_EXE", (pasta + L"\\instalador_teste.exe").c_str());
    SetEnvironmentVariableW(L"QA_INSTALADOR_REGISTRO", registro.c_str());
    SetEnvironmentVariableW(L"QA_INSTALADOR_ESPERA", L"3000");

    SECURITY_ATTRIBUTES herdavel{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE entradaLer, entradaEscrever, saidaLer, saidaEscrever;
    if (!CreatePipe(&entradaLer, &entradaEscrever, &herdavel, 0)) return r;
    if (!CreatePipe(&saidaLer, &saidaEscrever, &herdavel, 0)) return r;
    SetHandleInformation(entradaEscrever, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(saidaLer, HANDLE_FLAG_INHERIT, 0);
    HANDLE nulo = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &herdavel,
                              OPEN_EXISTING, 0, nullptr);

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = entradaLer;
    si.hStdOutput = saidaEscrever;
    si.hStdError = nulo;
    const std::wstring exe = pasta + L"\\atualizar_hospedeiro.exe";
    std::wstring linha = L"\"" + exe + L"\" chrome-extension://x/ --parent-window=0";
    PROCESS_INFORMATION pi{};
    r.iniciou = CreateProcessW(exe.c_str(), linha.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                               nullptr, &si, &pi) != FALSE;
    CloseHandle(entradaLer);
    CloseHandle(saidaEscrever);
    CloseHandle(nulo);
    SetEnvironmentVariableW(L"QA_INSTALADOR_EXE", nullptr);
    SetEnvironmentVariableW(L"QA_INSTALADOR_REGISTRO", nullptr);
    SetEnvironmentVariableW(L"QA_INSTALADOR_ESPERA", nullptr);
    if (!r.iniciou) {
        CloseHandle(entradaEscrever);
        CloseHandle(saidaLer);
        return r;
    }
    HANDLE job = nullptr;
    if (comoJob != Job::nenhum) {
        // Without JOB_OBJECT_LIMIT_BREAKAWAY_OK a child that asks to leave the job is refused.
        job = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limites{};
        if (comoJob == Job::comSaida)
            limites.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
        if (job == nullptr ||
            !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limites, sizeof limites) ||
            !AssignProcessToJobObject(job, pi.hProcess)) {
            r.iniciou = false;
        }
    }
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);

    const std::string pedidos =
        teste::quadro(R"({"acao":"atualizar","origem":"app://quillar-pdf-desktop"})") +
        teste::quadro(R"({"acao":"ping","origem":"app://quillar-pdf-desktop"})");
    DWORD escritos = 0;
    WriteFile(entradaEscrever, pedidos.data(), static_cast<DWORD>(pedidos.size()), &escritos, nullptr);
    CloseHandle(entradaEscrever);

    // Ends when every holder of the pipe's write end is gone: the host, and the installer if it
    // had been handed the pipe.
    char buf[4096];
    DWORD lidos = 0;
    while (ReadFile(saidaLer, buf, sizeof buf, &lidos, nullptr) && lidos > 0) r.saida.append(buf, lidos);
    CloseHandle(saidaLer);
    r.fimAntesDaSaida = existe(registro + L".fim");

    if (WaitForSingleObject(pi.hProcess, 30000) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &r.codigo);
    CloseHandle(pi.hProcess);
    if (esperarArquivo(registro, 30s)) r.registro = lerArquivo(registro);
    esperarArquivo(registro + L".fim", 30s);
    DeleteFileW(registro.c_str());
    DeleteFileW((registro + L".fim").c_str());
    if (job != nullptr) CloseHandle(job);
    return r;
}

void conferirInstalacao(const Execucao& r, const char* job) {
    ASSERT_TRUE(r.iniciou);
    EXPECT_EQ(r.codigo, 0u) << "the host ends with status 0 after the answer";
    EXPECT_EQ(r.saida, teste::quadro(R"({"ok":true,"dados":{"instalando":true,"versao":"9.9.9"}})"))
        << "exactly the one answer; the ping after it is never read";
    ASSERT_FALSE(r.registro.empty()) << "the installer did not run";

    // Started as <temp>\quillar-assinador-<n>\Quillar-Assinador-Instalador.exe with "/S" alone.
    const std::string linha = campo(r.registro, "linha");
    std::string esperado = estreito(pastaTemporaria()) + "quillar-assinador-";
    const std::regex forma("\"?" +
                           std::regex_replace(esperado, std::regex(R"([\\.^$|()\[\]{}*+?])"), R"(\$&)") +
                           R"([0-9]+\\Quillar-Assinador-Instalador\.exe"? /S)");
    EXPECT_TRUE(std::regex_match(linha, forma)) << linha;

    EXPECT_EQ(campo(r.registro, "entrada"), "char saida=char erro=char") << "standard streams on NUL";
    EXPECT_EQ(campo(r.registro, "job"), job);
    EXPECT_EQ(campo(r.registro, "hospedeiro_encerrado"), "1") << "the installer outlived the host";
    EXPECT_FALSE(r.fimAntesDaSaida) << "the installer held the host's standard output";
}

TEST(AtualizarWin, InstaladorSobreviveAoHospedeiro) {
    conferirInstalacao(executarHospedeiro(Job::nenhum), "0");
}

TEST(AtualizarWin, InstaladorSaiDoJobDoNavegador) {
    // The first start asks to leave the job: where the job allows it, the installer runs outside.
    conferirInstalacao(executarHospedeiro(Job::comSaida), "0");
}

TEST(AtualizarWin, JobSemSaidaAindaInicia) {
    // The first start is refused; the second, detached alone, runs the installer inside the job.
    conferirInstalacao(executarHospedeiro(Job::semSaida), "1");
}

TEST(AtualizarWin, CaminhoComEspacoVaiEntreAspas) {
    const std::wstring pasta = pastaTemporaria() + L"qa pasta " + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(pasta.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    const std::wstring exe = pasta + L"\\instalador.exe";
    ASSERT_TRUE(CopyFileW((pastaDoTeste() + L"\\instalador_teste.exe").c_str(), exe.c_str(), FALSE));
    const std::wstring registro = pasta + L"\\registro.txt";
    SetEnvironmentVariableW(L"QA_INSTALADOR_REGISTRO", registro.c_str());

    const qa::Error e = host::iniciarInstaladorSilencioso(estreito(exe), lerBytes(exe));
    SetEnvironmentVariableW(L"QA_INSTALADOR_REGISTRO", nullptr);
    ASSERT_EQ(e, nullptr) << qa::errorText(e);
    ASSERT_TRUE(esperarArquivo(registro, 30s));
    const std::string r = lerArquivo(registro);
    EXPECT_EQ(campo(r, "linha"), "\"" + estreito(exe) + "\" /S");
    esperarArquivo(registro + L".fim", 30s);
    DeleteFileW(registro.c_str());
    DeleteFileW((registro + L".fim").c_str());
    DeleteFileW(exe.c_str());
    RemoveDirectoryW(pasta.c_str());
}

TEST(AtualizarWin, InstaladorQueNaoAbre) {
    const std::string caminho = estreito(pastaTemporaria()) + "qa-nao-existe.exe";
    const qa::Error e = host::iniciarInstaladorSilencioso(caminho, std::vector<uint8_t>{'x'});
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(qa::errorText(e).starts_with("open " + caminho + ": ")) << qa::errorText(e);
}

// What starts is what was checked: a file whose bytes changed after the check, or one that another
// handle may still write, is refused before anything is started.
TEST(AtualizarWin, SoIniciaOArquivoConferido) {
    auto pasta = host::criarPastaPrivada("quillar-assinador-");
    ASSERT_TRUE(pasta) << qa::errorText(pasta.error());
    const qa::Bytes conferido = lerBytes(pastaDoTeste() + L"\\instalador_teste.exe");
    ASSERT_FALSE(conferido.empty());
    const std::wstring registro = largo(*pasta) + L"\\registro.txt";
    SetEnvironmentVariableW(L"QA_INSTALADOR_REGISTRO", registro.c_str());

    auto mudado = host::gravarArquivoNovo(*pasta, "mudado.exe", conferido);
    ASSERT_TRUE(mudado) << qa::errorText(mudado.error());
    {
        HANDLE f = CreateFileW(largo(*mudado).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        DWORD n = 0;
        SetFilePointer(f, 0, nullptr, FILE_END);
        WriteFile(f, "x", 1, &n, nullptr);
        CloseHandle(f);
    }
    const qa::Error e1 = host::iniciarInstaladorSilencioso(*mudado, conferido);
    ASSERT_NE(e1, nullptr);
    EXPECT_EQ(qa::errorText(e1), "open " + *mudado + ": o arquivo mudou depois de conferido");

    auto aberto = host::gravarArquivoNovo(*pasta, "aberto.exe", conferido);
    ASSERT_TRUE(aberto) << qa::errorText(aberto.error());
    HANDLE escritor = CreateFileW(largo(*aberto).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(escritor, INVALID_HANDLE_VALUE);
    const qa::Error e2 = host::iniciarInstaladorSilencioso(*aberto, conferido);
    CloseHandle(escritor);
    ASSERT_NE(e2, nullptr);
    EXPECT_TRUE(qa::errorText(e2).starts_with("open " + *aberto + ": ")) << qa::errorText(e2);

    // The same file, unchanged and with no other handle, starts.
    const qa::Error e3 = host::iniciarInstaladorSilencioso(*aberto, conferido);
    EXPECT_EQ(e3, nullptr) << qa::errorText(e3);
    EXPECT_TRUE(esperarArquivo(registro, 30s));
    esperarArquivo(registro + L".fim", 30s);
    SetEnvironmentVariableW(L"QA_INSTALADOR_REGISTRO", nullptr);
    for (const std::wstring& f : {registro, registro + L".fim", largo(*mudado), largo(*aberto)})
        DeleteFileW(f.c_str());
    RemoveDirectoryW(largo(*pasta).c_str());
}

TEST(AtualizarWin, PastaSoDoUsuarioEArquivoNovo) {
    auto pasta = host::criarPastaPrivada("quillar-assinador-");
    ASSERT_TRUE(pasta) << qa::errorText(pasta.error());
    const std::string base = estreito(pastaTemporaria());
    ASSERT_TRUE(pasta->starts_with(base + "quillar-assinador-")) << *pasta;
    EXPECT_TRUE(std::regex_match(pasta->substr(base.size()), std::regex("quillar-assinador-[0-9]+")))
        << *pasta;

    // Open to the current user only. Wine keeps no DACL on files: it turns the one given into Unix
    // permission bits and reports those back with SYSTEM added, so SYSTEM is tolerated here; a
    // folder made with default security shows what the check refuses.
    std::string descricao;
    EXPECT_TRUE(soDoUsuario(*pasta, descricao)) << descricao;
    const std::string comum = *pasta + "-comum";
    ASSERT_TRUE(CreateDirectoryW(largo(comum).c_str(), nullptr));
    EXPECT_FALSE(soDoUsuario(comum, descricao)) << descricao;
    RemoveDirectoryW(largo(comum).c_str());

    const qa::Bytes bytes = {'M', 'Z', 0, 1, 2};
    auto arquivo = host::gravarArquivoNovo(*pasta, "Quillar-Assinador-Instalador.exe", bytes);
    ASSERT_TRUE(arquivo) << qa::errorText(arquivo.error());
    EXPECT_EQ(*arquivo, *pasta + "\\Quillar-Assinador-Instalador.exe");
    EXPECT_EQ(lerArquivo(largo(*arquivo)), std::string(bytes.begin(), bytes.end()));
    // Never over a file already there.
    auto de_novo = host::gravarArquivoNovo(*pasta, "Quillar-Assinador-Instalador.exe", bytes);
    ASSERT_FALSE(de_novo);
    EXPECT_TRUE(qa::errorText(de_novo.error()).starts_with("open " + *arquivo + ": "))
        << qa::errorText(de_novo.error());

    auto outra = host::criarPastaPrivada("quillar-assinador-");
    ASSERT_TRUE(outra);
    EXPECT_NE(*outra, *pasta);
    DeleteFileW(largo(*arquivo).c_str());
    RemoveDirectoryW(largo(*pasta).c_str());
    RemoveDirectoryW(largo(*outra).c_str());
}

// ------------------------------------------------------------------ WinHTTP against the test server

// The server's CA goes into the current user's root store of the (throw-away) Wine prefix.
class BaixarWin : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        porta_ = estreito(variavel(L"QA_HTTPS_PORTA"));
        porta2_ = estreito(variavel(L"QA_HTTPS_PORTA2"));
        estranha_ = estreito(variavel(L"QA_HTTPS_ESTRANHA"));
        const std::wstring ca = variavel(L"QA_HTTPS_CA");
        if (porta_.empty() || ca.empty()) return;
        std::string pem = lerArquivo(ca);
        std::string b64;
        std::string linha;
        for (size_t p = 0; p < pem.size();) {
            size_t q = pem.find('\n', p);
            if (q == std::string::npos) q = pem.size();
            linha = pem.substr(p, q - p);
            if (!linha.empty() && linha.back() == '\r') linha.pop_back();
            if (!linha.starts_with("-----")) b64 += linha;
            p = q + 1;
        }
        auto der = crypto::b64Decode(b64);
        HCERTSTORE raiz =
            CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
        if (der && raiz != nullptr &&
            CertAddEncodedCertificateToStore(raiz, X509_ASN_ENCODING, der->data(),
                                             static_cast<DWORD>(der->size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                             nullptr)) {
            confiavel_ = true;
        }
        if (raiz != nullptr) CertCloseStore(raiz, 0);
    }

    void SetUp() override {
        if (porta_.empty()) GTEST_SKIP() << "no test server: tests/baixar_wine.sh runs these";
        ASSERT_TRUE(confiavel_) << "the test CA could not be added to the root store";
    }
    void TearDown() override { host::rede_teste::tempoLimite(host::kTempoLimiteBaixar); }

    static std::string url(std::string_view caminho, std::string_view host = "localhost") {
        return "https://" + std::string(host) + ":" + porta_ + std::string(caminho);
    }
    static std::string erro(const qa::Result<qa::Bytes>& r) {
        return r ? "(sem erro)" : qa::errorText(r.error());
    }
    static std::string texto(const qa::Bytes& b) { return std::string(b.begin(), b.end()); }
    static qa::Bytes padrao(size_t n) {
        qa::Bytes b(n);
        for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i % 251);
        return b;
    }

    static inline std::string porta_, porta2_, estranha_;
    static inline bool confiavel_ = false;
};

// Wine's certificate policy matches the server name only against DNS names, never against an IP
// address in the certificate, so these tests reach the server as "localhost" only, and "another
// host" is the same name at another port (a new connection all the same).
TEST_F(BaixarWin, SoStatus200TemCorpo) {
    auto ok = host::baixarHttps(url("/ok"), 1000);
    ASSERT_TRUE(ok) << erro(ok);
    EXPECT_EQ(texto(*ok), "conteúdo de teste\n");
    for (const int s : {404, 204, 201, 304, 500}) {
        auto r = host::baixarHttps(url("/status/" + std::to_string(s)), 1000);
        EXPECT_EQ(erro(r), "o site respondeu " + std::to_string(s));
    }
}

TEST_F(BaixarWin, RedirecionamentosSoHttpsEAteDez) {
    auto dez = host::baixarHttps(url("/redir/10"), 1000);
    ASSERT_TRUE(dez) << erro(dez);
    EXPECT_EQ(texto(*dez), "fim");
    auto onze = host::baixarHttps(url("/redir/11"), 1000);
    EXPECT_FALSE(onze);
    EXPECT_EQ(erro(onze).find("o site respondeu"), std::string::npos) << erro(onze);

    auto outro = host::baixarHttps(url("/outra-porta"), 1000);
    ASSERT_TRUE(outro) << erro(outro);
    EXPECT_NE(texto(*outro).find("Host: localhost:" + porta2_ + "\n"), std::string::npos) << texto(*outro);

    auto relativo = host::baixarHttps(url("/relativo"), 1000);
    ASSERT_TRUE(relativo) << erro(relativo);
    EXPECT_EQ(texto(*relativo), "conteúdo de teste\n");

    EXPECT_FALSE(host::baixarHttps(url("/http"), 1000)) << "a redirect to http:// must not be followed";
    EXPECT_FALSE(host::baixarHttps("http://127.0.0.1:" + porta_ + "/ok", 1000));
}

TEST_F(BaixarWin, GzipDesfeitoAntesDoLimite) {
    auto cab = host::baixarHttps(url("/cabecalhos"), 10000);
    ASSERT_TRUE(cab) << erro(cab);
    // Wine's WinHTTP cannot decompress and offers nothing: the body then comes plain, and the
    // checks below hold either way.
    const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    if (!wine) {
        EXPECT_NE(texto(*cab).find("gzip"), std::string::npos) << texto(*cab);
    }
    auto r = host::baixarHttps(url("/gzip/200000"), 200000);
    ASSERT_TRUE(r) << erro(r);
    EXPECT_EQ(*r, padrao(200000));
    EXPECT_EQ(erro(host::baixarHttps(url("/gzip/200000"), 199999)), "arquivo grande demais");
}

TEST_F(BaixarWin, LimiteExatoEUmByteAlem) {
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
        auto r = host::baixarHttps(url("/tamanho/" + std::to_string(c.tamanho)), c.limite);
        if (c.aceito) {
            ASSERT_TRUE(r) << erro(r);
            EXPECT_EQ(*r, padrao(c.tamanho));
        } else {
            EXPECT_EQ(erro(r), "arquivo grande demais");
        }
    }
}

TEST_F(BaixarWin, SoRaizesConfiaveis) {
    // The listener whose certificate comes from a CA that is not trusted.
    auto r = host::baixarHttps("https://localhost:" + estranha_ + "/ok", 1000);
    EXPECT_FALSE(r);
    EXPECT_EQ(erro(r).find("o site respondeu"), std::string::npos) << erro(r);
}

TEST_F(BaixarWin, ProxySoQuandoOAmbienteNomeia) {
    // A proxy that does not answer: the fetch goes through it only while the variable names it,
    // and not for a host that NO_PROXY exempts.
    struct Ambiente {
        ~Ambiente() {
            SetEnvironmentVariableW(L"HTTPS_PROXY", nullptr);
            SetEnvironmentVariableW(L"NO_PROXY", nullptr);
        }
    } ambiente;
    SetEnvironmentVariableW(L"HTTPS_PROXY", L"http://127.0.0.1:1");
    EXPECT_FALSE(host::baixarHttps(url("/ok"), 1000));
    SetEnvironmentVariableW(L"NO_PROXY", L"localhost");
    auto isento = host::baixarHttps(url("/ok"), 1000);
    EXPECT_TRUE(isento) << erro(isento);
    SetEnvironmentVariableW(L"HTTPS_PROXY", L"socks5://127.0.0.1:1");
    EXPECT_EQ(erro(host::baixarHttps(url("/ok"), 1000)), "proxy não suportado: socks5://127.0.0.1:1");
    SetEnvironmentVariableW(L"HTTPS_PROXY", nullptr);
    SetEnvironmentVariableW(L"NO_PROXY", nullptr);
    auto direto = host::baixarHttps(url("/ok"), 1000);
    EXPECT_TRUE(direto) << erro(direto);
}

TEST_F(BaixarWin, TempoLimiteCobreTudo) {
    host::rede_teste::tempoLimite(1500ms);
    for (const char* caminho : {"/mudo", "/parado", "/gotejando"}) {
        SCOPED_TRACE(caminho);
        const auto inicio = std::chrono::steady_clock::now();
        auto r = host::baixarHttps(url(caminho), 100000000);
        const auto passou = std::chrono::steady_clock::now() - inicio;
        EXPECT_FALSE(r);
        EXPECT_NE(erro(r).find("tempo esgotado"), std::string::npos) << erro(r);
        EXPECT_GE(passou, 1400ms);
        EXPECT_LT(passou, 60s);
    }
}

}  // namespace
