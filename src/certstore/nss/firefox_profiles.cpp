/*
 * Finds the Firefox profiles of a home folder and what NSS should load from them. readIni parses
 * profiles.ini and installs.ini into sections, and firefoxProfiles lists the profile folders and
 * picks a preferred one. profileModules reads the PKCS#11 modules that a profile registers in
 * pkcs11.txt, and openProfileDatabase opens a profile's certificate database read-only beside the
 * main one. Missing or unreadable files give empty results, never errors.
 */
#include "certstore/nss/firefox_profiles.hpp"

#include "certstore/nss/module_discovery.hpp"
#include "certstore/nss/nss_api.hpp"
#include "common/files_linux.hpp"

namespace certstore::nss {

namespace {

// A path under a folder; a name that is itself absolute stands alone, as profiles.ini means it.
std::string under(const std::string& folder, const std::string& name) {
    // An empty folder leaves the name as given.
    if (name.starts_with("/") || folder.empty()) return name;
    return folder.ends_with("/") ? folder + name : folder + "/" + name;
}

}  // namespace

std::map<std::string, std::map<std::string, std::string>> readIni(const std::string& path) {
    std::map<std::string, std::map<std::string, std::string>> r;
    const auto text = qa::files::read(path);
    // An unreadable file gives no sections.
    if (!text) return r;
    std::string section;
    for (const std::string_view line : qa::files::lines(*text)) {
        if (line.starts_with("[") && line.ends_with("]")) {
            section = line.substr(1, line.size() - 2);
            // A section exists even when no keys follow it; keys before the first header are
            // dropped.
            r[section];
            continue;
        }
        // The line is split at the first '=', so a value may contain '='. Nothing is trimmed, and
        // a repeated key keeps its last value.
        const auto equals = line.find('=');
        if (equals != std::string_view::npos && !section.empty())
            r[section][std::string(line.substr(0, equals))] = line.substr(equals + 1);
    }
    return r;
}

Profiles firefoxProfiles(const std::string& home) {
    Profiles r;
    const std::string folder = under(under(home, ".mozilla"), "firefox");
    const auto profiles = readIni(under(folder, "profiles.ini"));
    const auto path = [&folder](const std::map<std::string, std::string>& s) -> std::optional<std::string> {
        const auto p = s.find("Path");
        if (p == s.end() || p->second.empty()) return std::nullopt;
        const auto rel = s.find("IsRelative");
        // A Path counts as relative unless IsRelative is exactly "0"; an absolute Path is kept
        // whole by under in any case.
        const bool relative = rel == s.end() || rel->second != "0";
        return relative ? under(folder, p->second) : p->second;
    };
    std::optional<std::string> marked;
    // Sections come in std::map order, sorted by name rather than in file order. With two
    // Default=1 profiles, the one whose section name sorts last wins, and "Profile10" sorts before
    // "Profile2".
    for (const auto& [section, valores] : profiles) {
        if (!section.starts_with("Profile")) continue;
        if (auto p = path(valores)) {
            r.all.push_back(*p);
            const auto d = valores.find("Default");
            if (d != valores.end() && d->second == "1") marked = *p;
        }
    }
    const auto installDefault = [&](const std::map<std::string, std::map<std::string, std::string>>& ini,
                                bool installOnly) -> std::optional<std::string> {
        for (const auto& [section, valores] : ini) {
            if (installOnly && !section.starts_with("Install")) continue;
            const auto d = valores.find("Default");
            if (d == valores.end() || d->second.empty()) continue;
            // A Default read here is joined to the Firefox folder unless it is absolute;
            // IsRelative is not consulted for it.
            return under(folder, d->second);
        }
        return std::nullopt;
    };
    // The preference order is: the first section of installs.ini that has a Default, then an
    // Install section of profiles.ini, then the profile marked Default=1, then the only profile
    // when there is exactly one. Otherwise preferred stays empty.
    r.preferred = installDefault(readIni(under(folder, "installs.ini")), false);
    if (!r.preferred) r.preferred = installDefault(profiles, true);
    if (!r.preferred) r.preferred = marked;
    if (!r.preferred && r.all.size() == 1) r.preferred = r.all.front();
    return r;
}

std::vector<std::pair<std::string, std::string>> profileModules(const std::string& profile) {
    std::vector<std::pair<std::string, std::string>> r;
    const auto text = qa::files::read(under(profile, "pkcs11.txt"));
    if (!text) return r;
    std::string library, name;
    const auto flush = [&] {
        // With no '/' in the text, rfind gives npos and npos + 1 wraps to 0, so the whole text
        // becomes the base name.
        const std::string base = library.substr(library.rfind('/') + 1);
        // A block with no library= line has an empty base name and is skipped, as are the trust
        // and client-certificate modules named here. Every other block is returned with its name=
        // value, which is empty when absent.
        const bool own = base.empty() || base == "libnssckbi.so" || base == "p11-kit-trust.so" ||
                         base == "libosclientcerts.so" || base == "libipcclientcerts.so";
        if (!own) r.emplace_back(library, name);
        library.clear();
        name.clear();
    };
    for (const std::string_view line : qa::files::lines(*text)) {
        // A block ends at an empty line and at the end of the file; within a block, a repeated key
        // keeps its last value.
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

void openProfileDatabase(const std::string& profile, const std::string& mainDatabase) {
    if (!qa::files::exists(under(profile, "cert9.db"))) return;
    const std::string& folder = profile;
    std::string main = mainDatabase.starts_with("sql:") ? mainDatabase.substr(4) : mainDatabase;
    // When both paths resolve through realPath to the same folder, the profile is already the main
    // database, so it is not opened a second time.
    if (realPath(main) == realPath(folder)) return;
    // NSS's parameter string for the database quotes the folder with single quotes; a folder with one
    // cannot be named there.
    if (folder.find('\'') != std::string::npos || folder.find('"') != std::string::npos) return;
    // The database is opened read-only and labelled as a separate token. The result is discarded,
    // so a failure here is not reported to the caller.
    std::string spec = "configdir='sql:" + folder + "' tokenDescription='Firefox' flags=readOnly";
    // The slot stays open for the life of the process, as NSS's own database does.
    (void)api()->SECMOD_OpenUserDB(spec.c_str());
}

}  // namespace certstore::nss
