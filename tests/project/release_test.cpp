// The release's one version, the package's version for each Debian release, and the build's flags as the
// package needs them.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/program_info.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

namespace velkoran {
namespace {

namespace fs = std::filesystem;

struct ShellRun {
    int exit_code = -1;
    std::string output;  // standard output; the standard error goes to the test's log
};

ShellRun run_shell(const std::string& command) {
    ShellRun result;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (pipe == nullptr) return result;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get()))
        result.output.append(buffer, n);
    const int status = pclose(pipe.release());
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string trimmed_line(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

const fs::path kSource = VELKORAN_SOURCE;
const fs::path kBuild = VELKORAN_BUILD_DIR;

// The first entry of debian/changelog as Debian's tools read it: the version in the parentheses, the date on
// its closing line, its items.
struct ChangelogEntry {
    std::string version;                       // "0.4.0-1"
    std::string day, month, year;              // "17", "Dec", "2026"
    std::vector<std::string> item_beginnings;  // each item's first line
};

std::optional<ChangelogEntry> first_entry() {
    std::istringstream in(test::read_text(kSource / "debian/changelog"));
    ChangelogEntry entry;
    std::string line;
    if (!std::getline(in, line) || !line.starts_with("velkoran (")) return std::nullopt;
    entry.version = line.substr(10, line.find(')') - 10);
    while (std::getline(in, line)) {
        if (line.starts_with("  * ")) entry.item_beginnings.push_back(line.substr(4));
        if (line.starts_with(" -- ")) {
            // " -- Name <address>  Thu, 17 Dec 2026 12:00:00 +0000"
            std::istringstream date(line.substr(line.find(">  ") + 3));
            std::string weekday;
            date >> weekday >> entry.day >> entry.month >> entry.year;
            return entry;
        }
    }
    return std::nullopt;
}

// The program's version is the upstream part of the changelog's: no epoch, no Debian revision.
TEST(Release, TheProgramsVersionIsTheChangelogsUpstreamVersion) {
    const auto entry = first_entry();
    ASSERT_TRUE(entry);
    std::string upstream = entry->version;
    if (const auto colon = upstream.find(':'); colon != std::string::npos) upstream.erase(0, colon + 1);
    upstream.erase(upstream.rfind('-'));
    EXPECT_EQ(kProgramVersion, upstream);
    EXPECT_EQ(game_window_title("", ""), std::string("Velkoran v") + upstream);
}

// The metadata and the manual pages the package installs name the changelog's version, and the release's
// date and items; the metadata names the licence.
TEST(Release, TheInstalledMetadataAndManualPagesNameTheChangelogsRelease) {
    const auto entry = first_entry();
    ASSERT_TRUE(entry);
    const std::vector<std::string> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::vector<std::string> month_words = {"January",   "February", "March",    "April",
                                                  "May",       "June",     "July",     "August",
                                                  "September", "October",  "November", "December"};
    const auto month = std::find(months.begin(), months.end(), entry->month) - months.begin();
    ASSERT_LT(month, 12);
    const std::string number = (month < 9 ? "0" : "") + std::to_string(month + 1);
    const std::string day = (entry->day.size() == 1 ? "0" : "") + entry->day;

    const std::string metadata = test::read_text(kBuild / "org.velkoran.Velkoran.metainfo.xml");
    EXPECT_NE(metadata.find("<release version=\"" + std::string(kProgramVersion) + "\" date=\"" +
                            entry->year + "-" + number + "-" + day + "\">"),
              std::string::npos)
        << metadata;
    ASSERT_FALSE(entry->item_beginnings.empty());
    for (const std::string& item : entry->item_beginnings)
        EXPECT_NE(metadata.find("<p>" + item), std::string::npos) << item;
    EXPECT_NE(metadata.find("<project_license>GPL-3.0-or-later</project_license>"), std::string::npos);
    EXPECT_EQ(metadata.find('@'), std::string::npos) << "a placeholder left unfilled";

    for (const char* page : {"velkoran.6", "velkoran-tamrel-demo.6", "velkoran-vrlenk-demo.6"}) {
        const std::string text = test::read_text(kBuild / "man" / page);
        const std::string first_line = text.substr(0, text.find('\n'));
        EXPECT_NE(first_line.find("\"" + month_words[month] + " " + entry->year + "\" \"Velkoran " +
                                  std::string(kProgramVersion) + "\""),
                  std::string::npos)
            << page << ": " << first_line;
    }
}

// The release number from /etc/os-release and /etc/debian_version, whatever they hold: a released Debian
// has VERSION_ID; testing and unstable have none, only a codename; a point release's debian_version has
// the number. What names no Debian release is refused, never written into a version.
TEST(Release, TheDebianReleaseComesFromWhatTheSystemSays) {
    const struct {
        const char* os_release;
        const char* debian_version;  // nullptr: no such file
        const char* number;          // nullptr: refused
    } cases[] = {
        {"ID=debian\nVERSION_ID=\"12\"\nVERSION_CODENAME=bookworm\n", "12.8\n", "12"},
        {"PRETTY_NAME=\"Debian GNU/Linux 13 (trixie)\"\nID=debian\nVERSION_ID=\"13\"\n", "13.1\n", "13"},
        {"ID=debian\nVERSION_CODENAME=trixie\n", "trixie/sid\n", "13"},
        {"ID=debian\n", "trixie/sid\n", "13"},
        {"ID=debian\n", "12.4\n", "12"},
        {"ID='debian'\nVERSION_ID='12'\n", nullptr, "12"},
        {"ID=debian\nVERSION_CODENAME=someday\n", "someday/sid\n", nullptr},
        {"ID=debian\n", nullptr, nullptr},
        {"ID=ubuntu\nID_LIKE=debian\nVERSION_ID=\"24.04\"\n", "trixie/sid\n", nullptr},
        {"", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.os_release) + " | " + (c.debian_version ? c.debian_version : "(none)"));
        const test::TempDir root;
        root.write("etc/os-release", c.os_release);
        if (c.debian_version) root.write("etc/debian_version", c.debian_version);
        const std::string script = quoted((kSource / "scripts/debian-release").string());
        const std::string env = "VELKORAN_OS_ROOT=" + quoted(root.path().string()) + " ";
        const ShellRun number = run_shell(env + script);
        const ShellRun version = run_shell(env + script + " --package-version 0.4.0-1");
        if (c.number == nullptr) {
            EXPECT_NE(number.exit_code, 0) << number.output;
            EXPECT_NE(version.exit_code, 0) << version.output;
            EXPECT_EQ(version.output, "");
        } else {
            EXPECT_EQ(number.exit_code, 0);
            EXPECT_EQ(trimmed_line(number.output), c.number);
            EXPECT_EQ(trimmed_line(version.output), std::string("0.4.0-1~deb") + c.number + "u1");
        }
    }
}

// apt orders the packages as a system's upgrades need: Debian 12's below Debian 13's, both below the same
// version built by Debian itself and below the next version for either release.
TEST(Release, AptOrdersThePackagesVersionsAcrossReleasesAndUpgrades) {
    if (run_shell("command -v dpkg >/dev/null").exit_code != 0) GTEST_SKIP() << "dpkg is not installed";
    const auto package_version = [](const char* release, const std::string& source_version) {
        const test::TempDir root;
        root.write("etc/os-release", std::string("ID=debian\nVERSION_ID=") + release + "\n");
        return trimmed_line(run_shell("VELKORAN_OS_ROOT=" + quoted(root.path().string()) + " " +
                                      quoted((kSource / "scripts/debian-release").string()) +
                                      " --package-version " + source_version)
                                .output);
    };
    const std::vector<std::string> ascending = {
        package_version("12", "0.4.0-1"), package_version("13", "0.4.0-1"), "0.4.0-1",
        package_version("12", "0.4.0-2"), package_version("12", "0.4.1-1"), package_version("13", "0.4.1-1"),
    };
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        EXPECT_EQ(
            run_shell("dpkg --compare-versions " + quoted(ascending[i]) + " lt " + quoted(ascending[i + 1]))
                .exit_code,
            0)
            << ascending[i] << " sorts below " << ascending[i + 1];
    }
}

// The packages a developer's machine gets are the control file's Build-Depends, each once, whatever the
// field's syntax around the names; debhelper only with the packaging tools.
TEST(Release, TheInstalledPackagesAreTheControlFilesBuildDepends) {
    const test::TempDir dir;
    const fs::path control =
        dir.write("control",
                  "Source: sample\n"
                  "Build-Depends: debhelper-compat (= 13), first-dev (>= 1.2) [amd64 arm64],\n"
                  "               second-dev | other-dev,\n"
                  "               third <!nocheck>,\n"
                  " fourth-dev\n"
                  "Standards-Version: 4.6.2\n"
                  "\n"
                  "Package: sample\n"
                  "Depends: not-a-build-dependency\n");
    const std::string list = "VELKORAN_CONTROL=" + quoted(control.string()) + " " +
                             quoted((kSource / "scripts/install-deps").string()) + " --list";
    const ShellRun plain = run_shell(list);
    ASSERT_EQ(plain.exit_code, 0);
    std::istringstream lines(plain.output);
    std::vector<std::string> names;
    for (std::string line; std::getline(lines, line);)
        names.push_back(line);
    const std::set<std::string> wanted = {"first-dev", "second-dev", "third", "fourth-dev"};
    for (const std::string& name : wanted)
        EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name << " in:\n" << plain.output;
    for (const char* name :
         {"debhelper-compat", "debhelper", "other-dev", "not-a-build-dependency", "Standards-Version"})
        EXPECT_EQ(std::count(names.begin(), names.end(), name), 0) << name << " in:\n" << plain.output;
    const ShellRun packaging = run_shell(list + " deb");
    EXPECT_NE(packaging.output.find("\ndebhelper\n"), std::string::npos) << packaging.output;

    // The project's own control file: every Build-Depends is installed for a developer.
    const ShellRun own = run_shell(quoted((kSource / "scripts/install-deps").string()) + " --list");
    ASSERT_EQ(own.exit_code, 0);
    for (const char* name : {"libpython3-dev", "libsdl2-dev", "libgtest-dev", "xvfb", "fonts-inter"})
        EXPECT_NE(own.output.find(std::string("\n") + name + "\n"), std::string::npos) << name;
}

// The flags dpkg-buildflags gives, each of them, must be in the folder's configuration for the package to
// be made of it: a folder configured without any one of them is refused, naming it.
TEST(Release, APackageIsMadeOnlyOfAFolderConfiguredWithEveryHardeningFlag) {
    if (run_shell("command -v dpkg-buildflags >/dev/null").exit_code != 0)
        GTEST_SKIP() << "dpkg-buildflags is not installed (dpkg-dev)";
    const std::string configure = quoted((kSource / "scripts/configure").string());
    const std::string cache = test::read_text(kBuild / "CMakeCache.txt");
    const ShellRun own =
        run_shell("HARDENING=1 SANITIZE=0 " + configure + " --check " + quoted(kBuild.string()) + " 2>&1");
    if (own.exit_code != 0)
        GTEST_SKIP() << "this build is not hardened (HARDENING=0 or a sanitizer build): " << own.output;

    // Each flag of the compilers' and the linkers' variables, taken out of a copy of the cache in turn.
    std::vector<std::pair<std::string, std::string>> flags;  // variable, flag
    std::istringstream lines(cache);
    for (std::string line; std::getline(lines, line);) {
        for (const char* variable : {"CMAKE_C_FLAGS", "CMAKE_CXX_FLAGS", "CMAKE_EXE_LINKER_FLAGS",
                                     "CMAKE_SHARED_LINKER_FLAGS", "CMAKE_MODULE_LINKER_FLAGS"}) {
            const std::string key = std::string(variable) + ":STRING=";
            if (!line.starts_with(key)) continue;
            std::istringstream words(line.substr(key.size()));
            for (std::string word; words >> word;)
                flags.emplace_back(variable, word);
        }
    }
    ASSERT_FALSE(flags.empty());
    for (const char* expected :
         {"-D_FORTIFY_SOURCE", "-fstack-protector-strong", "-Wl,-z,relro", "-Wl,-z,now"}) {
        EXPECT_TRUE(std::any_of(flags.begin(), flags.end(), [&](const auto& flag) {
            return flag.second.starts_with(expected);
        })) << expected;
    }
    for (const auto& [variable, flag] : flags) {
        SCOPED_TRACE(variable + " " + flag);
        const test::TempDir folder;
        std::string changed;
        std::istringstream in(cache);
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with(variable + ":STRING=")) {
                std::string value = " " + line.substr(variable.size() + 8) + " ";
                const auto at = value.find(" " + flag + " ");
                ASSERT_NE(at, std::string::npos);
                value.erase(at, flag.size() + 1);
                line = variable + ":STRING=" + value;
            }
            changed += line + "\n";
        }
        folder.write("CMakeCache.txt", changed);
        const ShellRun check = run_shell("HARDENING=1 SANITIZE=0 " + configure + " --check " +
                                         quoted(folder.path().string()) + " 2>&1");
        EXPECT_NE(check.exit_code, 0);
        EXPECT_NE(check.output.find("without " + flag + " in " + variable), std::string::npos)
            << check.output;
    }
}

// The package's rules check the folder whatever the environment says: `make deb HARDENING=0` (whose
// variables reach debian/rules) configures without the flags, and gets no package of it.
TEST(Release, ThePackagesRulesRefuseAFolderConfiguredWithoutHardeningWhateverTheEnvironmentSays) {
    if (run_shell("command -v dpkg-buildflags >/dev/null && command -v make >/dev/null").exit_code != 0)
        GTEST_SKIP() << "dpkg-buildflags (dpkg-dev) or make is not installed";
    const test::TempDir folder;
    folder.write("CMakeCache.txt",
                 "CMAKE_C_FLAGS:STRING=\nCMAKE_CXX_FLAGS:STRING=\nCMAKE_EXE_LINKER_FLAGS:STRING=\n");
    const ShellRun refused = run_shell("HARDENING=0 SANITIZE=1 make -s -C " + quoted(kSource.string()) +
                                       " -f debian/rules override_dh_auto_configure MAKEFILE_BUILD_DIR=" +
                                       quoted(folder.path().string()) + " 2>&1");
    EXPECT_NE(refused.exit_code, 0) << refused.output;
    EXPECT_NE(refused.output.find("was configured without -fstack-protector-strong in CMAKE_CXX_FLAGS"),
              std::string::npos)
        << refused.output;
}

// What the package installs is built as it is installed: no search path of the build folder that the
// install would have to swap out (it leaves the old path's length behind, so each build folder's package
// would differ), only the plugins' own folder where a plugin needs a library beside it.
TEST(Release, TheInstalledProgramsAndPluginsNameNoBuildFolder) {
    if (run_shell("command -v readelf >/dev/null").exit_code != 0) GTEST_SKIP() << "readelf is not installed";
    std::vector<fs::path> installed = {kBuild / "velkoran", kBuild / "velkoran-script",
                                       kBuild / "tools/tamrel-demo", kBuild / "tools/vrlenk-demo"};
    for (const auto& entry : fs::directory_iterator(kBuild / "plugins"))
        if (entry.path().extension() == ".so") installed.push_back(entry.path());
    ASSERT_GT(installed.size(), 4u);
    for (const fs::path& file : installed) {
        if (!fs::exists(file)) continue;  // not built by this build's targets yet
        const ShellRun dynamic =
            run_shell("readelf -d " + quoted(file.string()) + " | grep -E 'RPATH|RUNPATH'");
        std::istringstream lines(dynamic.output);
        for (std::string line; std::getline(lines, line);)
            EXPECT_NE(line.find("[$ORIGIN]"), std::string::npos) << file << ": " << line;
    }
}

// The Makefile asks nothing of dpkg-buildflags when it is read, before `deps` could have installed it:
// the flags come when the folder is configured, and `make deb` installs the packaging tools in the same
// step as the rest, before configuring.
TEST(Release, TheMakefileAsksForTheBuildFlagsOnlyWhenItConfigures) {
    if (run_shell("command -v make >/dev/null").exit_code != 0) GTEST_SKIP() << "make is not installed";
    const test::TempDir dir;
    const fs::path asked = dir / "asked";
    const fs::path stub =
        dir.write("bin/dpkg-buildflags", "#!/bin/sh\necho \"$@\" >>" + quoted(asked.string()) + "\n");
    fs::permissions(stub, fs::perms::owner_all);
    const ShellRun plan =
        run_shell("PATH=" + quoted((dir / "bin").string()) + ":\"$PATH\" make -n -s -C " +
                  quoted(kSource.string()) + " deb BUILD_DIR=" + quoted((dir / "build").string()));
    ASSERT_EQ(plan.exit_code, 0);
    EXPECT_FALSE(fs::exists(asked)) << test::read_text(asked);
    const auto deps = plan.output.find("./scripts/install-deps deb");
    const auto configure = plan.output.find("./scripts/configure ");
    ASSERT_NE(deps, std::string::npos) << plan.output;
    ASSERT_NE(configure, std::string::npos) << plan.output;
    EXPECT_LT(deps, configure) << plan.output;
    EXPECT_EQ(plan.output.find("./scripts/install-deps deb", deps + 1), std::string::npos)
        << "installed once";
}

}  // namespace
}  // namespace velkoran
