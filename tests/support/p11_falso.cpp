// A PKCS#11 module for the tests: it passes every call to a real module (SoftHSM2 by default) and
// fails the way a real token does when the test's script says so, which SoftHSM cannot:
//   normal         every call passes through
//   pin_bloqueado  the login answers CKR_PIN_LOCKED and the token says its PIN is locked
//   removido       the token is gone: not present, and every session call answers as for a
//                  removed device
//   mudo           signing does not answer for `mudo_s` seconds, then fails with a device error
// The token labelled `teclado` has a PIN pad whatever the state: a login without a PIN is done
// there with `pin`. NSS reads that flag once, so the script names it before NSS starts.
// The script is a file of "key=value" lines named by QA_P11_ROTEIRO, read again on every call so
// a test can change it between listing and signing: estado=<one of the above>, teclado=<label>,
// pin=<the real PIN>, mudo_s=<seconds>. QA_P11_REAL names the real module's library.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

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
    // A removable slot: NSS asks again whether the token is there.
    info->flags |= CKF_REMOVABLE_DEVICE;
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
    CK_SESSION_INFO sessao;
    if (pin == nullptr && real->C_GetSessionInfo(s, &sessao) == CKR_OK && temTeclado(sessao.slotID)) {
        std::string p = r["pin"];
        return real->C_Login(s, tipo, reinterpret_cast<CK_UTF8CHAR_PTR>(p.data()), p.size());
    }
    return real->C_Login(s, tipo, pin, n);
}

CK_RV findObjectsInit(CK_SESSION_HANDLE s, CK_ATTRIBUTE_PTR t, CK_ULONG n) {
    if (estado() == "removido") return CKR_DEVICE_REMOVED;
    return real->C_FindObjectsInit(s, t, n);
}

CK_RV signInit(CK_SESSION_HANDLE s, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE k) {
    if (estado() == "removido") return CKR_DEVICE_REMOVED;
    return real->C_SignInit(s, m, k);
}

CK_RV sign(CK_SESSION_HANDLE s, CK_BYTE_PTR dados, CK_ULONG n, CK_BYTE_PTR assinatura, CK_ULONG_PTR tam) {
    auto r = roteiro();
    const std::string e = r.count("estado") ? r["estado"] : "normal";
    if (e == "removido") return CKR_DEVICE_REMOVED;
    if (e == "mudo") {
        ::sleep(static_cast<unsigned>(std::atoi(r.count("mudo_s") ? r["mudo_s"].c_str() : "10")));
        return CKR_DEVICE_ERROR;
    }
    return real->C_Sign(s, dados, n, assinatura, tam);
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
    }
    *saida = &lista;
    return CKR_OK;
}
