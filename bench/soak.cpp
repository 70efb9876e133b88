// Soak: one request loop serves 100,000 requests (ping, listar, assinar, assinar_lote and malformed
// bodies) over real pipes, with the Linux product's certificate source over a throwaway NSS
// database (the certificate imported with pk12util) and a scripted dialog that always accepts. Every answer must be a well-formed frame with the expected
// outcome; resident memory is sampled after warm-up and at the end.
#include <unistd.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "certstore/nss/nss_store.hpp"
#include "json/json.hpp"
#include "host/impressao.hpp"
#include "host/loja_certstore.hpp"
#include "host/protocolo.hpp"
#include "x509/crypto.hpp"

namespace {

// Resident set size in KiB: the second field of /proc/self/statm is resident pages, scaled by the
// page size. With 4096-byte pages, 3000 pages give 12000 KiB. It covers the whole process, so
// sampling from the reader thread also counts the request loop.
long rssKiB() {
    std::ifstream f("/proc/self/statm");
    long total = 0, residente = 0;
    f >> total >> residente;
    return residente * (sysconf(_SC_PAGESIZE) / 1024);
}

// Puts the body's length in front as four little-endian bytes; a 300-byte body gets 2C 01 00 00.
std::string quadro(const std::string& corpo) {
    std::string q(4, '\0');
    for (int i = 0; i < 4; ++i)
        q[static_cast<size_t>(i)] = static_cast<char>((corpo.size() >> (8 * i)) & 0xFF);
    return q + corpo;
}

// A self-signed signing certificate and its key, in PEM.
std::pair<std::string, std::string> certificadoDeTeste() {
    EVP_PKEY* chave = EVP_RSA_gen(2048);
    X509* c = X509_new();
    // The version field is zero-based, so 2 makes a v3 certificate.
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), 7);
    // Validity starts an hour back and ends a year ahead, so the certificate is valid while the
    // soak runs.
    X509_gmtime_adj(X509_getm_notBefore(c), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 3600L * 24 * 365);
    X509_NAME* n = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Soak da Silva"), -1, -1, 0);
    // The issuer is the subject itself and the certificate is signed with its own key, which makes
    // it self-signed.
    X509_set_issuer_name(c, n);
    X509_set_pubkey(c, chave);
    X509_sign(c, chave, EVP_sha256());
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, c);
    char* p;
    std::string certPem(p, static_cast<size_t>(BIO_get_mem_data(b, &p)));
    BIO_free(b);
    b = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(b, chave, nullptr, nullptr, 0, nullptr, nullptr);
    std::string chavePem(p, static_cast<size_t>(BIO_get_mem_data(b, &p)));
    BIO_free(b);
    X509_free(c);
    EVP_PKEY_free(chave);
    return {certPem, chavePem};
}

// An NSS database in `pasta`/nssdb holding the certificate with its key, made with NSS's tools.
bool baseNss(const std::filesystem::path& pasta, const std::string& certPem, const std::string& chavePem) {
    std::filesystem::create_directories(pasta / "nssdb");
    std::ofstream(pasta / "cert.pem") << certPem;
    std::ofstream(pasta / "chave.pem") << chavePem;
    const std::string p = pasta.string();
    // Packs the certificate and key into a PKCS#12 file with password soak, creates an
    // empty-password SQL database, then imports the file into it. The && chain makes any failed
    // step fail the whole command.
    const std::string linha = "openssl pkcs12 -export -passout pass:soak -name soak -in " + p + "/cert.pem -inkey " +
                              p + "/chave.pem -out " + p + "/soak.p12 && certutil -N -d sql:" + p +
                              "/nssdb --empty-password && pk12util -i " + p + "/soak.p12 -d sql:" + p +
                              "/nssdb -W soak";
    // The tools' output is thrown away; only the shell's exit status decides success.
    return std::system(("(" + linha + ") >/dev/null 2>&1").c_str()) == 0;
}

class FluxoFd final : public host::Fluxo {
public:
    explicit FluxoFd(int fd) : fd_(fd) {}
    long ler(void* d, size_t n) override { return static_cast<long>(::read(fd_, d, n)); }
    // Loops over partial writes, which a pipe can return for large frames. A zero or failed write
    // gives false.
    bool escrever(const void* o, size_t n) override {
        const char* p = static_cast<const char*>(o);
        while (n) {
            const ssize_t w = ::write(fd_, p, n);
            if (w <= 0) return false;
            p += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }

private:
    int fd_;
};

}  // namespace

int main(int argc, char** argv) {
    const long total = argc > 1 ? std::atol(argv[1]) : 100000;
    // The folder name carries the process id, so runs in parallel never share a database.
    const auto pasta = std::filesystem::temp_directory_path() / ("qa-soak-" + std::to_string(getpid()));
    const auto [certPem, chavePem] = certificadoDeTeste();
    if (!baseNss(pasta, certPem, chavePem)) return 2;

    host::Dialogos sempreSim;
    // Both dialogs always consent, so signing requests go ahead without anyone answering.
    sempreSim.pergunta = [](uint64_t, const host::Pergunta&, host::Padrao) {
        return std::optional<bool>(true);
    };
    sempreSim.simOuNao = [](uint64_t, const std::string&, const std::string&, host::Padrao) { return true; };
    certstore::nss::Options nss;
    nss.database = "sql:" + (pasta / "nssdb").string();
    nss.p11kitModules = false;
    // The store gets a factory that opens the NSS database with the options captured by value.
    host::lojaCertstore loja([nss] { return certstore::nss::Open(nss); }, sempreSim);

    // Find the id once, as a page would.
    const auto lista = loja.Listar();
    if (!lista || lista->empty()) return 3;
    // The first listed certificate's impressao is the id that every signing request below names.
    const std::string id = host::impressao(*lista->front().Cert);
    // A fixed SHA-256 digest, 32 bytes, is the hash_b64 for all the signing requests.
    const auto resumo = crypto::sha256(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("doc"), 3));
    const std::string hash = crypto::b64(resumo);
    const std::string o = R"("origem":"https://quillarpdf.com.br")";
    // Each entry pairs a request body with the prefix its answer body must start with. Entries 4
    // to 7 are expected to be refused.
    const std::vector<std::pair<std::string, std::string>> roteiro = {
        {"{\"acao\":\"ping\"," + o + "}", R"({"ok":true,)"},
        {"{\"acao\":\"listar\"," + o + "}", R"({"ok":true,)"},
        {"{\"acao\":\"assinar\"," + o + ",\"dados\":{\"id\":\"" + id + "\",\"hash_b64\":\"" + hash +
             "\",\"documento\":\"a.pdf\"}}",
         R"({"ok":true,)"},
        {"{\"acao\":\"assinar_lote\"," + o + ",\"dados\":{\"id\":\"" + id + "\",\"itens\":[{\"hash_b64\":\"" +
             hash + "\"},{\"hash_b64\":\"" + hash + "\"}]}}",
         R"({"ok":true,)"},
        {"{\"acao\":\"assinar\"," + o + ",\"dados\":{\"id\":\"" + id + "\",\"hash_b64\":\"curto\"}}",
         R"({"ok":false,)"},
        {"{nao json", R"({"ok":false,)"},
        {"{\"acao\":\"ping\",\"origem\":\"https://outro.example\"}", R"({"ok":false,)"},
        {"[1,2,3]", R"({"ok":false,)"},
    };
    // Mostly cheap requests; one in sixteen signs.
    const auto escolha = [&](long i) -> const std::pair<std::string, std::string>& {
        // Out of each 16 requests, k=0 signs, k=8 signs a batch, k=1 and 9 list, and k=2, 3, 10
        // and 11 ping. Every other k takes one of entries 4 to 7, each twice. For example, i=18
        // gives k=2, a ping.
        const long k = i % 16;
        if (k == 0) return roteiro[2];
        if (k == 8) return roteiro[3];
        return roteiro[static_cast<size_t>(k % 8 == 2 || k % 8 == 3 ? 0 : k % 8)];
    };

    int ida[2], volta[2];
    if (pipe(ida) || pipe(volta)) return 4;
    std::thread escritor([&] {
        FluxoFd f(ida[1]);
        for (long i = 0; i < total; ++i)
            f.escrever(quadro(escolha(i).first).data(), quadro(escolha(i).first).size());
        // Closing the write end gives the request loop end of input, which lets atender return.
        close(ida[1]);
    });
    long erradas = 0, respondidas = 0, rssAquecido = 0, rssPico = 0;
    std::thread leitor([&] {
        FluxoFd f(volta[0]);
        while (true) {
            auto corpo = host::lerMensagem(f);
            if (!corpo) break;
            // Answers are matched to requests by count: the n-th answer is checked against the
            // n-th request's expected prefix.
            const auto& esperado = escolha(respondidas).second;
            if (!json::ler(*corpo) || corpo->compare(0, esperado.size(), esperado) != 0) {
                // Every mismatch is counted, but only the first five are printed.
                if (erradas++ < 5)
                    std::fprintf(stderr, "answer %ld unexpected: %.200s\n", respondidas, corpo->c_str());
            }
            ++respondidas;
            // The warm-up baseline is taken after a tenth of the requests (10,000 by default). The
            // peak is sampled every 1000 answers.
            if (respondidas == total / 10) rssAquecido = rssKiB();
            if (respondidas % 1000 == 0) rssPico = std::max(rssPico, rssKiB());
        }
    });
    {
        FluxoFd entrada(ida[0]), saida(volta[1]);
        host::atender(entrada, saida, loja, 0);
    }
    // Closing this write end after atender returns gives the reader end of input. Without it,
    // leitor.join would wait forever.
    close(volta[1]);
    escritor.join();
    leitor.join();
    const long rssFinal = rssKiB();
    // The temporary database is removed before reporting.
    std::filesystem::remove_all(pasta);
    std::printf(
        "soak: %ld requests, %ld answered, %ld unexpected; RSS after warm-up %ld KiB, peak %ld KiB, end %ld "
        "KiB, growth %ld KiB\n",
        total, respondidas, erradas, rssAquecido, rssPico, rssFinal,
        std::max(rssPico, rssFinal) - rssAquecido);
    // Passes only when every request was answered, none unexpectedly, and peak or final RSS grew
    // less than 1024 KiB over the warm-up baseline.
    const bool ok = respondidas == total && erradas == 0 && std::max(rssPico, rssFinal) - rssAquecido < 1024;
    std::printf("%d passed, %d failed\n", ok ? 1 : 0, ok ? 0 : 1);
    return ok ? 0 : 1;
}
