// tool.h: running the built tripletsim in a fresh folder per test, as a
// user would, and reading what it wrote. The test defines TRIPLETSIM_TOOL
// (tripletsim_add_tool_test does).
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tool {

struct Outcome {
    int status;
    std::string out, err;
    double seconds;  // wall time of the run
};

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A fresh folder per test, so that output files cannot mix.
class Test : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = ::testing::TempDir() + "tripletsim_tool_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Runs `prefix tool args` in the test's folder through the shell, args as
    // written; prefix may be a pipe's writing half ("printf ... |"), otherwise
    // standard input is empty.
    Outcome run(const std::string& args, const std::string& prefix = "") const {
        const std::string out = path("stdout"), err = path("stderr");
        const std::string input = prefix.empty() ? " </dev/null" : "";
        const std::string command = "cd '" + dir_ + "' && " + prefix + " '" TRIPLETSIM_TOOL "' " + args +
                                    " >'" + out + "' 2>'" + err + "'" + input;
        const auto start = std::chrono::steady_clock::now();
        const int raw = std::system(command.c_str());
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err), took.count()};
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // Writes a file into the test's folder; returns its path.
    std::string write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
        return path(name);
    }

    std::string dir_;
};

}  // namespace tool
