#include "certstore/nss/firefox_profiles.hpp"

#include <fstream>

#include "certstore/nss/module_discovery.hpp"
#include "certstore/nss/nss_api.hpp"

namespace certstore::nss {

namespace fs = std::filesystem;

std::map<std::string, std::map<std::string, std::string>> readIni(const fs::path& p) {
    std::map<std::string, std::map<std::string, std::string>> r;
    std::ifstream f(p);
    std::string line, section;
    while (std::getline(f, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with("[") && line.ends_with("]")) {
            section = line.substr(1, line.size() - 2);
            r[section];
            continue;
        }
        const auto equals = line.find('=');
        if (equals != std::string::npos && !section.empty())
            r[section][line.substr(0, equals)] = line.substr(equals + 1);
    }
    return r;
}

Profiles firefoxProfiles(const fs::path& home) {
    Profiles r;
    const fs::path folder = home / ".mozilla" / "firefox";
    const auto profiles = readIni(folder / "profiles.ini");
    const auto path = [&folder](const std::map<std::string, std::string>& s) -> std::optional<fs::path> {
        const auto p = s.find("Path");
        if (p == s.end() || p->second.empty()) return std::nullopt;
        const auto rel = s.find("IsRelative");
        const bool relative = rel == s.end() || rel->second != "0";
        return relative ? folder / p->second : fs::path(p->second);
    };
    std::optional<fs::path> marked;
    for (const auto& [section, valores] : profiles) {
        if (!section.starts_with("Profile")) continue;
        if (auto p = path(valores)) {
            r.all.push_back(*p);
            const auto d = valores.find("Default");
            if (d != valores.end() && d->second == "1") marked = *p;
        }
    }
    const auto installDefault = [&](const std::map<std::string, std::map<std::string, std::string>>& ini,
                                bool installOnly) -> std::optional<fs::path> {
        for (const auto& [section, valores] : ini) {
            if (installOnly && !section.starts_with("Install")) continue;
            const auto d = valores.find("Default");
            if (d == valores.end() || d->second.empty()) continue;
            return fs::path(d->second).is_absolute() ? fs::path(d->second) : folder / d->second;
        }
        return std::nullopt;
    };
    r.preferred = installDefault(readIni(folder / "installs.ini"), false);
    if (!r.preferred) r.preferred = installDefault(profiles, true);
    if (!r.preferred) r.preferred = marked;
    if (!r.preferred && r.all.size() == 1) r.preferred = r.all.front();
    return r;
}

std::vector<std::pair<std::string, std::string>> profileModules(const fs::path& profile) {
    std::vector<std::pair<std::string, std::string>> r;
    std::ifstream f(profile / "pkcs11.txt");
    std::string line, library, name;
    const auto flush = [&] {
        const std::string base = fs::path(library).filename().string();
        const bool own = base.empty() || base == "libnssckbi.so" || base == "p11-kit-trust.so" ||
                             base == "libosclientcerts.so" || base == "libipcclientcerts.so";
        if (!own) r.emplace_back(library, name);
        library.clear();
        name.clear();
    };
    while (std::getline(f, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) {
            flush();
        } else if (line.starts_with("library=")) {
            library = line.substr(8);
        } else if (line.starts_with("name=")) {
            name = line.substr(5);
        }
    }
    flush();
    return r;
}

void openProfileDatabase(const fs::path& profile, const std::string& mainDatabase) {
    std::error_code ec;
    if (!fs::exists(profile / "cert9.db", ec)) return;
    const std::string folder = profile.string();
    std::string main = mainDatabase.starts_with("sql:") ? mainDatabase.substr(4) : mainDatabase;
    if (realPath(main) == realPath(folder)) return;
    // NSS's parameter string for the database quotes the folder with single quotes; a folder with one
    // cannot be named there.
    if (folder.find('\'') != std::string::npos || folder.find('"') != std::string::npos) return;
    std::string spec = "configdir='sql:" + folder + "' tokenDescription='Firefox' flags=readOnly";
    // The slot stays open for the life of the process, as NSS's own database does.
    (void)api()->SECMOD_OpenUserDB(spec.c_str());
}

}  // namespace certstore::nss
