#pragma once

// The simulated reader as the tool meets it: its library (libQdCRLib.so, QdCRLib.dll) loaded
// by its full path at run time, with a state of the test's own.

#include <gtest/gtest.h>

#include "platform/testing/environment.h"
#include "reader/reader_library.h"
#include "sim/testing/broken_states.h"
#include "sim/testing/sim_process.h"

namespace sim::testing {

class LoadedReader : public ::testing::Test {
  protected:
    void SetUp() override {
        testing_environment::Set("QDSIM_STATE", state_.State().string());
        library_ =
            LoadReaderLibrary(std::filesystem::path(VELQUIN_BUILD_DIR) / kReaderLibraryFileName)
                .library;
    }
    void TearDown() override { testing_environment::Unset("QDSIM_STATE"); }

    QDHANDLE Open() {
        uint32_t index = 0;
        return library_.QDOpenVktUsbStor(&index);
    }

    StateDirectory state_;
    ReaderLibrary library_;
};

}  // namespace sim::testing
