// The form of a proxy an administrator names: read by the platform's HTTPS fetch, which refuses to
// fetch through anything else, and shown by the diagnostic report.
#pragma once

#include <string_view>

namespace host {

// Whether the text is a proxy as "host:port": a host name, an IPv4 address or an IPv6 address in
// brackets, a colon and a port from 1 to 65535, nothing else.
bool proxyValido(std::string_view texto);

}  // namespace host
