// The HTTPS fetch over libcurl.
#include <curl/curl.h>

#include <memory>
#include <string>

#include "host/rede.hpp"

namespace host {
namespace {

std::chrono::milliseconds gTempoLimite = kTempoLimiteBaixar;
std::string gAutoridades;  // tests only: a PEM file of roots in place of the system's

struct FecharCurl {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using Curl = std::unique_ptr<CURL, FecharCurl>;

// What the body callback collects, and why it stopped the transfer if it did.
struct Recepcao {
    CURL* curl = nullptr;
    int64_t limite = 0;
    qa::Bytes corpo;
    long statusRecusado = 0;  // the body of a status other than 200 is never read
    bool grandeDemais = false;
};

size_t receber(char* dados, size_t, size_t n, void* usuario) {
    auto& r = *static_cast<Recepcao*>(usuario);
    long status = 0;
    curl_easy_getinfo(r.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
        r.statusRecusado = status;
        return 0;  // stops the transfer
    }
    // Never more than limite + 1 bytes are kept.
    const auto falta = static_cast<size_t>(r.limite + 1) - r.corpo.size();
    const size_t tomar = n < falta ? n : falta;
    r.corpo.insert(r.corpo.end(), dados, dados + tomar);
    if (std::ssize(r.corpo) > r.limite) {
        r.grandeDemais = true;
        return 0;
    }
    return n;
}

std::string respondeu(long status) { return "o site respondeu " + std::to_string(status); }

}  // namespace

qa::Result<qa::Bytes> baixarHttps(const std::string& endereco, int64_t limite) {
    static const bool iniciado = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!iniciado) return qa::fail(qa::plainError("curl: falha ao iniciar"));
    if (limite < 0) limite = 0;

    Curl c(curl_easy_init());
    if (!c) return qa::fail(qa::plainError("curl: falha ao iniciar"));
    Recepcao r{c.get(), limite, {}, 0, false};
    char erro[CURL_ERROR_SIZE] = {};

    CURL* h = c.get();
    curl_easy_setopt(h, CURLOPT_URL, endereco.c_str());
    // https only, also after a redirect; at most ten redirects in a row.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // One time-out over connecting, redirects and the whole body.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(gTempoLimite.count()));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Offers every encoding libcurl can undo and undoes it: the limit applies to the plain body.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, receber);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &r);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, erro);
    if (!gAutoridades.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, gAutoridades.c_str());
    // Proxies: libcurl itself reads https_proxy, HTTPS_PROXY, all_proxy and no_proxy.

    const CURLcode res = curl_easy_perform(h);
    if (r.statusRecusado != 0) return qa::fail(qa::plainError(respondeu(r.statusRecusado)));
    if (r.grandeDemais) return qa::fail(qa::plainError("arquivo grande demais"));
    if (res != CURLE_OK) {
        return qa::fail(qa::plainError("GET " + endereco + ": " +
                                       (erro[0] != '\0' ? std::string(erro) : curl_easy_strerror(res))));
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) return qa::fail(qa::plainError(respondeu(status)));
    return std::move(r.corpo);
}

namespace rede_teste {
void tempoLimite(std::chrono::milliseconds t) { gTempoLimite = t; }
void autoridades(const std::string& arquivoPem) { gAutoridades = arquivoPem; }
}  // namespace rede_teste

}  // namespace host
