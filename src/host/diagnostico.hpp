// The "diagnostico" command: a report in Portuguese of what the host sees (its registrations with
// the browsers, the certificate sources, its certificates and why one is not listed), made to be
// pasted into a support ticket. It holds no PIN, no key material and no digest; it logs in to no
// token and changes nothing. Names are printed with their CPF and CNPJ masked, and certificates
// without a private key (often other people's) are left out unless "--completo" is given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "certstore/certstore.hpp"
#include "common/erro.hpp"
#include "host/loja.hpp"

namespace host {

// "diagnostico" with the words after it; returns the exit status.
int comandoDiagnostico(const std::vector<std::string>& args);

// One place where a browser may find the host.
struct LocalDeRegistro {
    std::string navegador;  // "Chrome", "Chromium", "Edge", "Firefox"
    bool sistema = false;   // for every user of the computer rather than the current one
    bool firefox = false;   // the manifest names add-ons ("allowed_extensions")
    std::string onde;       // the registry key or the manifest file looked at
    // The manifest this place names; nullopt when the host is not registered there.
    std::optional<std::string> manifesto;
    // Why the place could not be read, when it could not; empty otherwise.
    std::string erro;
};

// The certificate sources as the platform describes them, read after the listing opened them.
struct FontesDeCertificados {
    std::vector<std::string> linhas;                                  // the section's lines, in Portuguese
    qa::Result<certstore::Inventory> todos = certstore::Inventory{};  // every certificate seen
};

// What the report is made of, gathered from the system; tests make their own.
struct DadosDoDiagnostico {
    std::string executavel;
    std::string sistema;  // "Linux" or "Windows"
    int64_t agora = 0;
    std::vector<LocalDeRegistro> registros;
    // The installation's kind and the administrators' settings (linhasDasPoliticas, which quotes
    // every value display-safe).
    std::vector<std::string> politicas;
    qa::Result<std::vector<Certificado>> listagem = std::vector<Certificado>{};
    FontesDeCertificados fontes;
    // "--completo": the certificates without a private key are described too.
    bool completo = false;
};

// The name with every CPF- or CNPJ-shaped run masked: a run of digits (the punctuation ".", "-",
// "/" allowed between them) holding 11 digits or more, and a run of 14 digits and upper-case letters
// (the same punctuation allowed) whose last two are digits. The run's first three and last two
// characters stay, and every digit or letter between them becomes "*" ("123.***.***-09").
std::string mascararDocumentos(std::string_view nome);

// Gathers the report's data: the platform's registrations, the source's listing, its description.
DadosDoDiagnostico coletarDiagnostico(Loja& loja);

// The report's text: lines ending in a line feed, in UTF-8.
std::string textoDiagnostico(const DadosDoDiagnostico& dados);

// ---- What the platform provides (src/platform/*/diagnostico_*.cpp)

// "Linux" or "Windows".
std::string nomeDoSistema();
// Every place where each browser may find the host, per user and for the whole computer.
std::vector<LocalDeRegistro> locaisDeRegistro();
// The whole file.
qa::Result<std::string> lerArquivo(const std::string& caminho);
// Whether the two paths name the same existing file; nullopt when `caminho` does not exist.
std::optional<bool> mesmoArquivo(const std::string& caminho, const std::string& executavel);
// Hands the report to the person: Linux, standard output; Windows, a new file in a new private
// folder (open to the current user only, made afresh in the user's temporary folder, never over
// anything already there) opened for reading (unless `abrir` is false), and the console, when
// there is one. Returns the exit status.
int entregarDiagnostico(const std::string& texto, bool abrir);

// ---- The source's own part (src/host/diagnostico_linux.cpp, diagnostico_windows.cpp)

// The certificate sources the listing opened: Windows, the store and the key providers seen;
// Linux, the database, each module and each token.
FontesDeCertificados descreverFontes(const qa::Result<std::vector<Certificado>>& listagem);

}  // namespace host
