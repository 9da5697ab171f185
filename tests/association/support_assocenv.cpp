/*
 * Points the XDG folders, HOME and the program folder into the fixture's scratch folder before a
 * test and puts the saved values back after it. The environment and AppPath belong to the whole
 * process, so setup saves each before changing it. The file helpers take explicit paths; a file
 * that cannot be opened reads as nullopt there, but as empty text through MimeAppsText.
 */
#include "support_assocenv.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/classes/sysutils.h"
#include "platform/system/paths.h"

namespace zv::test {

namespace {
// A variable that SetUp changes has to be listed here, or TearDown will not restore it.
const char* const kVars[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS",
                             "XDG_CONFIG_DIRS", "HOME",          "XDG_CURRENT_DESKTOP"};
}

void AssocEnvTest::SetUp() {
    for (const char* v : kVars) {
        const char* old = std::getenv(v);
        // nullopt marks a variable that was not set, so TearDown unsets it again instead of
        // leaving it empty.
        savedEnv_[v] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    for (const auto& d : {configHome(), dataHome(), systemData(), systemConfig(), programDir()}) ForceDirectories(d);
    ::setenv("XDG_CONFIG_HOME", configHome().c_str(), 1);
    ::setenv("XDG_DATA_HOME", dataHome().c_str(), 1);
    ::setenv("XDG_DATA_DIRS", systemData().c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", systemConfig().c_str(), 1);
    ::setenv("HOME", root_.file("home/").c_str(), 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
    savedAppPath_ = AppPath;
    AppPath = programDir();
    SetProgramFolderForTesting(programDir());
}

void AssocEnvTest::TearDown() {
    for (const auto& [name, value] : savedEnv_) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    AppPath = savedAppPath_;
    SetProgramFolderForTesting("");
}

void AssocEnvTest::Put(const std::string& path, const std::string& text) {
    ForceDirectories(ExtractFilePath(path));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // A failed ASSERT returns from this helper only; the calling test runs on.
    ASSERT_TRUE(out.good()) << path;
}

std::optional<std::string> AssocEnvTest::Get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string AssocEnvTest::MimeAppsText() const {
    return Get(configHome() + "mimeapps.list").value_or("");
}

}  // namespace zv::test
