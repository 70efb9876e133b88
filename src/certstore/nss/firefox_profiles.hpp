// The user's Firefox profiles as the source reads them: which profiles there are and which is the
// default, the modules each registers, and the default profile's own certificate database.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace certstore::nss {

// The "key=value" lines of an INI file, by section.
std::map<std::string, std::map<std::string, std::string>> readIni(const std::string& path);

// Profiles by their folders' paths.
struct Profiles {
    std::vector<std::string> all;
    std::optional<std::string> preferred;  // the default profile, when one is named
};

// The profiles named in ~/.mozilla/firefox/profiles.ini, and the default one: the one that
// installs.ini or an install section of profiles.ini names, else the one marked Default=1.
Profiles firefoxProfiles(const std::string& home);

// The libraries of the modules registered in a profile's pkcs11.txt, with their names. NSS's own
// modules, built-in roots and Firefox's helpers are left out: they hold no token keys.
std::vector<std::pair<std::string, std::string>> profileModules(const std::string& profile);

// Opens the default Firefox profile's own database, read-only, as one more software token.
void openProfileDatabase(const std::string& profile, const std::string& mainDatabase);

}  // namespace certstore::nss
