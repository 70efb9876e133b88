/*
 * Checks the text form of a proxy address by splitting it at the last colon into host and port,
 * then testing each by its characters alone, with no name lookup.
 */
#include "base/proxy.hpp"

#include <algorithm>
#include <string>

namespace host {

bool proxyValido(std::string_view t) {
    // The last colon is used so that the colons of a bracketed IPv6 address stay in the host. A
    // colon at position 0 would leave the host empty.
    const size_t doisPontos = t.rfind(':');
    if (doisPontos == std::string_view::npos || doisPontos == 0) return false;
    const std::string_view host = t.substr(0, doisPontos);
    const std::string_view porta = t.substr(doisPontos + 1);
    // The port has at most five digits, so stol cannot overflow before the range check. Leading
    // zeros pass: "00080" is port 80.
    if (porta.empty() || porta.size() > 5 ||
        !std::all_of(porta.begin(), porta.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const long numero = std::stol(std::string(porta));
    if (numero < 1 || numero > 65535) return false;
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return false;
        return std::all_of(host.begin() + 1, host.end() - 1, [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
                   c == '.';
        });
    }
    if (host.size() > 253 || host.front() == '.' || host.front() == '-') return false;
    return std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-';
    });
}

}  // namespace host
