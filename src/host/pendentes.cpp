// Temporary: handlers whose real implementation is still being written. Each function moves to
// its own file as it is built; this file disappears when the last one has moved.
#include "host/acoes.hpp"
#include "host/instalar.hpp"

namespace host {


}  // namespace host
