// A process-wide seam replaced for one scope. The product calls some operations only through a
// variable (host::baixar, host::iniciarInstalador, host::sair); a test that replaces one does it
// through a Troca, which puts the previous value back when it goes out of scope, however the test
// ends. certstore::CallsOverride does the same for the certificate component's whole call table.
#pragma once

#include <type_traits>
#include <utility>

namespace teste {

template <class T>
class Troca {
public:
    // The new value may be anything T is made from (a lambda without captures for a function
    // pointer); only the variable decides T.
    Troca(T& alvo, std::type_identity_t<T> novo)
        : alvo_(alvo), antes_(std::exchange(alvo, std::move(novo))) {}
    ~Troca() { alvo_ = std::move(antes_); }
    Troca(const Troca&) = delete;
    Troca& operator=(const Troca&) = delete;

private:
    T& alvo_;
    T antes_;
};

}  // namespace teste
