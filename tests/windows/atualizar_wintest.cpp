// The update on Windows (under Wine): the private folder and file, and the detached start of a test
// installer by a real host process that then exits. The WinHTTP fetch: baixar_winrede.cpp.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <wincrypt.h>
// wintrust.h needs the types of wincrypt.h.
#include <softpub.h>
#include <wintrust.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/utf.hpp"
#include "host/atualizar.hpp"
#include "host/https.hpp"
#include "host/iniciar_instalador.hpp"
#include "host/registro_versao.hpp"
#include "support/fluxos.hpp"

namespace {

using namespace std::chrono_literals;

std::wstring largo(std::string_view s) {
    const std::u16string u = qa::utf::toUtf16(s);
    return std::wstring(u.begin(), u.end());
}

std::string estreito(std::wstring_view s) {
    return qa::utf::fromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size()));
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

// ------------------------------------------------------------------ the installer's code signature

// The installer signed at build time with a throwaway code-signing certificate, written to a
// private folder as the update writes it.
struct InstaladorEscrito {
    std::string caminho;
    qa::Bytes bytes;
};
InstaladorEscrito escrever(const qa::Bytes& conteudo, const char* nome) {
    auto pasta = host::criarPastaPrivada("quillar-assinador-");
    if (!pasta) return {};
    auto caminho = host::gravarArquivoNovo(*pasta, nome, conteudo);
    return caminho ? InstaladorEscrito{*caminho, conteudo} : InstaladorEscrito{};
}

// What Wine's wintrust checks for real: a good signature, a missing one, one byte changed; and the
// pinned publisher, which the host checks itself on the signer's certificate.
TEST(AtualizarWin, AssinaturaDoInstaladorEEditorFixado) {
    const qa::Bytes assinado = lerBytes(largo(QA_INSTALADOR_ASSINADO));
    const qa::Bytes semAssinatura = lerBytes(pastaDoTeste() + L"\\instalador_teste.exe");
    ASSERT_FALSE(assinado.empty());
    ASSERT_FALSE(semAssinatura.empty());
    qa::Bytes mudado = assinado;
    mudado[0x200] ^= 0x01;  // inside the code, outside the signature
    const std::string outroEditor(64, 'a');
    struct Caso {
        const char* nome;
        const qa::Bytes& conteudo;
        std::string pino;
        std::string erro;  // the error text's end; empty: may start
    };
    const Caso casos[] = {
        {"signed, no pin", assinado, "", ""},
        {"signed by the pinned publisher", assinado, QA_EDITOR_TESTE, ""},
        {"signed by another publisher than the pinned one", assinado, outroEditor,
         ": assinado por outro editor"},
        {"unsigned", semAssinatura, "", "0x800B0100"},
        {"one byte changed after signing", mudado, "", "0x80096010"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        host::rede_teste::editorFixado(c.pino);
        const InstaladorEscrito f = escrever(c.conteudo, "Quillar-Assinador-Instalador.exe");
        ASSERT_FALSE(f.caminho.empty());
        const qa::Error e = host::conferirEditorDoInstalador(f.caminho, f.bytes);
        if (c.erro.empty()) {
            EXPECT_EQ(e, nullptr) << qa::errorText(e);
        } else {
            ASSERT_NE(e, nullptr);
            EXPECT_NE(qa::errorText(e).find(c.erro), std::string::npos) << qa::errorText(e);
        }
        // Bytes other than the ones checked are refused before any verification.
        const qa::Error outro = host::conferirEditorDoInstalador(f.caminho, std::vector<uint8_t>{'x'});
        ASSERT_NE(outro, nullptr);
        EXPECT_EQ(qa::errorText(outro), "open " + f.caminho + ": o arquivo mudou depois de conferido");
    }
    host::rede_teste::editorFixado("");
}

// Through the seam, what Wine never answers: a chain that ends in an untrusted root, a revoked
// signer. The call itself asks for no UI and no revocation fetch and names the held file.
WINTRUST_DATA gVisto{};
LONG gRespostaConfianca = 0;
long verificadorFalso(void*, void*, void* dados) {
    auto* d = static_cast<WINTRUST_DATA*>(dados);
    if (d->dwStateAction == WTD_STATEACTION_VERIFY) {
        gVisto = *d;
        return gRespostaConfianca;
    }
    return 0;
}

TEST(AtualizarWin, ConfiancaRecusadaPeloSistema) {
    const qa::Bytes assinado = lerBytes(largo(QA_INSTALADOR_ASSINADO));
    const InstaladorEscrito f = escrever(assinado, "Quillar-Assinador-Instalador.exe");
    ASSERT_FALSE(f.caminho.empty());
    host::rede_teste::verificadorConfianca(verificadorFalso);
    for (const LONG status :
         {LONG(CERT_E_UNTRUSTEDROOT), LONG(CERT_E_REVOKED), LONG(TRUST_E_EXPLICIT_DISTRUST)}) {
        gRespostaConfianca = status;
        const qa::Error e = host::conferirEditorDoInstalador(f.caminho, f.bytes);
        ASSERT_NE(e, nullptr) << std::hex << status;
        EXPECT_TRUE(qa::errorText(e).starts_with("WinVerifyTrust " + f.caminho + ": ")) << qa::errorText(e);
    }
    host::rede_teste::verificadorConfianca(nullptr);
    EXPECT_EQ(gVisto.dwUIChoice, DWORD(WTD_UI_NONE));
    EXPECT_EQ(gVisto.fdwRevocationChecks, DWORD(WTD_REVOKE_NONE));
    EXPECT_EQ(gVisto.dwUnionChoice, DWORD(WTD_CHOICE_FILE));
    ASSERT_NE(gVisto.pFile, nullptr);
    EXPECT_NE(gVisto.pFile->hFile, nullptr) << "the held file is verified, not the name";
}

// The installer's version record as the update reads it, from a real program: the host's own.
TEST(AtualizarWin, RegistroDeVersaoDeUmProgramaReal) {
    const auto v = host::lerRegistroVersao(lerBytes(largo(QA_HOST_EXE)));
    ASSERT_TRUE(v) << qa::errorText(v.error());
    EXPECT_EQ(*v, (std::array<uint16_t, 4>{1, 3, 1, 0}));
    const auto t = host::lerRegistroVersao(lerBytes(pastaDoTeste() + L"\\instalador_teste.exe"));
    ASSERT_TRUE(t) << qa::errorText(t.error());
    EXPECT_EQ(*t, (std::array<uint16_t, 4>{9, 9, 9, 0}));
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

}  // namespace
