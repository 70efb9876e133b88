// The certificate source of the Windows product: the current user's personal store through the
// certstore component. The Linux product's is in loja_linux.cpp.
#include "certstore/windows/store.hpp"
#include "host/loja_certstore.hpp"

namespace host {

std::unique_ptr<Loja> novaLoja() { return std::make_unique<lojaCertstore>(certstore::Open, dialogosDaPlataforma()); }

}  // namespace host
