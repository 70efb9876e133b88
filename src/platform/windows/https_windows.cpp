// The HTTPS fetch over WinHTTP, in asynchronous mode so that one deadline bounds everything:
// WinHTTP's own per-phase time-outs cannot cap resolving, connecting, redirects and the body
// together, but a wait on each completion with the time still left can. Redirects are followed
// here (at most ten, https only) for the same reason.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "host/https.hpp"
#include "host/politicas.hpp"
#include "win/handles.hpp"
#include "win/system_message.hpp"
#include "win/text.hpp"

namespace host {
namespace {

using Relogio = std::chrono::steady_clock;

std::chrono::milliseconds gTempoLimite = kTempoLimiteBaixar;

constexpr int kMaxRedirecionamentos = 10;
constexpr DWORD kBloco = 64 * 1024;

using qa::win::narrow;
using qa::win::UniqueInternet;
using qa::win::wide;
using qa::win::winhttp;

qa::Error erroDe(std::string_view operacao, const std::string& endereco, DWORD codigo) {
    return qa::plainError(std::string(operacao) + " " + endereco + ": " +
                          qa::win::systemMessage(codigo, winhttp().module));
}

// What WinHTTP's callback reports for one request handle. The callback runs on WinHTTP's threads;
// each event is set after the fields it publishes were written, and waited for before they are read.
struct Chamada {
    // A pending operation completed.
    qa::win::UniqueKernelHandle pronto{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    // No callback will come any more.
    qa::win::UniqueKernelHandle fechado{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    DWORD erro = 0;
    DWORD lidos = 0;
    std::vector<uint8_t> bloco =
        std::vector<uint8_t>(kBloco);  // WinHTTP writes here until the read completes
};

void CALLBACK aoEvento(HINTERNET, DWORD_PTR contexto, DWORD status, LPVOID info, DWORD tamanho) {
    auto* c = reinterpret_cast<Chamada*>(contexto);
    if (c == nullptr) return;  // the session and connection handles carry no context
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
            c->erro = 0;
            SetEvent(c->pronto.get());
            break;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
            c->erro = 0;
            c->lidos = tamanho;
            SetEvent(c->pronto.get());
            break;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
            const auto* r = static_cast<const WINHTTP_ASYNC_RESULT*>(info);
            c->erro = r != nullptr && r->dwError != 0 ? r->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
            SetEvent(c->pronto.get());
            break;
        }
        case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
            SetEvent(c->fechado.get());
            break;
        default:
            break;
    }
}

class Prazo {
public:
    explicit Prazo(std::chrono::milliseconds t) : fim_(Relogio::now() + t), total_(t) {}
    DWORD restante() const {
        const auto r = std::chrono::duration_cast<std::chrono::milliseconds>(fim_ - Relogio::now()).count();
        return r <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(r, 0x7FFFFFFF));
    }
    qa::Error esgotado(const std::string& endereco) const {
        return qa::plainError("GET " + endereco + ": tempo esgotado (" + std::to_string(total_.count()) +
                              " ms)");
    }

private:
    Relogio::time_point fim_;
    std::chrono::milliseconds total_;
};

// One request handle and its callback state. Closing the handle cancels a pending operation;
// the state is freed only once WinHTTP says the handle is gone, and is left allocated if that does
// not come in time, so that a late callback never touches freed memory. The wait for it never
// passes the deadline (nor 10 s): a fetch that timed out returns at once.
class Requisicao {
public:
    explicit Requisicao(const Prazo& prazo) : prazo_(prazo), c_(new Chamada) {}
    Requisicao(const Requisicao&) = delete;
    Requisicao& operator=(const Requisicao&) = delete;
    ~Requisicao() {
        if (h_ == nullptr) {
            delete c_;
            return;
        }
        winhttp().WinHttpCloseHandle(h_);
        if (WaitForSingleObject(c_->fechado.get(), std::min<DWORD>(prazo_.restante(), 10000)) ==
            WAIT_OBJECT_0)
            delete c_;
    }

    bool abrir(HINTERNET conexao, const std::wstring& caminho) {
        if (!c_->pronto || !c_->fechado) return false;
        h_ = winhttp().WinHttpOpenRequest(conexao, L"GET", caminho.c_str(), nullptr, WINHTTP_NO_REFERER,
                                          WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
        if (h_ == nullptr) return false;
        auto contexto = reinterpret_cast<DWORD_PTR>(c_);
        return winhttp().WinHttpSetOption(h_, WINHTTP_OPTION_CONTEXT_VALUE, &contexto, sizeof contexto) !=
               FALSE;
    }

    HINTERNET get() const { return h_; }
    Chamada& chamada() { return *c_; }

private:
    const Prazo& prazo_;
    HINTERNET h_ = nullptr;
    Chamada* c_;
};

// No phase of WinHTTP's own may outlast what is left of the total: a wait that ends at the
// deadline closes the handle, but WinHTTP's work behind it stops only when its current phase does.
// Its default limits (30 s for a read, 90 s for a response) would also cut a slow but live
// transfer well before the total. 0 would mean "no limit": at least 1 ms.
void limitarFases(HINTERNET req, const Prazo& prazo) {
    const int resta = static_cast<int>(std::max<DWORD>(prazo.restante(), 1));
    winhttp().WinHttpSetTimeouts(req, resta, resta, resta, resta);
    DWORD resposta = static_cast<DWORD>(resta);
    winhttp().WinHttpSetOption(req, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &resposta, sizeof resposta);
}

// Waits for the pending operation of the request; null when it completed well.
qa::Error esperar(Requisicao& r, const Prazo& prazo, const std::string& endereco, std::string_view operacao) {
    const DWORD w = WaitForSingleObject(r.chamada().pronto.get(), prazo.restante());
    if (w == WAIT_TIMEOUT) return prazo.esgotado(endereco);
    if (w != WAIT_OBJECT_0) return erroDe(operacao, endereco, GetLastError());
    if (r.chamada().erro != 0) return erroDe(operacao, endereco, r.chamada().erro);
    return nullptr;
}

// The proxy named by HTTPS_PROXY or https_proxy, as WinHTTP takes it ("host:port"), and the hosts
// that NO_PROXY or no_proxy exempt, as a WinHTTP bypass list. Both empty when no proxy is named.
struct Proxy {
    std::wstring servidor;
    std::wstring excecoes;
};

std::wstring variavel(const wchar_t* nome) {
    wchar_t buf[4096];
    const DWORD n = GetEnvironmentVariableW(nome, buf, static_cast<DWORD>(std::size(buf)));
    return n > 0 && n < std::size(buf) ? std::wstring(buf, n) : std::wstring();
}

qa::Result<Proxy> proxyDoAmbiente() {
    Proxy p;
    std::wstring v = variavel(L"HTTPS_PROXY");
    if (v.empty()) v = variavel(L"https_proxy");
    if (v.empty()) return p;
    if (v.starts_with(L"http://")) v.erase(0, 7);
    if (v.find(L"://") != std::wstring::npos) {
        return qa::fail(qa::plainError("proxy não suportado: " + narrow(v)));
    }
    if (const size_t barra = v.find(L'/'); barra != std::wstring::npos) v.resize(barra);
    p.servidor = v;
    std::wstring excecoes = variavel(L"NO_PROXY");
    if (excecoes.empty()) excecoes = variavel(L"no_proxy");
    size_t inicio = 0;
    while (inicio <= excecoes.size()) {
        size_t fim = excecoes.find(L',', inicio);
        if (fim == std::wstring::npos) fim = excecoes.size();
        std::wstring item = excecoes.substr(inicio, fim - inicio);
        item.erase(0, item.find_first_not_of(L" \t"));
        item.erase(item.find_last_not_of(L" \t") + 1);
        if (!item.empty()) {
            if (!p.excecoes.empty()) p.excecoes += L';';
            if (item == L"*") {
                p.excecoes += L"*";
            } else if (item.front() == L'.') {
                p.excecoes += L"*" + item;
            } else {
                p.excecoes += item + L";*." + item;
            }
        }
        inicio = fim + 1;
    }
    return p;
}

// The proxy of the Proxy policy, "host:port", for every address; none when the policy sets none. A
// value that is not a proxy fails the fetch rather than letting it bypass the administrator's proxy.
qa::Result<Proxy> proxyDoAdministrador() {
    Proxy p;
    const std::string valor = lerPoliticas().proxy;
    if (valor.empty()) return p;
    if (!proxyValido(valor)) {
        return qa::fail(qa::plainError("proxy do administrador inválido (Proxy deve ser host:porta): " + valor));
    }
    p.servidor = wide(valor);
    return p;
}

// Parts of an https:// address as WinHTTP needs them.
struct Destino {
    std::wstring host;
    INTERNET_PORT porta = 0;
    std::wstring caminho;  // path and query, never empty
};

qa::Result<Destino> decompor(const std::string& endereco) {
    const std::wstring w = wide(endereco);
    URL_COMPONENTS u{};
    u.dwStructSize = sizeof u;
    u.dwSchemeLength = static_cast<DWORD>(-1);
    u.dwHostNameLength = static_cast<DWORD>(-1);
    u.dwUrlPathLength = static_cast<DWORD>(-1);
    u.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!winhttp().WinHttpCrackUrl(w.c_str(), static_cast<DWORD>(w.size()), 0, &u)) {
        return qa::fail(erroDe("GET", endereco, GetLastError()));
    }
    if (u.nScheme != INTERNET_SCHEME_HTTPS) {
        return qa::fail(qa::plainError("GET " + endereco + ": só endereços https são aceitos"));
    }
    Destino d;
    d.host.assign(u.lpszHostName, u.dwHostNameLength);
    d.porta = u.nPort;
    d.caminho.assign(u.lpszUrlPath, u.dwUrlPathLength);
    std::wstring extra(u.lpszExtraInfo != nullptr ? u.lpszExtraInfo : L"", u.dwExtraInfoLength);
    if (const size_t f = extra.find(L'#'); f != std::wstring::npos) extra.resize(f);
    d.caminho += extra;
    if (d.caminho.empty() || d.caminho.front() != L'/') d.caminho.insert(0, L"/");
    if (d.host.empty()) return qa::fail(qa::plainError("GET " + endereco + ": endereço sem host"));
    return d;
}

// The address a Location header points to, taken relative to the current address.
std::string resolver(const std::string& atual, std::string local) {
    if (const size_t f = local.find('#'); f != std::string::npos) local.resize(f);
    // An absolute address starts with a scheme: letters, digits, "+", "-" or "." before ":".
    const size_t doisPontos = local.find(':');
    if (doisPontos != std::string::npos && doisPontos > 0 && local.find_first_of("/?") > doisPontos &&
        std::all_of(local.begin(), local.begin() + static_cast<std::ptrdiff_t>(doisPontos), [](char ch) {
            return std::isalnum(static_cast<unsigned char>(ch)) || ch == '+' || ch == '-' || ch == '.';
        })) {
        return local;
    }
    const size_t esquema = atual.find("://");
    const size_t inicioCaminho = atual.find('/', esquema + 3);
    const std::string origem = atual.substr(0, inicioCaminho);
    if (local.starts_with("//")) return atual.substr(0, esquema + 1) + local;
    if (local.starts_with("/")) return origem + local;
    std::string caminho = inicioCaminho == std::string::npos ? "/" : atual.substr(inicioCaminho);
    if (local.starts_with("?")) return origem + caminho.substr(0, caminho.find('?')) + local;
    caminho.resize(caminho.find('?') == std::string::npos ? caminho.size() : caminho.find('?'));
    caminho.resize(caminho.rfind('/') + 1);
    return origem + caminho + local;
}

DWORD status(HINTERNET req) {
    DWORD s = 0;
    DWORD tam = sizeof s;
    if (!winhttp().WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                       WINHTTP_HEADER_NAME_BY_INDEX, &s, &tam, WINHTTP_NO_HEADER_INDEX)) {
        return 0;
    }
    return s;
}

std::string localizacao(HINTERNET req) {
    DWORD tam = 0;
    winhttp().WinHttpQueryHeaders(req, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX,
                                  WINHTTP_NO_OUTPUT_BUFFER, &tam, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || tam == 0) return {};
    std::wstring v(tam / sizeof(wchar_t) + 1, L'\0');
    if (!winhttp().WinHttpQueryHeaders(req, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, v.data(),
                                       &tam, WINHTTP_NO_HEADER_INDEX)) {
        return {};
    }
    v.resize(tam / sizeof(wchar_t));
    return narrow(v);
}

bool redirecionamento(DWORD s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

}  // namespace

qa::Result<qa::Bytes> baixarHttps(const std::string& enderecoInicial, int64_t limite) {
    const Prazo prazo(gTempoLimite);
    if (limite < 0) limite = 0;

    // The proxy: the administrator's (the Proxy policy), else the one HTTPS_PROXY names, else the
    // system's settings (automatic detection, a configuration script or a fixed proxy of the user's
    // settings, then WinHTTP's own).
    auto proxy = proxyDoAdministrador();
    if (proxy && proxy->servidor.empty()) proxy = proxyDoAmbiente();
    if (!proxy) return qa::fail(proxy.error());
    const bool comProxy = !proxy->servidor.empty();
    UniqueInternet sessao(winhttp().WinHttpOpen(
        nullptr, comProxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
        comProxy ? proxy->servidor.c_str() : WINHTTP_NO_PROXY_NAME,
        comProxy && !proxy->excecoes.empty() ? proxy->excecoes.c_str() : WINHTTP_NO_PROXY_BYPASS,
        WINHTTP_FLAG_ASYNC));
    // Before Windows 8.1 WinHTTP knows no automatic access type: its own settings then.
    if (!sessao && !comProxy && GetLastError() == ERROR_INVALID_PARAMETER) {
        sessao.reset(winhttp().WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                           WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    }
    if (!sessao) return qa::fail(erroDe("GET", enderecoInicial, GetLastError()));
    if (winhttp().WinHttpSetStatusCallback(
            sessao.get(), aoEvento, WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
            0) == WINHTTP_INVALID_STATUS_CALLBACK) {
        return qa::fail(erroDe("GET", enderecoInicial, GetLastError()));
    }
    std::string endereco = enderecoInicial;
    for (int salto = 0;; ++salto) {
        auto destino = decompor(endereco);
        if (!destino) return qa::fail(destino.error());
        UniqueInternet conexao(
            winhttp().WinHttpConnect(sessao.get(), destino->host.c_str(), destino->porta, 0));
        if (!conexao) return qa::fail(erroDe("GET", endereco, GetLastError()));

        Requisicao req(prazo);
        if (!req.abrir(conexao.get(), destino->caminho))
            return qa::fail(erroDe("GET", endereco, GetLastError()));
        DWORD politica = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        if (!winhttp().WinHttpSetOption(req.get(), WINHTTP_OPTION_REDIRECT_POLICY, &politica,
                                        sizeof politica)) {
            return qa::fail(erroDe("GET", endereco, GetLastError()));
        }
        // gzip and deflate offered and undone by WinHTTP, so the limit and the digest see the plain
        // body. Where WinHTTP cannot do it, nothing is offered and the body arrives plain.
        DWORD descompressao = WINHTTP_DECOMPRESSION_FLAG_ALL;
        winhttp().WinHttpSetOption(req.get(), WINHTTP_OPTION_DECOMPRESSION, &descompressao,
                                   sizeof descompressao);

        limitarFases(req.get(), prazo);
        if (!winhttp().WinHttpSendRequest(req.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                          WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
            return qa::fail(erroDe("GET", endereco, GetLastError()));
        }
        if (auto e = esperar(req, prazo, endereco, "GET")) return qa::fail(e);
        limitarFases(req.get(), prazo);
        if (!winhttp().WinHttpReceiveResponse(req.get(), nullptr))
            return qa::fail(erroDe("GET", endereco, GetLastError()));
        if (auto e = esperar(req, prazo, endereco, "GET")) return qa::fail(e);

        const DWORD s = status(req.get());
        if (redirecionamento(s)) {
            const std::string local = localizacao(req.get());
            if (!local.empty()) {
                if (salto == kMaxRedirecionamentos) {
                    return qa::fail(qa::plainError("GET " + enderecoInicial + ": redirecionamentos demais"));
                }
                endereco = resolver(endereco, local);
                continue;
            }
        }
        if (s != 200) return qa::fail(qa::plainError("o site respondeu " + std::to_string(s)));

        // The body, through limite + 1 bytes.
        qa::Bytes corpo;
        Chamada& c = req.chamada();
        while (true) {
            const auto falta = static_cast<uint64_t>(limite) + 1 - corpo.size();
            const auto pedir = static_cast<DWORD>(std::min<uint64_t>(falta, c.bloco.size()));
            limitarFases(req.get(), prazo);
            if (!winhttp().WinHttpReadData(req.get(), c.bloco.data(), pedir, nullptr)) {
                return qa::fail(erroDe("GET", endereco, GetLastError()));
            }
            if (auto e = esperar(req, prazo, endereco, "GET")) return qa::fail(e);
            if (c.lidos == 0) break;
            corpo.insert(corpo.end(), c.bloco.begin(), c.bloco.begin() + c.lidos);
            if (std::ssize(corpo) > limite) return qa::fail(qa::plainError("arquivo grande demais"));
        }
        return corpo;
    }
}

namespace rede_teste {
void tempoLimite(std::chrono::milliseconds t) { gTempoLimite = t; }
void autoridades(const std::string&) {}
}  // namespace rede_teste

}  // namespace host
