// Registration under Wine, in this process: the registry values as the browsers read them, the
// failure texts, paths made absolute by Windows, and the manifest file without line-end
// translation. The commands of the real executable are driven by tests/windows/instalar_run.sh.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/caminhos.hpp"
#include "common/utf.hpp"
#include "host/registrar.hpp"
#include "host/registro.hpp"
#include "host/registro.hpp"
#include "host/manifesto.hpp"
#include "platform/windows/registro_windows.hpp"

namespace {

std::wstring largo(const std::string& s) {
    const std::u16string u = qa::utf::toUtf16(s);
    return std::wstring(u.begin(), u.end());
}

std::string utf8(const std::wstring& w) {
    return qa::utf::fromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}

const std::string kTeste = "Software\\QuillarTeste";

// The default value of a key under HKEY_CURRENT_USER: its type and its bytes.
struct Valor {
    LSTATUS status = ERROR_SUCCESS;
    DWORD tipo = 0;
    std::string bytes;
};

Valor lerPadrao(const std::string& chave) {
    Valor v;
    HKEY h = nullptr;
    v.status = RegOpenKeyExW(HKEY_CURRENT_USER, largo(chave).c_str(), 0, KEY_READ, &h);
    if (v.status != ERROR_SUCCESS) return v;
    DWORD n = 0;
    v.status = RegQueryValueExW(h, nullptr, nullptr, &v.tipo, nullptr, &n);
    if (v.status == ERROR_SUCCESS) {
        v.bytes.resize(n);
        v.status =
            RegQueryValueExW(h, nullptr, nullptr, &v.tipo, reinterpret_cast<BYTE*>(v.bytes.data()), &n);
        v.bytes.resize(n);
    }
    RegCloseKey(h);
    return v;
}

bool existe(const std::string& chave) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, largo(chave).c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return false;
    RegCloseKey(h);
    return true;
}

// UTF-16LE bytes of the text followed by one NUL code unit.
std::string comNul(const std::string& s) {
    const std::u16string u = qa::utf::toUtf16(s);
    std::string b(reinterpret_cast<const char*>(u.data()), u.size() * 2);
    b.append(2, '\0');
    return b;
}

std::string mensagem(DWORD codigo) {
    wchar_t* t = nullptr;
    FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        codigo, 0, reinterpret_cast<wchar_t*>(&t), 0, nullptr);
    std::wstring w = t ? t : L"";
    if (t) LocalFree(t);
    while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ')) w.pop_back();
    return utf8(w);
}

TEST(RegistroWine, ValorPadraoREG_SZComNulContado) {
    RegDeleteTreeW(HKEY_CURRENT_USER, largo(kTeste).c_str());
    const std::string chave = kTeste + "\\A\\B\\br.com.quillarpdf.assinador";
    for (const std::string valor : {"Z:\\tmp\\pasta com espaço\\ção\\m.json", "C:\\m.json"}) {
        ASSERT_EQ(host::gravarChave(chave, valor), nullptr);
        const Valor v = lerPadrao(chave);
        ASSERT_EQ(v.status, ERROR_SUCCESS);
        EXPECT_EQ(v.tipo, static_cast<DWORD>(REG_SZ));
        // Overwritten in full each time; the byte count includes the terminating NUL.
        EXPECT_EQ(v.bytes, comNul(valor));
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, largo(kTeste).c_str());
}

TEST(RegistroWine, ErroTemOCodigoEATextoDoSistema) {
    // A volatile key cannot have a lasting child.
    RegDeleteTreeW(HKEY_CURRENT_USER, largo(kTeste).c_str());
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, largo(kTeste).c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_WRITE, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(h);
    const auto e = host::gravarChave(kTeste + "\\filho", "x");
    RegDeleteTreeW(HKEY_CURRENT_USER, largo(kTeste).c_str());
    ASSERT_NE(e, nullptr);
    const auto* s = dynamic_cast<const host::ErroSistema*>(e.get());
    ASSERT_NE(s, nullptr) << qa::errorText(e);
    EXPECT_EQ(s->codigo, static_cast<uint32_t>(ERROR_CHILD_MUST_BE_VOLATILE));
    EXPECT_EQ(qa::errorText(e), mensagem(ERROR_CHILD_MUST_BE_VOLATILE));
    EXPECT_FALSE(qa::errorText(e).empty());
}

// instalar and desinstalar in this process: the manifest goes beside the test executable and is
// removed again.
TEST(RegistroWine, InstalarEDesinstalarNoRegistro) {
    const std::string chrome = host::chaveDoNavegador(host::Navegador::chrome);
    const std::string edge = host::chaveDoNavegador(host::Navegador::edge);
    const std::string firefox = host::chaveDoNavegador(host::Navegador::firefox);
    const auto exe = host::caminhoDoExecutavel();
    ASSERT_TRUE(exe.has_value());
    const std::string manifesto = host::juntarCaminho(host::pastaDe(*exe), host::kArquivoManifesto);
    const std::string manifestoFirefox =
        host::juntarCaminho(host::pastaDe(*exe), host::kArquivoManifestoFirefox);

    // When the Chrome key cannot be written, the error says so, the Edge and Firefox keys are not
    // attempted, and the manifests are already in place.
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Google\\Chrome\\NativeMessagingHosts");
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Edge\\NativeMessagingHosts");
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Mozilla\\NativeMessagingHosts");
    HKEY h = nullptr;
    // The parent must exist as an ordinary key first: RegCreateKeyExW would otherwise create the
    // whole missing path volatile, and no ordinary key could be made under it afterwards.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Google\\Chrome", 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(h);
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Google\\Chrome\\NativeMessagingHosts", 0,
                              nullptr, REG_OPTION_VOLATILE, KEY_WRITE, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(h);
    const auto e = host::instalar({"--silencioso"});
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Google\\Chrome\\NativeMessagingHosts");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(qa::errorText(e), "registro do Windows: " + mensagem(ERROR_CHILD_MUST_BE_VOLATILE));
    EXPECT_FALSE(existe(edge));
    EXPECT_FALSE(existe(firefox));
    for (const auto& m : {manifesto, manifestoFirefox})
        EXPECT_NE(GetFileAttributesW(largo(m).c_str()), INVALID_FILE_ATTRIBUTES) << m;

    // Now Chrome's and Edge's keys point to their manifest, Firefox's to its own; desinstalar
    // removes the keys and the files, not the parents.
    ASSERT_EQ(host::instalar({}), nullptr);
    for (const auto& chave : {chrome, edge}) EXPECT_EQ(lerPadrao(chave).bytes, comNul(manifesto)) << chave;
    const Valor v = lerPadrao(firefox);
    EXPECT_EQ(v.tipo, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(v.bytes, comNul(manifestoFirefox));
    EXPECT_EQ(host::desinstalar(), nullptr);
    for (const auto& chave : {chrome, edge, firefox}) EXPECT_FALSE(existe(chave)) << chave;
    EXPECT_TRUE(existe("Software\\Google\\Chrome\\NativeMessagingHosts"));
    EXPECT_TRUE(existe("Software\\Microsoft\\Edge\\NativeMessagingHosts"));
    EXPECT_TRUE(existe("Software\\Mozilla\\NativeMessagingHosts"));
    for (const auto& m : {manifesto, manifestoFirefox})
        EXPECT_EQ(GetFileAttributesW(largo(m).c_str()), INVALID_FILE_ATTRIBUTES) << m;
    // Nothing there any more: still no error.
    EXPECT_EQ(host::desinstalar(), nullptr);
}

// A key that cannot be deleted (it has a key below it): the other keys and both manifests still go,
// and the error names the key that stayed.
TEST(RegistroWine, DesinstalarRelataAChaveQueFicou) {
    const std::string chrome = host::chaveDoNavegador(host::Navegador::chrome);
    const auto exe = host::caminhoDoExecutavel();
    ASSERT_TRUE(exe.has_value());
    const std::string pasta = host::pastaDe(*exe);
    ASSERT_EQ(host::instalar({"--silencioso"}), nullptr);
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, largo(chrome + "\\filho").c_str(), 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(h);
    const auto e = host::desinstalar();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(qa::errorText(e), "registro do Windows: apagar a chave HKEY_CURRENT_USER\\" + chrome + ": " +
                                    mensagem(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(existe(chrome));
    EXPECT_FALSE(existe(host::chaveDoNavegador(host::Navegador::edge)));
    EXPECT_FALSE(existe(host::chaveDoNavegador(host::Navegador::firefox)));
    for (const auto m : {host::kArquivoManifesto, host::kArquivoManifestoFirefox})
        EXPECT_EQ(GetFileAttributesW(largo(host::juntarCaminho(pasta, m)).c_str()), INVALID_FILE_ATTRIBUTES)
            << m;
    RegDeleteTreeW(HKEY_CURRENT_USER, largo(chrome).c_str());
    EXPECT_EQ(host::desinstalar(), nullptr);
}

TEST(CaminhosWine, AbsolutoELimpo) {
    wchar_t atual[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, atual), 0u);
    const std::string pasta = utf8(atual);
    const auto r = host::caminhoAbsoluto("a\\..\\b\\.\\x.exe");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(host::limparCaminho(*r), host::juntarCaminho(pasta, "b\\x.exe"));
    const auto d = host::caminhoAbsoluto("C:\\x\\\\y\\.\\z\\..\\q.exe");
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(host::limparCaminho(*d), "C:\\x\\y\\q.exe");
    const auto exe = host::caminhoDoExecutavel();
    ASSERT_TRUE(exe.has_value());
    EXPECT_TRUE(exe->ends_with("\\qa_windows_tests.exe")) << *exe;
}

TEST(ManifestoWine, ArquivoSemTraducaoDeFimDeLinha) {
    wchar_t tmp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, tmp), 0u);
    const std::string m = host::juntarCaminho(host::limparCaminho(utf8(tmp)), "qa-manifesto-teste.json");
    const std::string exe = "C:\\Program Files\\Quillar\\quillar-assinador.exe";
    ASSERT_EQ(host::escreverManifesto(m, exe, host::idsDaExtensao({})), nullptr);
    std::ifstream f(std::filesystem::path(largo(m)), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    f.close();
    DeleteFileW(largo(m).c_str());
    EXPECT_EQ(s.str(), host::textoManifesto(exe, host::idsDaExtensao({})));
    EXPECT_EQ(s.str().find('\r'), std::string::npos);

    const std::string semPasta = host::juntarCaminho(host::limparCaminho(utf8(tmp)), "nao-existe\\m.json");
    const auto e = host::escreverManifesto(semPasta, exe, {});
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(qa::errorText(e), "abrir " + semPasta + ": " + mensagem(ERROR_PATH_NOT_FOUND));
}

}  // namespace
