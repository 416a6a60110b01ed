#pragma once
// Dialog tests with the real worker: the shipped image, an in-process reader of scheme 2 with
// flash code 1140, and the device object, on the test's clock; the test's dialog sets
// g_pMainDlg. At the end everything is put back, the device object released if the worker
// left it.

#include <cstdint>
#include <vector>

#include "firmware/image_generator.h"
#include "platform/clock.h"
#include "reader/process_globals.h"
#include "reader/reader_device.h"
#include "reader/reader_library.h"
#include "sim/simulated_reader.h"

namespace testing_dialog {

class InProcessReader {
  public:
    explicit InProcessReader(platform::Clock& clock) : reader(2, 0x1140) {
        platform::SetClock(&clock);
        SetLibrary(sim::BindInProcess(reader));
        g_pImageData = const_cast<std::uint8_t*>(image.data());
        g_nImageLength = static_cast<std::int32_t>(image.size());
        g_pReaderDevice = new CReaderDevice;
    }
    ~InProcessReader() {
        g_pMainDlg = nullptr;
        ReleaseReaderDevice();
        g_pImageData = nullptr;
        g_nImageLength = 0;
        SetLibrary(FailingReaderLibrary());
        platform::SetClock(nullptr);
    }
    InProcessReader(const InProcessReader&) = delete;
    InProcessReader& operator=(const InProcessReader&) = delete;

    const std::vector<std::uint8_t> image =
        firmware::GenerateFirmwareImage(firmware::kShippedVersion);
    sim::SimulatedReader reader;
};

}  // namespace testing_dialog
