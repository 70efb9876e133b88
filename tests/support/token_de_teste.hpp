// The one NSS database of the test process, shared by every test of the Linux certificate source:
// NSS is process-wide, and the first listing fixes the database for the life of the process. Our
// own PKCS#11 module (tests/linux/p11_falso.cpp) is registered in it with modutil, in front of
// SoftHSM2 tokens that hold keys and their certificates; the module's script makes a token fail
// as real ones do. Made on first use, removed when the process ends.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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

inline void escrever(const fs::path& p, const std::string& texto) {
    std::ofstream f(p, std::ios::binary);
    f << texto;
}

struct Ambiente {
    fs::path pasta;
    certificados::Emitido titular;    // on kToken
    certificados::Emitido doTeclado;  // on kTeclado
};

inline std::string aspas(const std::string& s) { return "'" + s + "'"; }

inline void executar(const std::string& linha) {
    if (std::system((linha + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + linha);
}

// The module's script: the token's state and any further "key=value" lines.
inline void roteiro(const std::string& estado, const std::string& extra = "");

inline const Ambiente& ambiente() {
    static const Ambiente a = [] {
        Ambiente r;
        r.pasta = fs::temp_directory_path() / ("qa-token-de-teste-" + std::to_string(::getpid()));
        const fs::path& p = r.pasta;
        fs::create_directories(p / "tokens");
        fs::create_directories(p / "db");
        escrever(p / "softhsm2.conf", "directories.tokendir = " + (p / "tokens").string() +
                                          "\nobjectstore.backend = file\nlog.level = ERROR\n");
        ::setenv("SOFTHSM2_CONF", (p / "softhsm2.conf").c_str(), 1);
        ::setenv("QA_P11_ROTEIRO", (p / "roteiro").c_str(), 1);
        escrever(p / "roteiro", "estado=normal\n");

        const auto icp = certificados::hierarquia(true, "Token");
        r.titular = certificados::titular(icp, "TITULAR NO TOKEN:12345678909", 7);
        r.doTeclado = certificados::titular(icp, "TITULAR COM TECLADO:12345678909", 8);
        const std::string softhsm = "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so";
        const struct {
            const char* token;
            const certificados::Emitido& cert;
            const char* nome;
            const char* id;
        } tokens[] = {{kToken, r.titular, "titular", "07"}, {kTeclado, r.doTeclado, "teclado", "08"}};
        for (const auto& t : tokens) {
            const fs::path chave = p / (std::string(t.nome) + ".pem"),
                           chave8 = p / (std::string(t.nome) + "8.pem"),
                           der = p / (std::string(t.nome) + ".der");
            escrever(chave, t.cert.chavePem);
            escrever(der, std::string(t.cert.der.begin(), t.cert.der.end()));
            executar("softhsm2-util --init-token --free --label " + aspas(t.token) + " --pin " + kPin +
                     " --so-pin 5678");
            executar("openssl pkcs8 -topk8 -nocrypt -in " + aspas(chave.string()) + " -out " +
                     aspas(chave8.string()));
            executar("softhsm2-util --import " + aspas(chave8.string()) + " --token " + aspas(t.token) +
                     " --label " + t.nome + " --id " + t.id + " --pin " + kPin);
            executar("pkcs11-tool --module " + softhsm + " --token-label " + aspas(t.token) +
                     " --login --pin " + kPin + " --write-object " + aspas(der.string()) +
                     " --type cert --id " + t.id + " --label " + t.nome);
        }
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

// Options over the test database, without p11-kit's modules, with a short time limit and the
// given PIN dialog.
inline certstore::nss::Options opcoes(
    std::function<std::optional<certstore::nss::Pin>(const std::string&)> pedirPin) {
    certstore::nss::Options o;
    o.database = "sql:" + (ambiente().pasta / "db").string();
    o.p11kitModules = false;
    o.tokenTimeout = std::chrono::seconds(2);
    o.askPin = std::move(pedirPin);
    return o;
}

}  // namespace tokenteste
