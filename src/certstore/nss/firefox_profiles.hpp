// The user's Firefox profiles as the source reads them: which profiles there are and which is the
// default, the modules each registers, and the default profile's own certificate database.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace certstore::nss {

// The "key=value" lines of an INI file, by section.
std::map<std::string, std::map<std::string, std::string>> readIni(const std::filesystem::path& p);

struct Profiles {
    std::vector<std::filesystem::path> all;
    std::optional<std::filesystem::path> preferred;  // the default profile, when one is named
};

// The profiles named in ~/.mozilla/firefox/profiles.ini, and the default one: the one that
// installs.ini or an install section of profiles.ini names, else the one marked Default=1.
Profiles firefoxProfiles(const std::filesystem::path& home);

// The libraries of the modules registered in a profile's pkcs11.txt, with their names. NSS's own
// modules, built-in roots and Firefox's helpers are left out: they hold no token keys.
std::vector<std::pair<std::string, std::string>> profileModules(const std::filesystem::path& profile);

// Opens the default Firefox profile's own database, read-only, as one more software token.
void openProfileDatabase(const std::filesystem::path& profile, const std::string& mainDatabase);

}  // namespace certstore::nss
