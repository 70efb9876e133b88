// Cold start to the ping answer, as whole processes: the host against a trivial C host, interleaved
// in one run so both see the same machine state. Prints the median and the ratio.
//   partida [N [HOST [TRIVIAL]]]   N runs of each (300); HOST: the executable to time, by default the
//   build's (scripts/bench gives the stripped one that the packages install); TRIVIAL: the baseline.
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

double umaPartida(const char* programa) {
    static const std::string corpo =
        R"({"acao":"ping","origem":"chrome-extension://ejpmcakhbfoldgniepkjabhcmfdgloni"})";
    std::string quadro(4, '\0');
    for (int i = 0; i < 4; ++i)
        quadro[static_cast<size_t>(i)] = static_cast<char>((corpo.size() >> (8 * i)) & 0xFF);
    quadro += corpo;

    int entrada[2], saida[2];
    if (pipe(entrada) != 0 || pipe(saida) != 0) std::abort();
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_adddup2(&acoes, entrada[0], 0);
    posix_spawn_file_actions_adddup2(&acoes, saida[1], 1);
    posix_spawn_file_actions_addclose(&acoes, entrada[1]);
    posix_spawn_file_actions_addclose(&acoes, saida[0]);
    char* argv[] = {const_cast<char*>(programa), const_cast<char*>("chrome-extension://x/"), nullptr};

    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, programa, &acoes, nullptr, argv, environ) != 0) std::abort();
    close(entrada[0]);
    close(saida[1]);
    if (write(entrada[1], quadro.data(), quadro.size()) != static_cast<ssize_t>(quadro.size())) std::abort();
    char buf[256];
    size_t lidos = 0, esperado = 0;
    while (true) {
        const ssize_t r = read(saida[0], buf + lidos, sizeof buf - lidos);
        if (r <= 0) break;
        lidos += static_cast<size_t>(r);
        if (lidos >= 4) {
            esperado = 4 + (static_cast<unsigned char>(buf[0]) | (static_cast<unsigned char>(buf[1]) << 8));
            if (lidos >= esperado) break;
        }
    }
    const auto t1 = std::chrono::steady_clock::now();
    close(entrada[1]);
    close(saida[0]);
    int st;
    waitpid(pid, &st, 0);
    posix_spawn_file_actions_destroy(&acoes);
    if (lidos < esperado || esperado == 0) {
        std::fprintf(stderr, "%s did not answer\n", programa);
        std::exit(1);
    }
    return std::chrono::duration<double, std::micro>(t1 - t0).count();
}

double mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 300;
    const char* hospedeiro = argc > 2 ? argv[2] : QA_HOST_BINARY;
    const char* trivialBin = argc > 3 ? argv[3] : QA_TRIVIAL_BINARY;
    std::vector<double> host, trivial;
    for (int i = 0; i < 20; ++i) {  // warm the page cache
        umaPartida(hospedeiro);
        umaPartida(trivialBin);
    }
    for (int i = 0; i < n; ++i) {
        host.push_back(umaPartida(hospedeiro));
        trivial.push_back(umaPartida(trivialBin));
    }
    const double h = mediana(host), t = mediana(trivial);
    std::printf(
        "cold start to ping answer (median of %d): host %.0f us, trivial C host %.0f us, ratio %.2fx\n", n, h,
        t, h / t);
    return 0;
}
