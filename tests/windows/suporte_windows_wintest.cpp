// The Windows support layer (src/win) and how DLLs load in the host: the process-wide setting of
// the executable's start keeps a DLL planted in the current folder out while a vendor's provider
// still finds its own DLLs; the host's own loads take the system folder only; and the executable
// imports nothing but kernel32 and the C runtime.
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "win/handles.hpp"
#include "win/system_dll.hpp"
#include "win/system_message.hpp"
#include "win/text.hpp"

namespace {

std::wstring caminhoWindows(std::string caminho) {
    std::replace(caminho.begin(), caminho.end(), '/', '\\');
    return qa::win::wide(caminho);
}

const std::wstring kPastaProvedor = caminhoWindows(QA_PASTA_PROVEDOR);
const std::wstring kProvedor = kPastaProvedor + L"\\qa_provedor_falso.dll";

using FnInt = int (*)();

std::wstring variavel(const wchar_t* nome) {
    std::wstring v(32768, L'\0');
    v.resize(GetEnvironmentVariableW(nome, v.data(), static_cast<DWORD>(v.size())));
    return v;
}

// Puts the provider's folder on PATH for the life of the object.
class PathComProvedor {
public:
    PathComProvedor() : antes_(variavel(L"PATH")) {
        SetEnvironmentVariableW(L"PATH", (antes_ + L";" + kPastaProvedor).c_str());
    }
    ~PathComProvedor() { SetEnvironmentVariableW(L"PATH", antes_.c_str()); }

private:
    std::wstring antes_;
};

// A fresh folder under the temporary folder, removed with what it holds.
class PastaTemporaria {
public:
    PastaTemporaria() {
        wchar_t base[MAX_PATH + 1];
        GetTempPathW(MAX_PATH + 1, base);
        caminho_ = std::wstring(base) + L"qa-carga-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(caminho_.c_str(), nullptr);
    }
    ~PastaTemporaria() {
        for (const auto& f : arquivos_) DeleteFileW(f.c_str());
        RemoveDirectoryW(caminho_.c_str());
    }
    std::wstring copiar(const std::wstring& origem, const wchar_t* nome) {
        const std::wstring destino = caminho_ + L"\\" + nome;
        if (CopyFileW(origem.c_str(), destino.c_str(), FALSE)) arquivos_.push_back(destino);
        return destino;
    }
    const std::wstring& caminho() const { return caminho_; }

private:
    std::wstring caminho_;
    std::vector<std::wstring> arquivos_;
};

TEST(CargaDeDll, ProvedorAchaAsDllsQueInstalouConsigo) {
    ASSERT_TRUE(qa::win::removeCurrentFolderFromDllSearch());
    struct Caso {
        const char* nome;
        DWORD flags;
        bool comPath;
    };
    // Providers are loaded by full path; their own DLLs are found beside them (a search from the
    // DLL's folder) or through PATH, where their installers put them. A process-wide restriction
    // to the system folder fails the second.
    const Caso casos[] = {
        {"beside it", LOAD_WITH_ALTERED_SEARCH_PATH, false},
        {"through PATH", 0, true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        std::optional<PathComProvedor> path;
        if (c.comPath) path.emplace();
        const HMODULE m = LoadLibraryExW(kProvedor.c_str(), nullptr, c.flags);
        ASSERT_NE(m, nullptr) << GetLastError();
        const auto f = reinterpret_cast<FnInt>(reinterpret_cast<void (*)()>(GetProcAddress(m, "QaProvedor")));
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f(), 43);
        FreeLibrary(m);
        EXPECT_EQ(GetModuleHandleW(L"qa_provedor_falso.dll"), nullptr)
            << "still loaded: the next case proves nothing";
    }
}

TEST(CargaDeDll, DllPlantadaNaPastaAtualNaoCarrega) {
    PastaTemporaria pasta;
    const std::wstring plantada =
        pasta.copiar(kPastaProvedor + L"\\qa_provedor_dependencia.dll", L"qa_plantada.dll");
    ASSERT_NE(GetFileAttributesW(plantada.c_str()), INVALID_FILE_ATTRIBUTES);
    wchar_t antes[MAX_PATH + 1];
    ASSERT_NE(GetCurrentDirectoryW(MAX_PATH + 1, antes), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(pasta.caminho().c_str()));

    // Control: the default search does take a DLL from the current folder.
    ASSERT_TRUE(SetDllDirectoryW(nullptr));
    const HMODULE controle = LoadLibraryW(L"qa_plantada.dll");
    EXPECT_NE(controle, nullptr) << "the scenario cannot catch a regression";
    if (controle) FreeLibrary(controle);

    ASSERT_TRUE(qa::win::removeCurrentFolderFromDllSearch());
    const HMODULE m = LoadLibraryW(L"qa_plantada.dll");
    EXPECT_EQ(m, nullptr);
    if (m) FreeLibrary(m);
    // Nor do the host's own loads, which name the system folder.
    EXPECT_EQ(qa::win::systemDll(L"qa_plantada.dll"), nullptr);
    SetCurrentDirectoryW(antes);
}

TEST(CargaDeDll, FuncoesDoSistemaSoDaPastaDoSistema) {
    // A DLL found through PATH is not a system DLL.
    {
        PathComProvedor path;
        EXPECT_EQ(qa::win::systemDll(L"qa_provedor_falso.dll"), nullptr);
        EXPECT_EQ(qa::win::systemFunction<FnInt>(L"qa_provedor_falso.dll", "QaProvedor"), nullptr);
    }
    EXPECT_NE(qa::win::systemFunction<decltype(&::CertOpenStore)>(L"crypt32.dll", "CertOpenStore"), nullptr);

    // What cannot be bound fails like the call would, with ERROR_PROC_NOT_FOUND: FALSE, a null
    // handle, a negative status (which every LONG status kind reads as an error), or nothing.
    const auto semBool =
        qa::win::systemFunctionOrFailing<decltype(&::CertCloseStore)>(L"version.dll", "CertCloseStore");
    SetLastError(0);
    EXPECT_EQ(semBool(nullptr, 0), FALSE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));

    const auto semHandle =
        qa::win::systemFunctionOrFailing<decltype(&::WinHttpOpen)>(L"qa_nenhuma.dll", "WinHttpOpen");
    SetLastError(0);
    EXPECT_EQ(semHandle(nullptr, 0, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));

    const auto semStatus =
        qa::win::systemFunctionOrFailing<decltype(&::BCryptGenRandom)>(L"version.dll", "BCryptGenRandom");
    uint64_t x = 0;
    EXPECT_LT(semStatus(nullptr, reinterpret_cast<PUCHAR>(&x), sizeof x, 0), 0);
    const auto semRegistro =
        qa::win::systemFunctionOrFailing<decltype(&::RegCloseKey)>(L"version.dll", "RegCloseKey");
    EXPECT_NE(semRegistro(nullptr), ERROR_SUCCESS);

    const auto semNada = qa::win::systemFunctionOrFailing<decltype(&::CertFreeCertificateChain)>(
        L"version.dll", "CertFreeCertificateChain");
    SetLastError(0);
    semNada(nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
}

// The names of the DLLs that a PE image imports, read from the file.
std::vector<std::string> importacoes(const std::wstring& exe) {
    std::ifstream f(exe.c_str(), std::ios::binary);
    const std::vector<char> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto ler32 = [&b](size_t o) {
        uint32_t v = 0;
        if (o + 4 <= b.size()) std::memcpy(&v, b.data() + o, 4);
        return v;
    };
    const auto ler16 = [&b](size_t o) {
        uint16_t v = 0;
        if (o + 2 <= b.size()) std::memcpy(&v, b.data() + o, 2);
        return v;
    };
    std::vector<std::string> nomes;
    if (b.size() < 0x40) return nomes;
    const size_t pe = ler32(0x3C);
    if (ler32(pe) != 0x00004550) return nomes;  // "PE\0\0"
    const size_t cabecalho = pe + 24;
    if (ler16(cabecalho) != 0x20B) return nomes;             // PE32+
    const uint32_t rvaImportacoes = ler32(cabecalho + 120);  // data directory 1
    const size_t secoes = cabecalho + ler16(pe + 20);
    const uint16_t nSecoes = ler16(pe + 6);
    const auto deslocamento = [&](uint32_t rva) -> size_t {
        for (uint16_t i = 0; i < nSecoes; ++i) {
            const size_t s = secoes + i * 40u;
            const uint32_t va = ler32(s + 12), tam = std::max(ler32(s + 8), ler32(s + 16)),
                           bruto = ler32(s + 20);
            if (rva >= va && rva < va + tam) return rva - va + bruto;
        }
        return 0;
    };
    for (size_t d = deslocamento(rvaImportacoes); d != 0 && d + 20 <= b.size(); d += 20) {
        const uint32_t rvaNome = ler32(d + 12);
        if (rvaNome == 0) break;
        const size_t n = deslocamento(rvaNome);
        if (n == 0 || n >= b.size()) break;
        std::string nome(b.data() + n, strnlen(b.data() + n, b.size() - n));
        for (char& ch : nome) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        nomes.push_back(nome);
    }
    return nomes;
}

TEST(CargaDeDll, ExecutavelImportaSoKernel32EORuntime) {
    const std::vector<std::string> nomes = importacoes(caminhoWindows(QA_HOST_EXE));
    std::string todos;
    for (const auto& n : nomes) todos += n + " ";
    SCOPED_TRACE(todos);
    // kernel32 is always there: an empty list would mean the reading failed, not that all is well.
    EXPECT_NE(std::find(nomes.begin(), nomes.end(), "kernel32.dll"), nomes.end());
    for (const auto& n : nomes) {
        const bool runtime = n == "msvcrt.dll" || n == "ucrtbase.dll" || n.starts_with("api-ms-win-crt-");
        EXPECT_TRUE(n == "kernel32.dll" || runtime) << n << " is bound at load time";
    }
}

TEST(SuporteWindows, MensagemDoSistema) {
    const std::string arquivo = qa::win::systemMessage(ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(arquivo.empty());
    EXPECT_NE(arquivo, "erro 2");
    EXPECT_NE(arquivo.back(), '\n');
    EXPECT_NE(arquivo.back(), '\r');
    // No text anywhere: the one fallback wording, with the code in decimal.
    EXPECT_EQ(qa::win::systemMessage(0x2000ABCD), "erro 536914893");
    EXPECT_EQ(qa::win::systemMessage(0x2000ABCD, qa::win::winhttp().module), "erro 536914893");
}

TEST(SuporteWindows, TextoUtf16) {
    const struct {
        std::string utf8;
        std::wstring utf16;
    } casos[] = {
        {"", L""},
        {"contrato de locação.pdf", L"contrato de loca\u00e7\u00e3o.pdf"},
        {"\xF0\x9F\x98\x80", L"\xD83D\xDE00"},  // outside the BMP: a surrogate pair
    };
    for (const auto& c : casos) {
        EXPECT_EQ(qa::win::wide(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(qa::win::narrow(c.utf16), c.utf8) << c.utf8;
    }
    // Invalid input on either side becomes U+FFFD.
    EXPECT_EQ(qa::win::wide("a\xFF"), L"a\xFFFD");
    EXPECT_EQ(qa::win::narrow(std::wstring(1, L'\xD800')), "\xEF\xBF\xBD");
}

TEST(SuporteWindows, HandleDoKernelFechaUmaVez) {
    // Both of the kernel's "no handle" values are empty; a real one is closed on reset.
    EXPECT_FALSE(qa::win::UniqueKernelHandle(INVALID_HANDLE_VALUE));
    EXPECT_FALSE(qa::win::UniqueKernelHandle(nullptr));
    qa::win::UniqueKernelHandle evento(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(evento);
    const HANDLE h = evento.get();
    DWORD flags = 0;
    EXPECT_TRUE(GetHandleInformation(h, &flags));
    evento.reset();
    EXPECT_FALSE(evento);
    EXPECT_FALSE(GetHandleInformation(h, &flags)) << "not closed";
}

}  // namespace
