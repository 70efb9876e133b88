// Reading the user's Firefox profiles (which one is the default, the modules each registers) and
// the plain file reading under it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "certstore/nss/firefox_profiles.hpp"
#include "common/files_linux.hpp"

namespace {

// Each instance makes its own home folder: mkdtemp fills the XXXXXX suffix of the local array in
// place, and raiz copies the result before the array goes out of scope. The .mozilla folder is
// made before .mozilla/firefox because mkdir creates only the last component.
struct Casa {
    Casa() {
        char modelo[] = "/tmp/qa-perfis-XXXXXX";
        raiz = mkdtemp(modelo);
        firefox = raiz + "/.mozilla/firefox";
        ::mkdir((raiz + "/.mozilla").c_str(), 0700);
        ::mkdir(firefox.c_str(), 0700);
    }
    // Removing the whole tree when the object goes out of scope gives each case and each test a
    // fresh, empty folder.
    ~Casa() { std::system(("rm -rf '" + raiz + "'").c_str()); }
    // ASSERT_TRUE inside a void member returns only from this helper, so the calling test goes on
    // with the failure recorded and the file name printed.
    void escrever(const std::string& nome, const std::string& texto) const {
        ASSERT_TRUE(qa::files::write(firefox + "/" + nome, texto)) << nome;
    }
    std::string raiz, firefox;
};

// Which profile is the default: installs.ini first, then an Install section of profiles.ini, then
// the profile marked Default=1, then the only profile; relative paths under the Firefox folder,
// absolute ones as they stand; Windows line ends read as Unix ones.
TEST(FirefoxProfiles, PreferredProfile) {
    struct Caso {
        const char* nome;
        std::string perfis, instalacoes;
        std::vector<std::string> todos;  // relative to the Firefox folder unless absolute
        std::string preferido;           // empty: none
    };
    const std::vector<Caso> casos = {
        {"marcado", "[Profile0]\nPath=a.default\nDefault=1\n\n[Profile1]\nPath=b.outro\n", "",
         {"a.default", "b.outro"}, "a.default"},
        {"fins de linha do Windows", "[Profile0]\r\nPath=a.default\r\nIsRelative=1\r\nDefault=1\r\n", "",
         {"a.default"}, "a.default"},
        {"absoluto", "[Profile0]\nIsRelative=0\nPath=/srv/perfil\n", "", {"/srv/perfil"}, "/srv/perfil"},
        {"installs.ini manda", "[Profile0]\nPath=a\nDefault=1\n[Profile1]\nPath=b\n", "[ABCDEF]\nDefault=b\n",
         {"a", "b"}, "b"},
        {"seção Install", "[Install0123]\nDefault=/opt/p\n[Profile0]\nPath=a\nDefault=1\n[Profile1]\nPath=b\n", "",
         {"a", "b"}, "/opt/p"},
        {"nenhum marcado", "[Profile0]\nPath=a\n[Profile1]\nPath=b\n", "", {"a", "b"}, ""},
        {"sem Path", "[Profile0]\nName=x\n[General]\nStartWithLastProfile=1\n", "", {}, ""},
    };
    // A new Casa per case keeps one case's files from reaching the next, and SCOPED_TRACE adds the
    // case name to any failure inside the loop.
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        Casa casa;
        casa.escrever("profiles.ini", c.perfis);
        if (!c.instalacoes.empty()) casa.escrever("installs.ini", c.instalacoes);
        // Builds expected paths as the reader should: 'a.default' becomes
        // <raiz>/.mozilla/firefox/a.default, while '/srv/perfil' and '/opt/p' stay as given.
        const auto caminho = [&](const std::string& p) { return p.starts_with("/") ? p : casa.firefox + "/" + p; };
        std::vector<std::string> esperados;
        for (const auto& p : c.todos) esperados.push_back(caminho(p));
        // firefoxProfiles receives the home folder, not the Firefox folder; all holds every
        // profile with a Path, in file order, so sections without one add nothing.
        const auto r = certstore::nss::firefoxProfiles(casa.raiz);
        EXPECT_EQ(r.all, esperados);
        if (c.preferido.empty()) {
            EXPECT_FALSE(r.preferred);
        } else {
            EXPECT_EQ(r.preferred.value_or("(nenhum)"), caminho(c.preferido));
        }
    }
    EXPECT_TRUE(certstore::nss::firefoxProfiles("/nao/existe").all.empty());
}

// A profile's modules: Firefox's own and NSS's are left out, whatever folder names them.
TEST(FirefoxProfiles, ProfileModules) {
    Casa casa;
    ::mkdir((casa.firefox + "/p").c_str(), 0700);
    // Blocks are separated by blank lines; two use Windows line ends, and the last puts name
    // before library with no final newline, so neither line ends nor key order may matter.
    ASSERT_TRUE(qa::files::write(casa.firefox + "/p/pkcs11.txt",
                                     "library=\nname=NSS Internal PKCS #11 Module\n\n"
                                     "library=/usr/lib/x86_64-linux-gnu/nss/libnssckbi.so\nname=Builtin Roots\n\n"
                                     "library=libosclientcerts.so\nname=OS Client Cert Module\r\n\r\n"
                                     "library=/usr/lib/libtoken.so\r\nname=Token da Empresa\r\n\r\n"
                                     "name=Outro\nlibrary=opensc-pkcs11.so"));
    // Only two modules remain, as (library, name) pairs in file order; the entry with an empty
    // library and those whose file is libnssckbi.so or libosclientcerts.so, with or without a
    // folder, are dropped.
    EXPECT_EQ(certstore::nss::profileModules(casa.firefox + "/p"),
              (std::vector<std::pair<std::string, std::string>>{{"/usr/lib/libtoken.so", "Token da Empresa"},
                                                                {"opensc-pkcs11.so", "Outro"}}));
    EXPECT_TRUE(certstore::nss::profileModules(casa.firefox + "/nenhum").empty());
}

TEST(FilesLinux, LinesAndLimit) {
    using V = std::vector<std::string_view>;
    // lines splits on \n and drops a \r that ends a line; a final newline adds no empty line, so
    // '' gives none and 'a\n' gives one, while empty lines at the start or middle are kept.
    EXPECT_EQ(qa::files::lines(""), V{});
    EXPECT_EQ(qa::files::lines("a\n"), V{"a"});
    EXPECT_EQ(qa::files::lines("a\r\n\r\nb"), (V{"a", "", "b"}));
    EXPECT_EQ(qa::files::lines("\n\nc\r"), (V{"", "", "c"}));
    Casa casa;
    const std::string f = casa.raiz + "/f";
    // The second argument to read is a size ceiling in bytes: a 10000-byte file reads with 10000
    // and fails with 9999, so a file exactly at the limit is accepted.
    ASSERT_TRUE(qa::files::write(f, std::string(10000, 'x')));
    EXPECT_EQ(qa::files::read(f).value_or("").size(), 10000u);
    EXPECT_EQ(qa::files::read(f, 10000).value_or("").size(), 10000u);
    EXPECT_FALSE(qa::files::read(f, 9999));
    ASSERT_TRUE(qa::files::write(f, "curto"));
    EXPECT_EQ(qa::files::read(f).value_or(""), "curto");
    EXPECT_FALSE(qa::files::read(casa.raiz + "/nao-existe"));
    EXPECT_TRUE(qa::files::isDirectory(casa.raiz));
    EXPECT_FALSE(qa::files::isDirectory(f));
    EXPECT_TRUE(qa::files::exists(f));
    // realPath resolves the '.' component, so both spellings reach the same path; a missing file
    // gives no value.
    EXPECT_EQ(qa::files::realPath(casa.raiz + "/./f"), qa::files::realPath(f));
    EXPECT_FALSE(qa::files::realPath(casa.raiz + "/nao-existe"));
}

}  // namespace
