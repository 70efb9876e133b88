// Where the browsers on Linux look for a native-messaging host's manifest: one table, read by
// registration (the per-user folders), by the diagnostic report (all of them) and by the Debian
// package (the system-wide ones, through deb/manifestos.cpp).
#pragma once

#include <array>
#include <string_view>

#include "host/registro.hpp"

namespace host {

struct PastaDeManifesto {
    Navegador navegador;  // whose manifest it takes: Chromium reads Chrome's
    const char* nome;     // the browser's name, as the diagnostic report shows it
    bool sistema;         // a system-wide folder (absolute), else one under the home folder (relative)
    std::string_view pasta;
};

inline constexpr std::array<PastaDeManifesto, 8> kPastasDeManifesto = {{
    {Navegador::chrome, "Chrome", false, ".config/google-chrome/NativeMessagingHosts"},
    {Navegador::chrome, "Chrome", true, "/etc/opt/chrome/native-messaging-hosts"},
    {Navegador::chrome, "Chromium", false, ".config/chromium/NativeMessagingHosts"},
    {Navegador::chrome, "Chromium", true, "/etc/chromium/native-messaging-hosts"},
    {Navegador::edge, "Edge", false, ".config/microsoft-edge/NativeMessagingHosts"},
    {Navegador::edge, "Edge", true, "/etc/opt/edge/native-messaging-hosts"},
    {Navegador::firefox, "Firefox", false, ".mozilla/native-messaging-hosts"},
    {Navegador::firefox, "Firefox", true, "/usr/lib/mozilla/native-messaging-hosts"},
}};

}  // namespace host
