// The Linux product's certificate source over NSS, with 200 holders (each with a chain of three)
// imported into a throwaway NSS database as a user imports them into the browser:
// - "listar" from the request body to the written frame, the database already open;
// - the cold start of a "listar": the release host started afresh with HOME on that database, from
//   the spawn to the whole answer read (NSS loaded and opened by that request), and the CPU time of
//   that process against the minimal C program doing the same NSS work (nss_minimo.c) in the same
//   run: open the database read-only, list the user certificates, find each key, build each chain,
//   Base64 each certificate.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../tests/support/certificados_fixtures.hpp"
#include "../tests/support/fluxos.hpp"
#include "certstore/nss/nss_store.hpp"
#include "host/loja_certstore.hpp"
#include "host/protocolo.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string kListar = R"({"acao":"listar","origem":"chrome-extension://ejpmcakhbfoldgniepkjabhcmfdgloni"})";
// Started as Chrome starts the host for that extension, which may then speak in its own name.
const host::Chamador kExtensao{host::Partida::chromium, "ejpmcakhbfoldgniepkjabhcmfdgloni"};

bool executar(const std::string& linha) { return std::system((linha + " >/dev/null 2>&1").c_str()) == 0; }

// A HOME whose ~/.pki/nssdb holds 200 holders with their keys and the four authorities.
struct Casa {
    fs::path raiz;
    bool pronta = false;
    Casa() {
        char modelo[] = "/tmp/qa-bench-nss-XXXXXX";
        if (!::mkdtemp(modelo)) return;
        raiz = modelo;
        const fs::path db = raiz / ".pki" / "nssdb";
        fs::create_directories(db);
        const std::string sql = "sql:" + db.string();
        if (!executar("certutil -N -d " + sql + " --empty-password")) return;
        const auto icp = certificados::hierarquia(true, "Bench");
        const auto outra = certificados::hierarquia(false, "Outra");
        int n = 0;
        for (const auto* e : {&icp.raiz, &icp.intermediaria, &outra.raiz, &outra.intermediaria}) {
            const fs::path p = raiz / ("ac" + std::to_string(n++) + ".pem");
            std::ofstream(p) << e->pem;
            if (!executar("certutil -A -d " + sql + " -t ,, -n ac" + std::to_string(n) + " -i " + p.string())) return;
        }
        for (int i = 0; i < 200; ++i) {
            const auto t = certificados::titular(i % 2 ? icp : outra, "TITULAR " + std::to_string(i) + ":12345678909",
                                             100 + i);
            const fs::path crt = raiz / "t.pem", key = raiz / "t.key", p12 = raiz / "t.p12";
            std::ofstream(crt) << t.pem;
            std::ofstream(key) << t.chavePem;
            if (!executar("openssl pkcs12 -export -passout pass:b -in " + crt.string() + " -inkey " + key.string() +
                          " -name t" + std::to_string(i) + " -out " + p12.string()) ||
                !executar("pk12util -i " + p12.string() + " -d " + sql + " -W b")) {
                return;
            }
        }
        pronta = true;
    }
    ~Casa() {
        std::error_code ec;
        if (!raiz.empty()) fs::remove_all(raiz, ec);
    }
};

Casa& casa() {
    static Casa c;
    return c;
}

host::Dialogos semPerguntas() { return {}; }

// The CPU time, user and system, of the children that have ended, in milliseconds.
double cpuDosFilhosMs() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    const auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

void BM_ListarNss200(benchmark::State& st) {
    Casa& c = casa();
    if (!c.pronta) {
        st.SkipWithError("the NSS database could not be made");
        return;
    }
    certstore::nss::Options o;
    o.database = "sql:" + (c.raiz / ".pki" / "nssdb").string();
    o.p11kitModules = false;
    o.firefoxProfiles = false;
    host::lojaCertstore loja([o] { return certstore::nss::Open(o); }, semPerguntas());
    teste::FluxoMemoria saida;
    size_t bytes = 0;
    for (auto _ : st) {
        saida.saida.clear();
        const host::Resultado r = host::processar(kListar, loja, 0, kExtensao);
        (void)host::escreverMensagem(saida, host::resposta(r));
        bytes = saida.saida.size();
        if (!r.ok) st.SkipWithError(r.erro.c_str());
    }
    if (loja.identidadesConhecidas() != 200) st.SkipWithError("not 200 identities");
    st.counters["resposta_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ListarNss200)->Unit(benchmark::kMillisecond);

// One whole process: spawn, one "listar" frame in, the whole answer out, exit.
void BM_PartidaListarNss200(benchmark::State& st) {
    Casa& c = casa();
    if (!c.pronta) {
        st.SkipWithError("the NSS database could not be made");
        return;
    }
    std::string quadro(4, '\0');
    for (int i = 0; i < 4; ++i) quadro[static_cast<size_t>(i)] = static_cast<char>((kListar.size() >> (8 * i)) & 0xFF);
    quadro += kListar;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (std::string_view(*e).starts_with("HOME=")) continue;
        env.emplace_back(*e);
    }
    env.push_back("HOME=" + c.raiz.string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(QA_HOST_BINARY), const_cast<char*>("chrome-extension://ejpmcakhbfoldgniepkjabhcmfdgloni/"), nullptr};
    const double antes = cpuDosFilhosMs();
    for (auto _ : st) {
        int entrada[2], saida[2];
        if (pipe(entrada) != 0 || pipe(saida) != 0) std::abort();
        posix_spawn_file_actions_t acoes;
        posix_spawn_file_actions_init(&acoes);
        posix_spawn_file_actions_adddup2(&acoes, entrada[0], 0);
        posix_spawn_file_actions_adddup2(&acoes, saida[1], 1);
        posix_spawn_file_actions_addclose(&acoes, entrada[1]);
        posix_spawn_file_actions_addclose(&acoes, saida[0]);
        pid_t pid;
        if (posix_spawn(&pid, argv[0], &acoes, nullptr, argv, envp.data()) != 0) std::abort();
        close(entrada[0]);
        close(saida[1]);
        if (write(entrada[1], quadro.data(), quadro.size()) != static_cast<ssize_t>(quadro.size())) std::abort();
        std::string resposta;
        char buf[65536];
        size_t esperado = 0;
        while (esperado == 0 || resposta.size() < esperado) {
            const ssize_t r = read(saida[0], buf, sizeof buf);
            if (r <= 0) break;
            resposta.append(buf, static_cast<size_t>(r));
            if (esperado == 0 && resposta.size() >= 4) {
                esperado = 4;
                for (int i = 0; i < 4; ++i) esperado += static_cast<size_t>(static_cast<unsigned char>(resposta[static_cast<size_t>(i)])) << (8 * i);
            }
        }
        close(entrada[1]);
        close(saida[0]);
        int status;
        waitpid(pid, &status, 0);
        posix_spawn_file_actions_destroy(&acoes);
        if (esperado == 0 || resposta.size() < esperado || resposta.find("\"ok\":true") == std::string::npos)
            st.SkipWithError("no whole listing");
    }
    st.counters["cpu_processo_ms"] = (cpuDosFilhosMs() - antes) / static_cast<double>(st.iterations());
}
BENCHMARK(BM_PartidaListarNss200)->Unit(benchmark::kMillisecond)->Iterations(20);

// The same NSS work in a minimal C program, one whole process each time.
void BM_PartidaMinimoNss200(benchmark::State& st) {
    Casa& c = casa();
    if (!c.pronta) {
        st.SkipWithError("the NSS database could not be made");
        return;
    }
    const std::string db = (c.raiz / ".pki" / "nssdb").string();
    char* argv[] = {const_cast<char*>(QA_NSS_MINIMO), const_cast<char*>(db.c_str()), nullptr};
    const double antes = cpuDosFilhosMs();
    for (auto _ : st) {
        posix_spawn_file_actions_t acoes;
        posix_spawn_file_actions_init(&acoes);
        posix_spawn_file_actions_addopen(&acoes, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid;
        if (posix_spawn(&pid, argv[0], &acoes, nullptr, argv, environ) != 0) std::abort();
        int status = 0;
        waitpid(pid, &status, 0);
        posix_spawn_file_actions_destroy(&acoes);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) st.SkipWithError("the minimal program failed");
    }
    st.counters["cpu_processo_ms"] = (cpuDosFilhosMs() - antes) / static_cast<double>(st.iterations());
}
BENCHMARK(BM_PartidaMinimoNss200)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
