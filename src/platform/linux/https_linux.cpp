// The HTTPS fetch over libcurl. libcurl and the libraries it needs are loaded on the first fetch,
// not at process start: a browser starts the host afresh for every session, and mapping them costs
// more than everything else the start does.
#include <dlfcn.h>
#include <curl/curl.h>

#include <memory>
#include <string>

#include "host/https.hpp"

namespace host {
namespace {

std::chrono::milliseconds gTempoLimite = kTempoLimiteBaixar;
std::string gAutoridades;         // tests only: a PEM file of roots in place of the system's
bool gRecusarProtocolos = false;  // tests only: answer the protocol options as an old libcurl does

// The libcurl functions in use, resolved once.
struct ApiCurl {
    CURLcode (*globalInit)(long);
    CURL* (*init)();
    void (*cleanup)(CURL*);
    CURLcode (*setopt)(CURL*, CURLoption, ...);
    CURLcode (*perform)(CURL*);
    CURLcode (*getinfo)(CURL*, CURLINFO, ...);
    const char* (*strerror)(CURLcode);
};

const ApiCurl* apiCurl() {
    static const ApiCurl* api = []() -> const ApiCurl* {
        void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return nullptr;
        static ApiCurl a;
        const auto f = [lib](const char* nome) { return dlsym(lib, nome); };
        a.globalInit = reinterpret_cast<decltype(a.globalInit)>(f("curl_global_init"));
        a.init = reinterpret_cast<decltype(a.init)>(f("curl_easy_init"));
        a.cleanup = reinterpret_cast<decltype(a.cleanup)>(f("curl_easy_cleanup"));
        a.setopt = reinterpret_cast<decltype(a.setopt)>(f("curl_easy_setopt"));
        a.perform = reinterpret_cast<decltype(a.perform)>(f("curl_easy_perform"));
        a.getinfo = reinterpret_cast<decltype(a.getinfo)>(f("curl_easy_getinfo"));
        a.strerror = reinterpret_cast<decltype(a.strerror)>(f("curl_easy_strerror"));
        if (!a.globalInit || !a.init || !a.cleanup || !a.setopt || !a.perform || !a.getinfo || !a.strerror) {
            return nullptr;
        }
        if (a.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
        return &a;
    }();
    return api;
}

struct FecharCurl {
    void operator()(CURL* c) const { apiCurl()->cleanup(c); }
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
    apiCurl()->getinfo(r.curl, CURLINFO_RESPONSE_CODE, &status);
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
    const ApiCurl* api = apiCurl();
    if (!api) return qa::fail(qa::plainError("curl: falha ao iniciar"));
    if (limite < 0) limite = 0;

    Curl c(api->init());
    if (!c) return qa::fail(qa::plainError("curl: falha ao iniciar"));
    Recepcao r{c.get(), limite, {}, 0, false};
    char erro[CURL_ERROR_SIZE] = {};

    CURL* h = c.get();
    // Every option must take: a libcurl that refuses one (the https-only restriction above all,
    // which an older libcurl does not know) would otherwise fetch with its defaults, http included.
    CURLcode recusa = CURLE_OK;
    const auto definir = [&](CURLoption opcao, auto valor) {
        if (recusa != CURLE_OK) return;
        recusa =
            gRecusarProtocolos && (opcao == CURLOPT_PROTOCOLS_STR || opcao == CURLOPT_REDIR_PROTOCOLS_STR)
                ? CURLE_UNKNOWN_OPTION
                : api->setopt(h, opcao, valor);
    };
    definir(CURLOPT_URL, endereco.c_str());
    // https only, also after a redirect; at most ten redirects in a row.
    definir(CURLOPT_PROTOCOLS_STR, "https");
    definir(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    definir(CURLOPT_FOLLOWLOCATION, 1L);
    definir(CURLOPT_MAXREDIRS, 10L);
    // One time-out over connecting, redirects and the whole body.
    definir(CURLOPT_TIMEOUT_MS, static_cast<long>(gTempoLimite.count()));
    definir(CURLOPT_NOSIGNAL, 1L);
    // Offers every encoding libcurl can undo and undoes it: the limit applies to the plain body.
    definir(CURLOPT_ACCEPT_ENCODING, "");
    definir(CURLOPT_WRITEFUNCTION, receber);
    definir(CURLOPT_WRITEDATA, &r);
    definir(CURLOPT_ERRORBUFFER, erro);
    if (!gAutoridades.empty()) definir(CURLOPT_CAINFO, gAutoridades.c_str());
    // Proxies: libcurl itself reads https_proxy, HTTPS_PROXY, all_proxy and no_proxy.
    if (recusa != CURLE_OK) {
        return qa::fail(qa::plainError("curl: opção recusada (" + std::string(api->strerror(recusa)) + ")"));
    }

    const CURLcode res = api->perform(h);
    if (r.statusRecusado != 0) return qa::fail(qa::plainError(respondeu(r.statusRecusado)));
    if (r.grandeDemais) return qa::fail(qa::plainError("arquivo grande demais"));
    if (res != CURLE_OK) {
        return qa::fail(qa::plainError("GET " + endereco + ": " +
                                       (erro[0] != '\0' ? std::string(erro) : api->strerror(res))));
    }
    long status = 0;
    api->getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) return qa::fail(qa::plainError(respondeu(status)));
    return std::move(r.corpo);
}

namespace rede_teste {
void tempoLimite(std::chrono::milliseconds t) { gTempoLimite = t; }
void autoridades(const std::string& arquivoPem) { gAutoridades = arquivoPem; }
void recusarOpcoesDeProtocolo(bool recusar) { gRecusarProtocolos = recusar; }
}  // namespace rede_teste

}  // namespace host
