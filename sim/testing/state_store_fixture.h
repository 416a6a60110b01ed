#pragma once

// The tests of the state store on real files: a state in a scratch directory of its own,
// visited as the library and qdsim visit it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/state_file.h"
#include "sim/testing/broken_states.h"

namespace sim::testing {

class StateStore : public ::testing::Test {
  protected:
    fs::path State() const { return directory_.Path() / "reader.state"; }

    bool Visit(const std::function<void(SimulatedReader&)>& change,
               IfMissing ifMissing = IfMissing::kCreate) {
        error_.clear();
        return WithState(State(), change, &error_, ifMissing);
    }
    QDHANDLE Open() {
        QDHANDLE handle = 0;
        Visit([&](SimulatedReader& reader) {
            uint32_t index = 0;
            handle = reader.QDOpenVktUsbStor(&index);
        });
        return handle;
    }
    // A visit removes the temporary file of the ended process `dead` and keeps those of the
    // running process `alive` and of another state.
    void ExpectTemporariesOfEndedProcessesRemoved(std::uint32_t dead, std::uint32_t alive,
                                                  unsigned aliveNumber) {
        const std::string prefix = State().string() + ".tmp.";
        const fs::path ended = prefix + std::to_string(dead) + ".0";
        const fs::path running = prefix + std::to_string(alive) + "." + std::to_string(aliveNumber);
        const fs::path unrelated =
            directory_.Path() / ("other.state.tmp." + std::to_string(dead) + ".0");
        for (const fs::path& path : {ended, running, unrelated}) {
            testing_files::WriteFileBytes(path, "half a state");
        }
        ASSERT_TRUE(Visit([](SimulatedReader& reader) { reader.Unplug(); })) << error_;
        EXPECT_FALSE(fs::exists(ended));
        EXPECT_TRUE(fs::exists(running));
        EXPECT_TRUE(fs::exists(unrelated));
    }

    testing_files::TempDir directory_;
    std::string error_;
};

}  // namespace sim::testing
