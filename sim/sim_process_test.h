#pragma once

// Runs a command of the build through the shell for the tests of the shared simulated
// reader, with a temporary state file of its own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace sim::testing {

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

inline std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class StateDirectory {
  public:
    StateDirectory() {
        char pattern[] = "/tmp/qdsim-test-XXXXXX";
        directory_ = ::mkdtemp(pattern);
    }
    ~StateDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
    std::filesystem::path Directory() const { return directory_; }
    std::filesystem::path State() const { return directory_ / "reader.state"; }

    // `command` runs in the shell with QDSIM_STATE naming this state.
    Outcome Shell(const std::string& command) const {
        const auto out = directory_ / "out.txt";
        const auto err = directory_ / "err.txt";
        const std::string line = "export QDSIM_STATE='" + State().string() + "'; ( " + command +
                                 " ) >'" + out.string() + "' 2>'" + err.string() + "'";
        const int status = std::system(line.c_str());
        Outcome outcome;
        outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        outcome.out = ReadText(out);
        outcome.err = ReadText(err);
        return outcome;
    }
    Outcome Qdsim(const std::string& arguments) const {
        return Shell(std::string("'") + VELQUIN_BUILD_DIR + "/qdsim' " + arguments);
    }

  private:
    std::filesystem::path directory_;
};

}  // namespace sim::testing
