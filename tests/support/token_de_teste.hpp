// The one NSS database of the test process, shared by every test of the Linux certificate source:
// NSS is process-wide, and the first listing fixes the database for the life of the process. Our
// own PKCS#11 module (tests/support/p11_falso.cpp) is registered in it with modutil, in front of
// SoftHSM2 tokens that hold keys and their certificates; the module's script makes a token fail
// as real ones do. A copy of SoftHSM2 also stands at a known module path under a test root, and a
// file that is no module stands at another. The copy is another maker's module in every way: it
// reads its configuration from another variable (QA_COPIA_CONF, the name changed in its bytes),
// so it keeps tokens of its own in a folder of its own and never reaches our module's tokens.
// Made on first use, removed when the process ends.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/certificados_fixtures.hpp"
#include "certstore/nss/nss_store.hpp"

namespace tokenteste {

namespace fs = std::filesystem;

inline constexpr const char* kPin = "1234";
inline constexpr const char* kToken = "Token Falso";
// A second token, with a PIN pad.
inline constexpr const char* kTeclado = "Token Teclado";
// Among the known-path copy's tokens; "Token Novo" is made and deleted there by tests.
inline constexpr const char* kConhecido = "Token Conhecido";
inline constexpr const char* kNovo = "Token Novo";
inline constexpr const char* kSoftHsm = "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so";

inline void escrever(const fs::path& p, const std::string& texto) {
    std::ofstream f(p, std::ios::binary);
    f << texto;
}

struct Ambiente {
    fs::path pasta;
    fs::path confCopia;               // the configuration of the known-path copy's tokens
    certificados::Emitido titular;    // on kToken
    certificados::Emitido doTeclado;  // on kTeclado
    certificados::Emitido conhecido;  // on kConhecido
    certificados::Emitido novo;       // for kNovo
    fs::path raiz;                    // the known module paths' root
};

inline std::string aspas(const std::string& s) { return "'" + s + "'"; }

inline void executar(const std::string& linha) {
    if (std::system((linha + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + linha);
}

// The module's script: the token's state and any further "key=value" lines.
inline void roteiro(const std::string& estado, const std::string& extra = "");

// Runs softhsm2-util or pkcs11-tool over the tokens of the given SoftHSM2 configuration.
inline std::string com(const fs::path& conf) { return "SOFTHSM2_CONF=" + aspas(conf.string()) + " "; }

// A SoftHSM2 token with the certificate and its key under `id`, among the tokens of `conf`.
inline void criarToken(const fs::path& p, const fs::path& conf, const std::string& token,
                       const certificados::Emitido& cert, const std::string& nome, const std::string& id) {
    const fs::path chave = p / (nome + ".pem"), chave8 = p / (nome + "8.pem"), der = p / (nome + ".der");
    escrever(chave, cert.chavePem);
    escrever(der, std::string(cert.der.begin(), cert.der.end()));
    executar(com(conf) + "softhsm2-util --init-token --free --label " + aspas(token) + " --pin " + kPin +
             " --so-pin 5678");
    executar("openssl pkcs8 -topk8 -nocrypt -in " + aspas(chave.string()) + " -out " +
             aspas(chave8.string()));
    executar(com(conf) + "softhsm2-util --import " + aspas(chave8.string()) + " --token " + aspas(token) +
             " --label " + nome + " --id " + id + " --pin " + kPin);
    executar(com(conf) + "pkcs11-tool --module " + std::string(kSoftHsm) + " --token-label " + aspas(token) +
             " --login --pin " + kPin + " --write-object " + aspas(der.string()) + " --type cert --id " + id +
             " --label " + nome);
}

inline const Ambiente& ambiente() {
    static const Ambiente a = [] {
        Ambiente r;
        r.pasta = fs::temp_directory_path() / ("qa-token-de-teste-" + std::to_string(::getpid()));
        const fs::path& p = r.pasta;
        fs::create_directories(p / "tokens");
        fs::create_directories(p / "tokens-copia");
        fs::create_directories(p / "db");
        escrever(p / "softhsm2.conf", "directories.tokendir = " + (p / "tokens").string() +
                                          "\nobjectstore.backend = file\nlog.level = ERROR\n");
        ::setenv("SOFTHSM2_CONF", (p / "softhsm2.conf").c_str(), 1);
        r.confCopia = p / "copia.conf";
        escrever(r.confCopia, "directories.tokendir = " + (p / "tokens-copia").string() +
                                  "\nobjectstore.backend = file\nlog.level = ERROR\n");
        ::setenv("QA_COPIA_CONF", r.confCopia.c_str(), 1);
        ::setenv("QA_P11_ROTEIRO", (p / "roteiro").c_str(), 1);
        ::setenv("QA_P11_REGISTRO", (p / "registro").c_str(), 1);
        escrever(p / "roteiro", "estado=normal\n");

        const auto icp = certificados::hierarquia(true, "Token");
        r.titular = certificados::titular(icp, "TITULAR NO TOKEN:12345678909", 7);
        r.doTeclado = certificados::titular(icp, "TITULAR COM TECLADO:12345678909", 8);
        r.conhecido = certificados::titular(icp, "TITULAR CONHECIDO:12345678909", 9);
        r.novo = certificados::titular(icp, "TITULAR NOVO:12345678909", 10);
        const struct {
            const fs::path& conf;
            const char* token;
            const certificados::Emitido& cert;
            const char* nome;
            const char* id;
        } tokens[] = {{p / "softhsm2.conf", kToken, r.titular, "titular", "07"},
                      {p / "softhsm2.conf", kTeclado, r.doTeclado, "teclado", "08"},
                      {r.confCopia, kConhecido, r.conhecido, "conhecido", "09"}};
        for (const auto& t : tokens) criarToken(p, t.conf, t.token, t.cert, t.nome, t.id);
        r.raiz = p / "raiz";
        fs::create_directories(r.raiz / "usr/lib");
        {
            std::ifstream f(kSoftHsm, std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            const std::string::size_type onde = bytes.find("SOFTHSM2_CONF");
            if (onde == std::string::npos) throw std::runtime_error("SOFTHSM2_CONF not found in SoftHSM2");
            bytes.replace(onde, 13, "QA_COPIA_CONF");
            escrever(r.raiz / "usr/lib/libaetpkss.so", bytes);
        }
        escrever(r.raiz / "usr/lib/libeToken.so", "não é um módulo");
        const std::string db = "sql:" + (p / "db").string();
        executar("certutil -N -d " + aspas(db) + " --empty-password");
        executar("modutil -force -dbdir " + aspas(db) + " -add 'Modulo de teste' -libfile " +
                 aspas(QA_P11_FALSO));
        return r;
    }();
    static const struct Apagar {
        fs::path pasta;
        ~Apagar() {
            std::error_code ec;
            fs::remove_all(pasta, ec);
        }
    } apagar{a.pasta};
    return a;
}

inline void roteiro(const std::string& estado, const std::string& extra) {
    escrever(ambiente().pasta / "roteiro",
             "estado=" + estado + "\npin=" + kPin + "\nteclado=" + kTeclado + "\n" + extra);
}

// What our module wrote down since the last call: "login", "logout", "contexto", one a line.
inline std::vector<std::string> registro() {
    const fs::path p = ambiente().pasta / "registro";
    std::vector<std::string> r;
    std::ifstream f(p);
    for (std::string l; std::getline(f, l);) r.push_back(l);
    f.close();
    std::error_code ec;
    fs::remove(p, ec);
    return r;
}

// Options over the test database, without p11-kit's modules or Firefox profiles, the known
// module paths under the test root, with short time limits and the given PIN dialog.
inline certstore::nss::Options opcoes(
    std::function<std::optional<certstore::nss::Pin>(const certstore::nss::PinRequest&)> pedirPin) {
    certstore::nss::Options o;
    o.database = "sql:" + (ambiente().pasta / "db").string();
    o.p11kitModules = false;
    o.firefoxProfiles = false;
    o.knownModulesRoot = ambiente().raiz.string();
    o.listingTimeout = std::chrono::seconds(3);
    o.tokenTimeout = std::chrono::seconds(2);
    o.askPin = std::move(pedirPin);
    return o;
}

}  // namespace tokenteste
