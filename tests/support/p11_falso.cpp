// A PKCS#11 module for the tests: it passes every call to a real module (SoftHSM2 by default) and
// fails the way a real token does when the test's script says so, which SoftHSM cannot:
//   normal         every call passes through
//   pin_bloqueado  the login answers CKR_PIN_LOCKED and the token says its PIN is locked
//   removido       the token is gone: not present, and every session call answers as for a
//                  removed device
//   mudo           signing does not answer for `mudo_s` seconds, then fails with a device error
//   falha          signing fails at once with a general error
//   corrompida     signing answers a signature with its last byte changed
//   sem_chave      a search for private keys finds none
//   preso          signing does not answer while the script still says so, then signs (a late
//                  return)
//   login_preso    the same for the login
//   pin_expirado   the login answers CKR_PIN_EXPIRED
//   teclado_cancelado  a login on the PIN pad answers CKR_FUNCTION_CANCELED
//   tudo_preso     every call on a slot or a session of the token (its information included) does
//                  not answer while the script still says so, then goes on; the module's calls
//                  that name no slot (its slot list) still answer. While such a call is held it
//                  keeps the module's lock, which the module takes when it is unloaded, as a
//                  module does that cleans up after itself at exit: a process that exits normally
//                  waits for the held call.
//   finalizar_preso  C_Finalize does not answer while the script still says so, then finalises;
//                  any call that reaches the module from another thread between that C_Finalize
//                  and the C_Initialize that follows it is written down as "sobreposta"
// Further keys: fixos=1 makes every slot a fixed one (read by NSS when it loads the module);
// tentativas=poucas|ultima sets the token's tries-low or final-try flag;
// sempre_autenticar=1 marks private keys CKA_ALWAYS_AUTHENTICATE and wants a context-specific
// login with `pin` (or on the PIN pad, none) before each signature; mesmo_rotulo=1 gives every token
// the same maker, model, serial and label; alvo=<label> limits preso and login_preso to that
// token (and tudo_preso); oculto=<label>,<label>... leaves those tokens out of the slot list. Logins, logouts and
// context-specific logins are appended, one word a line ("login", "logout", "contexto",
// "sobreposta"), to the
// file named by QA_P11_REGISTRO.
// The token labelled `teclado` has a PIN pad whatever the state: a login without a PIN is done
// there with `pin`. NSS reads that flag once, so the script names it before NSS starts.
// The script is a file of "key=value" lines named by QA_P11_ROTEIRO, read again on every call so
// a test can change it between listing and signing: estado=<one of the above>, teclado=<label>,
// pin=<the real PIN>, mudo_s=<seconds>. QA_P11_REAL names the real module's library.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>
#include <chrono>
#include <string>
#include <vector>

#include <pkcs11.h>

namespace {

CK_FUNCTION_LIST_PTR real = nullptr;
CK_FUNCTION_LIST lista;

std::map<std::string, std::string> roteiro() {
    std::map<std::string, std::string> r;
    const char* caminho = std::getenv("QA_P11_ROTEIRO");
    if (!caminho) return r;
    std::ifstream f(caminho);
    std::string linha;
    while (std::getline(f, linha)) {
        const auto igual = linha.find('=');
        if (igual != std::string::npos) r[linha.substr(0, igual)] = linha.substr(igual + 1);
    }
    return r;
}

std::string estado() {
    auto r = roteiro();
    return r.count("estado") ? r["estado"] : "normal";
}

void registrar(const char* evento) {
    const char* caminho = std::getenv("QA_P11_REGISTRO");
    if (!caminho) return;
    std::ofstream f(caminho, std::ios::app);
    f << evento << "\n";
}

// Blocks while the script's state is `estadoPreso`.
void esperarEnquanto(const std::string& estadoPreso) {
    while (estado() == estadoPreso) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// The module's lock: held (shared) by every call that tudo_preso holds, taken at unload.
std::shared_mutex& emCurso() {
    static auto* m = new std::shared_mutex;  // never destroyed: held calls may outlive everything
    return *m;
}

__attribute__((destructor)) void descarregar() { std::unique_lock g(emCurso()); }

bool sim(const char* chave) {
    auto r = roteiro();
    return r.count(chave) && r[chave] == "1";
}

std::string rotuloDoSlot(CK_SLOT_ID id) {
    CK_TOKEN_INFO info;
    if (real->C_GetTokenInfo(id, &info) != CKR_OK) return {};
    std::string rotulo(reinterpret_cast<const char*>(info.label), sizeof info.label);
    while (!rotulo.empty() && rotulo.back() == ' ') rotulo.pop_back();
    return rotulo;
}

// Whether a scripted hang applies to the session's token.
bool eAlvo(CK_SESSION_HANDLE s) {
    auto r = roteiro();
    if (!r.count("alvo")) return true;
    CK_SESSION_INFO sessao;
    return real->C_GetSessionInfo(s, &sessao) == CKR_OK && rotuloDoSlot(sessao.slotID) == r["alvo"];
}

// Between a C_Finalize and the C_Initialize after it, the thread that finalised; every call from
// another thread meanwhile overlaps them.
std::mutex travaFim;
bool finalizando = false;
std::thread::id finalizador;

void conferirSobreposicao() {
    std::lock_guard g(travaFim);
    if (finalizando && std::this_thread::get_id() != finalizador) registrar("sobreposta");
}

CK_RV finalize(CK_VOID_PTR reservado) {
    {
        std::lock_guard g(travaFim);
        finalizando = true;
        finalizador = std::this_thread::get_id();
    }
    if (estado() == "finalizar_preso") {
        std::shared_lock g(emCurso());
        esperarEnquanto("finalizar_preso");
    }
    return real->C_Finalize(reservado);
}

CK_RV initialize(CK_VOID_PTR args) {
    conferirSobreposicao();
    const CK_RV rv = real->C_Initialize(args);
    std::lock_guard g(travaFim);
    finalizando = false;
    return rv;
}

// tudo_preso: holds a call on the slot while the script says so, when the slot's token is the
// target (or there is none).
void segurarSlot(CK_SLOT_ID id) {
    conferirSobreposicao();
    if (estado() != "tudo_preso") return;
    auto r = roteiro();
    if (r.count("alvo") && rotuloDoSlot(id) != r["alvo"]) return;
    std::shared_lock g(emCurso());
    esperarEnquanto("tudo_preso");
}

void segurarSessao(CK_SESSION_HANDLE s) {
    conferirSobreposicao();
    if (estado() != "tudo_preso" || !eAlvo(s)) return;
    std::shared_lock g(emCurso());
    esperarEnquanto("tudo_preso");
}

// The function list as the scripted calls above leave it; tudo_preso's wrappers call on into it.
CK_FUNCTION_LIST antes;

template <auto M>
struct PorSlot;
template <class... A, CK_RV (*CK_FUNCTION_LIST::*M)(CK_SLOT_ID, A...)>
struct PorSlot<M> {
    static CK_RV chamar(CK_SLOT_ID id, A... a) {
        segurarSlot(id);
        return (antes.*M)(id, a...);
    }
};

template <auto M>
struct PorSessao;
template <class... A, CK_RV (*CK_FUNCTION_LIST::*M)(CK_SESSION_HANDLE, A...)>
struct PorSessao<M> {
    static CK_RV chamar(CK_SESSION_HANDLE s, A... a) {
        segurarSessao(s);
        return (antes.*M)(s, a...);
    }
};

CK_RV getSlotList(CK_BBOOL presentes, CK_SLOT_ID_PTR lista, CK_ULONG_PTR n) {
    conferirSobreposicao();
    auto r = roteiro();
    const std::string oculto = "," + r["oculto"] + ",";
    CK_ULONG total = 0;
    CK_RV rv = real->C_GetSlotList(presentes, nullptr, &total);
    if (rv != CKR_OK) return rv;
    std::vector<CK_SLOT_ID> todos(total);
    rv = real->C_GetSlotList(presentes, todos.data(), &total);
    if (rv != CKR_OK) return rv;
    todos.resize(total);
    std::vector<CK_SLOT_ID> visiveis;
    for (CK_SLOT_ID id : todos) {
        const std::string rotulo = rotuloDoSlot(id);
        if (rotulo.empty() || oculto.find("," + rotulo + ",") == std::string::npos) visiveis.push_back(id);
    }
    if (!lista) {
        *n = visiveis.size();
        return CKR_OK;
    }
    if (*n < visiveis.size()) {
        *n = visiveis.size();
        return CKR_BUFFER_TOO_SMALL;
    }
    std::copy(visiveis.begin(), visiveis.end(), lista);
    *n = visiveis.size();
    return CKR_OK;
}

// Sessions whose current signature was authorised by a context-specific login.
std::set<CK_SESSION_HANDLE> autorizadas;
std::mutex trava;

// Whether the token in the slot is the one the script gives a PIN pad.
bool temTeclado(CK_SLOT_ID id) {
    const auto r = roteiro();
    const auto t = r.find("teclado");
    if (t == r.end()) return false;
    CK_TOKEN_INFO info;
    if (real->C_GetTokenInfo(id, &info) != CKR_OK) return false;
    std::string rotulo(reinterpret_cast<const char*>(info.label), sizeof info.label);
    while (!rotulo.empty() && rotulo.back() == ' ') rotulo.pop_back();
    return rotulo == t->second;
}

CK_RV getSlotInfo(CK_SLOT_ID id, CK_SLOT_INFO_PTR info) {
    const CK_RV rv = real->C_GetSlotInfo(id, info);
    if (rv != CKR_OK) return rv;
    // A removable slot, unless the script wants fixed ones: NSS asks again whether the token is there.
    if (sim("fixos")) {
        info->flags &= ~CKF_REMOVABLE_DEVICE;
    } else {
        info->flags |= CKF_REMOVABLE_DEVICE;
    }
    if (estado() == "removido") info->flags &= ~CKF_TOKEN_PRESENT;
    return rv;
}

CK_RV getTokenInfo(CK_SLOT_ID id, CK_TOKEN_INFO_PTR info) {
    const std::string e = estado();
    if (e == "removido") return CKR_TOKEN_NOT_PRESENT;
    const CK_RV rv = real->C_GetTokenInfo(id, info);
    if (rv != CKR_OK) return rv;
    if (e == "pin_bloqueado") info->flags |= CKF_USER_PIN_LOCKED;
    if (temTeclado(id)) info->flags |= CKF_PROTECTED_AUTHENTICATION_PATH;
    auto r = roteiro();
    if (r["tentativas"] == "poucas") info->flags |= CKF_USER_PIN_COUNT_LOW;
    if (r["tentativas"] == "ultima") info->flags |= CKF_USER_PIN_FINAL_TRY;
    if (r["mesmo_rotulo"] == "1") {
        const auto preencher = [](CK_UTF8CHAR* campo, size_t n, const char* texto) {
            std::memset(campo, ' ', n);
            std::memcpy(campo, texto, std::min(n, std::strlen(texto)));
        };
        preencher(info->label, sizeof info->label, "Token Igual");
        preencher(info->manufacturerID, sizeof info->manufacturerID, "Fabricante");
        preencher(info->model, sizeof info->model, "Modelo");
        preencher(info->serialNumber, sizeof info->serialNumber, "0000000000000001");
    }
    return rv;
}

CK_RV openSession(CK_SLOT_ID id, CK_FLAGS flags, CK_VOID_PTR app, CK_NOTIFY notify, CK_SESSION_HANDLE_PTR s) {
    if (estado() == "removido") return CKR_TOKEN_NOT_PRESENT;
    return real->C_OpenSession(id, flags, app, notify, s);
}

CK_RV login(CK_SESSION_HANDLE s, CK_USER_TYPE tipo, CK_UTF8CHAR_PTR pin, CK_ULONG n) {
    auto r = roteiro();
    const std::string e = r.count("estado") ? r["estado"] : "normal";
    if (e == "removido") return CKR_DEVICE_REMOVED;
    if (e == "pin_bloqueado") return CKR_PIN_LOCKED;
    if (e == "pin_expirado") return CKR_PIN_EXPIRED;
    if (e == "login_preso" && eAlvo(s)) {
        esperarEnquanto("login_preso");
        r = roteiro();
    }
    CK_SESSION_INFO sessao;
    const bool noTeclado = pin == nullptr && real->C_GetSessionInfo(s, &sessao) == CKR_OK && temTeclado(sessao.slotID);
    if (noTeclado && e == "teclado_cancelado") return CKR_FUNCTION_CANCELED;
    if (tipo == CKU_CONTEXT_SPECIFIC) {
        registrar("contexto");
        const std::string certo = r["pin"];
        if (!noTeclado && (pin == nullptr || std::string(reinterpret_cast<char*>(pin), n) != certo))
            return CKR_PIN_INCORRECT;
        std::lock_guard g(trava);
        autorizadas.insert(s);
        return CKR_OK;
    }
    registrar("login");
    if (noTeclado) {
        std::string p = r["pin"];
        return real->C_Login(s, tipo, reinterpret_cast<CK_UTF8CHAR_PTR>(p.data()), p.size());
    }
    return real->C_Login(s, tipo, pin, n);
}

CK_RV findObjectsInit(CK_SESSION_HANDLE s, CK_ATTRIBUTE_PTR t, CK_ULONG n) {
    const std::string e = estado();
    if (e == "removido") return CKR_DEVICE_REMOVED;
    if (e == "sem_chave") {
        for (CK_ULONG i = 0; i < n; ++i) {
            if (t[i].type == CKA_CLASS && t[i].ulValueLen == sizeof(CK_OBJECT_CLASS) &&
                *static_cast<CK_OBJECT_CLASS*>(t[i].pValue) == CKO_PRIVATE_KEY) {
                // A class no object has: the search finds nothing.
                static CK_OBJECT_CLASS nenhuma = CKO_VENDOR_DEFINED + 0x515;
                CK_ATTRIBUTE vazio = {CKA_CLASS, &nenhuma, sizeof nenhuma};
                return real->C_FindObjectsInit(s, &vazio, 1);
            }
        }
    }
    return real->C_FindObjectsInit(s, t, n);
}

CK_RV signInit(CK_SESSION_HANDLE s, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE k) {
    if (estado() == "removido") return CKR_DEVICE_REMOVED;
    {
        std::lock_guard g(trava);
        autorizadas.erase(s);
    }
    return real->C_SignInit(s, m, k);
}

CK_RV logout(CK_SESSION_HANDLE s) {
    registrar("logout");
    return real->C_Logout(s);
}

CK_RV getAttributeValue(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_PTR t, CK_ULONG n) {
    if (!sim("sempre_autenticar")) return real->C_GetAttributeValue(s, o, t, n);
    // The key's class decides; the other attributes are the real token's.
    CK_OBJECT_CLASS classe = 0;
    CK_ATTRIBUTE c = {CKA_CLASS, &classe, sizeof classe};
    const bool privada = real->C_GetAttributeValue(s, o, &c, 1) == CKR_OK && classe == CKO_PRIVATE_KEY;
    CK_RV rv = real->C_GetAttributeValue(s, o, t, n);
    for (CK_ULONG i = 0; i < n; ++i) {
        if (t[i].type != CKA_ALWAYS_AUTHENTICATE || !privada) continue;
        if (t[i].pValue && t[i].ulValueLen >= sizeof(CK_BBOOL)) *static_cast<CK_BBOOL*>(t[i].pValue) = CK_TRUE;
        t[i].ulValueLen = sizeof(CK_BBOOL);
    }
    if (rv == CKR_ATTRIBUTE_TYPE_INVALID && n == 1 && t[0].type == CKA_ALWAYS_AUTHENTICATE && privada) rv = CKR_OK;
    return rv;
}

CK_RV sign(CK_SESSION_HANDLE s, CK_BYTE_PTR dados, CK_ULONG n, CK_BYTE_PTR assinatura, CK_ULONG_PTR tam) {
    auto r = roteiro();
    const std::string e = r.count("estado") ? r["estado"] : "normal";
    if (e == "removido") return CKR_DEVICE_REMOVED;
    if (e == "mudo") {
        ::sleep(static_cast<unsigned>(std::atoi(r.count("mudo_s") ? r["mudo_s"].c_str() : "10")));
        return CKR_DEVICE_ERROR;
    }
    if (e == "falha") return CKR_GENERAL_ERROR;
    if (e == "preso" && eAlvo(s)) esperarEnquanto("preso");
    if (sim("sempre_autenticar") && assinatura) {
        std::lock_guard g(trava);
        if (!autorizadas.count(s)) return CKR_USER_NOT_LOGGED_IN;
        autorizadas.erase(s);
    }
    const CK_RV rv = real->C_Sign(s, dados, n, assinatura, tam);
    if (rv == CKR_OK && e == "corrompida" && assinatura && *tam > 0) assinatura[*tam - 1] ^= 0x01;
    return rv;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR saida) {
    if (!real) {
        const char* caminho = std::getenv("QA_P11_REAL");
        void* lib = dlopen(caminho ? caminho : "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return CKR_GENERAL_ERROR;
        auto obter = reinterpret_cast<CK_C_GetFunctionList>(dlsym(lib, "C_GetFunctionList"));
        if (!obter || obter(&real) != CKR_OK) return CKR_GENERAL_ERROR;
        lista = *real;
        lista.C_GetSlotInfo = getSlotInfo;
        lista.C_GetTokenInfo = getTokenInfo;
        lista.C_OpenSession = openSession;
        lista.C_Login = login;
        lista.C_FindObjectsInit = findObjectsInit;
        lista.C_SignInit = signInit;
        lista.C_Sign = sign;
        lista.C_Logout = logout;
        lista.C_GetSlotList = getSlotList;
        lista.C_GetAttributeValue = getAttributeValue;
        lista.C_Initialize = initialize;
        lista.C_Finalize = finalize;
        antes = lista;
#define QA_SLOT(f) lista.f = PorSlot<&CK_FUNCTION_LIST::f>::chamar
#define QA_SESSAO(f) lista.f = PorSessao<&CK_FUNCTION_LIST::f>::chamar
        QA_SLOT(C_GetSlotInfo);
        QA_SLOT(C_GetTokenInfo);
        QA_SLOT(C_GetMechanismList);
        QA_SLOT(C_GetMechanismInfo);
        QA_SLOT(C_OpenSession);
        QA_SLOT(C_CloseAllSessions);
        QA_SESSAO(C_CloseSession);
        QA_SESSAO(C_GetSessionInfo);
        QA_SESSAO(C_Login);
        QA_SESSAO(C_Logout);
        QA_SESSAO(C_GetAttributeValue);
        QA_SESSAO(C_FindObjectsInit);
        QA_SESSAO(C_FindObjects);
        QA_SESSAO(C_FindObjectsFinal);
        QA_SESSAO(C_SignInit);
        QA_SESSAO(C_Sign);
        QA_SESSAO(C_DigestInit);
        QA_SESSAO(C_Digest);
        QA_SESSAO(C_GenerateRandom);
#undef QA_SLOT
#undef QA_SESSAO
    }
    *saida = &lista;
    return CKR_OK;
}
