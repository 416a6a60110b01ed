#pragma once

// The tests of the state store on real files: a state in a scratch directory of its own,
// visited as the library and qdsim visit it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/broken_states_test.h"
#include "sim/state_file.h"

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

    testing_files::TempDir directory_;
    std::string error_;
};

}  // namespace sim::testing
