#pragma once

// Runs a command of the build through the shell for the tests of the shared simulated
// reader, with a temporary state file of its own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/testing/temp_files.h"

namespace sim::testing {

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

using testing_files::ReadFileBytes;

class StateDirectory {
  public:
    std::filesystem::path Directory() const { return directory_.Path(); }
    std::filesystem::path State() const { return Directory() / "reader.state"; }

    // `command` runs in the shell with QDSIM_STATE naming this state.
    Outcome Shell(const std::string& command) const {
        const auto out = Directory() / "out.txt";
        const auto err = Directory() / "err.txt";
        const std::string line = "export QDSIM_STATE='" + State().string() + "'; ( " + command +
                                 " ) >'" + out.string() + "' 2>'" + err.string() + "'";
        const int status = std::system(line.c_str());
        Outcome outcome;
        outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        outcome.out = ReadFileBytes(out);
        outcome.err = ReadFileBytes(err);
        return outcome;
    }
    Outcome Qdsim(const std::string& arguments) const {
        return Shell(std::string("'") + VELQUIN_BUILD_DIR + "/qdsim' " + arguments);
    }

  private:
    testing_files::TempDir directory_;
};

}  // namespace sim::testing
