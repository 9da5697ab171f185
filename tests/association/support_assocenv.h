#pragma once
// A desktop of its own for each association test: every XDG folder, the home folder and the
// program folder point into a scratch folder, so no test reads or writes the user's real
// associations.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "testutil.h"

namespace zv::test {

class AssocEnvTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string configHome() const { return root_.file("config/"); }     // XDG_CONFIG_HOME
    std::string dataHome() const { return root_.file("data/"); }         // XDG_DATA_HOME
    std::string systemData() const { return root_.file("sysdata/"); }    // XDG_DATA_DIRS
    std::string systemConfig() const { return root_.file("sysconf/"); }  // XDG_CONFIG_DIRS
    std::string programDir() const { return root_.file("prog/"); }       // AppPath
    std::string scratch(const std::string& name) const { return root_.file(name); }

    // Writes text to a file, creating its folders.
    static void Put(const std::string& path, const std::string& text);
    // The file's text, or nullopt when it cannot be read.
    static std::optional<std::string> Get(const std::string& path);

    std::string MimeAppsText() const;  // the user's mimeapps.list, '' when missing

private:
    TempDir root_;
    std::map<std::string, std::optional<std::string>> savedEnv_;
    std::string savedAppPath_;
};

}  // namespace zv::test
