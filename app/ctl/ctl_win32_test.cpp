// velquinctl.exe under wine with the simulated reader's QdCRLib.dll beside it: status, an
// update by each scheme, and the exit codes. Each test has a reader state and an update lock
// folder of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/testing/environment.h"
#include "platform/testing/process_win32.h"
#include "platform/testing/temp_files.h"
#include "platform/update_lock.h"
#include "platform/wide_text_win32.h"
#include "sim/testing/kept_records.h"
#include "sim/testing/sim_process.h"

namespace {

using nlohmann::json;

// Drives the built velquinctl.exe as a separate process against the simulated reader whose state
// lies in sim_. Reader prepares that state through qdsim, Run starts the tool and collects its
// answer, and SimVersion asks the simulator directly, so a test can hold what the tool reports
// against what the reader contains.
class VelquinctlExe : public testing::Test {
  protected:
    // The tool runs in a process of its own and gets both paths from the environment, so they have
    // to be set before the first Run or Qdsim of a test. The lock folder also applies to this
    // process, which ExitCodes relies on when it takes the lock itself.
    void SetUp() override {
        testing_environment::Set("QDSIM_STATE", sim_.State().string());
        testing_environment::Set("VELQUIN_LOCK_DIR", sim_.Directory().string());
    }
    // The environment outlives the fixture object; left set, the variables would still name this
    // test's folder when the next test starts.
    void TearDown() override {
        testing_environment::Unset("QDSIM_STATE");
        testing_environment::Unset("VELQUIN_LOCK_DIR");
    }

    // ASSERT_EQ returns from this helper only, so after a failed qdsim command the test is marked
    // failed but its body runs on.
    void Reader(const std::string& arguments) const {
        const auto outcome = sim_.Qdsim(arguments);
        ASSERT_EQ(outcome.code, 0) << outcome.err;
    }
    // Exit code and, for --json, the object printed.
    std::pair<int, json> Run(const std::wstring& arguments) const {
        const auto run =
            testing_process::RunProcess(std::filesystem::path(VELQUIN_BUILD_DIR) / "velquinctl.exe",
                                        arguments, sim_.Directory());
        // Parsing starts at the first brace, so text printed ahead of the object is skipped.
        // Output without a brace gives a null json, and the false argument turns malformed text
        // into a discarded value instead of an exception.
        const std::size_t brace = run.output.find('{');
        return {static_cast<int>(run.exitCode),
                brace == std::string::npos ? json()
                                           : json::parse(run.output.substr(brace), nullptr, false)};
    }
    // Asks the simulator and not velquinctl, so a wrong claim by the tool about the version it
    // wrote cannot confirm itself.
    std::string SimVersion() const {
        return json::parse(sim_.Qdsim("status --json").out)["version"].get<std::string>();
    }

    sim::testing::StateDirectory sim_;
};

TEST_F(VelquinctlExe, StatusAndImage) {
    // Version 1140 is older than the embedded 1148, which is what makes update_needed true below.
    Reader("reset --scheme 1 --version 1140 --comeback-ms 10 --no-latency");
    auto [code, status] = Run(L"status --json");
    ASSERT_EQ(code, 0);
    EXPECT_EQ(status["reader"]["version"], "1140");
    EXPECT_EQ(status["scheme"], 1);
    EXPECT_EQ(status["update_needed"], true);
    std::tie(code, status) = Run(L"image --json");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(status["image"]["version"], "1148");
    EXPECT_EQ(status["image"]["size"], 131072);
}

TEST_F(VelquinctlExe, UpdatesByEachScheme) {
    for (const char* scheme : {"0", "1", "2"}) {
        SCOPED_TRACE(scheme);
        // The reset puts 1140 back in each round. Without it the second round would meet the 1148
        // written by the first and end as up_to_date, with nothing written by that scheme.
        Reader(std::string("reset --version 1140 --comeback-ms 10 --no-latency --scheme ") +
               scheme);
        const auto [code, result] = Run(L"update --yes --json");
        EXPECT_EQ(code, 0);
        EXPECT_EQ(result["outcome"], "updated");
        EXPECT_EQ(result["scheme"], std::stoi(scheme));
        EXPECT_EQ(result["reader_after"]["version"], "1148");
        EXPECT_EQ(SimVersion(), "1148");
    }
    // The last round left 1148 in the reader, the same version as the image, so this run has
    // nothing to write and still exits with 0.
    const auto [code, result] = Run(L"update --yes --json");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(result["outcome"], "up_to_date");
}

TEST_F(VelquinctlExe, ExitCodes) {
    Reader("reset --scheme 2 --version 1140 --comeback-ms 10 --no-latency");
    // The fault applies to each call of QDWriteFlash2, so no repeated attempt can succeed. The
    // update ends in its write step with exit code 1 and the reader is left in ROM code.
    ASSERT_EQ(sim_.Qdsim("fault fail --op QDWriteFlash2 --times always").code, 0);
    auto [code, result] = Run(L"update --yes --json");
    EXPECT_EQ(code, 1);
    EXPECT_EQ(result["failed_step"], "write");
    EXPECT_EQ(result["reader_after"]["mode"], "rom");

    // 1150 is newer than the image's 1148, so without --allow-older the update is refused with 5.
    Reader("reset --version 1150 --comeback-ms 10 --no-latency");
    EXPECT_EQ(Run(L"update --yes").first, 5);
    {
        // The test process plays the other update by holding the exclusive lock. --allow-older
        // rules out the refusal with 5, so the lock is what decides, and without --wait the tool
        // gives up at once with 3. The block ends the lock object's life before the later runs.
        platform::UpdateLock lock;
        ASSERT_EQ(lock.TryLock(platform::UpdateLock::Mode::kExclusive),
                  platform::UpdateLock::Result::kTaken);
        EXPECT_EQ(Run(L"update --yes --allow-older").first, 3);
    }
    // Both command lines fail in ParseOptions, the first for an option given twice, the second for
    // a value that is no number, so main returns 64 without loading the device library.
    EXPECT_EQ(Run(L"status --json --json").first, 64);
    EXPECT_EQ(Run(L"update --yes --wait x").first, 64);
    // Still 1150: none of the refused runs above wrote the image.
    EXPECT_EQ(SimVersion(), "1150");
    // Unplugging comes last because the checks above need a reader that answers.
    ASSERT_EQ(sim_.Qdsim("unplug").code, 0);
    EXPECT_EQ(Run(L"update --yes").first, 2);
}

// The record goes to the lock folder's "records" (the test's own) and to the new file asked
// for; a name that is taken is refused before the reader is touched.
TEST_F(VelquinctlExe, AnUpdateLeavesARecordThatTheListingShows) {
    Reader("reset --scheme 2 --version 1140 --comeback-ms 10 --no-latency");
    const std::filesystem::path taken = sim_.Directory() / "taken.jsonl";
    testing_files::WriteFileBytes(taken, "precious");
    // The quotes keep a path with spaces one argument. Creating the file fails because the name
    // exists, and main reports that as a usage error; the next two lines check that neither the
    // file nor the reader changed.
    EXPECT_EQ(Run(L"update --yes --record \"" + taken.wstring() + L"\"").first, 64);
    EXPECT_EQ(testing_files::ReadFileBytes(taken), "precious");
    EXPECT_EQ(SimVersion(), "1140");

    const std::filesystem::path file = sim_.Directory() / "update.jsonl";
    const auto [code, result] = Run(L"update --yes --json --record \"" + file.wstring() + L"\"");
    ASSERT_EQ(code, 0);
    ASSERT_TRUE(result["record"].is_string()) << result.dump();
    // JSON carries the path as UTF-8. Widening it first keeps characters outside ASCII intact,
    // which a path built from the narrow string would read in the system's code page.
    const std::filesystem::path saved = platform::WideFromUtf8(result["record"].get<std::string>());
    EXPECT_EQ(saved.parent_path(), sim_.Directory() / "records");
    const std::string text = testing_files::ReadFileBytes(saved);
    // Both copies must be equal byte for byte, so the file asked for can stand in for the saved
    // one.
    EXPECT_EQ(testing_files::ReadFileBytes(file), text);
    EXPECT_NE(text.find("\"type\":\"result\""), std::string::npos);

    const auto [listed, records] = Run(L"records --json");
    EXPECT_EQ(listed, 0);
    // Exactly one entry: the refused run left no record, and update.jsonl lies beside the records
    // folder, not in it.
    ASSERT_EQ(records["records"].size(), 1u) << records.dump();
    EXPECT_EQ(records["records"][0]["record"], true);
    EXPECT_EQ(records["records"][0]["tool"], "velquinctl");
    EXPECT_EQ(records["records"][0]["outcome"], "updated");
}

// The records kept in the sources, made by each platform's build (sim/testdata/records/) and
// the README's (docs/records/), replayed by qdsim.exe: velquinctl.exe meets each replay as the
// tool that made the record met its reader, call by call, and ends as it did.

json LastLine(const std::string& text) {
    // Trailing line breaks are passed over first. For "a\nb\r\n" end is 2 and start is 1, so one
    // character, "b", is parsed. With a single line start is npos, and unsigned wraparound makes
    // start + 1 zero and end - start the whole length.
    const std::size_t end = text.find_last_not_of("\r\n");
    const std::size_t start = text.find_last_of('\n', end);
    return json::parse(text.substr(start + 1, end - start), nullptr, false);
}

// Adds the path of one kept record as parameter to the fixture, so each record is replayed with a
// reader state and lock folder of its own.
class KeptRecordReplayed : public VelquinctlExe,
                           public testing::WithParamInterface<std::filesystem::path> {};

TEST_P(KeptRecordReplayed, TheToolTakesTheRecordedPath) {
    const std::filesystem::path& original = GetParam();
    const json recorded = LastLine(testing_files::ReadFileBytes(original));
    ASSERT_EQ(recorded["type"], "result");
    // The reset comes before the replay, so the recorded reader is loaded over a known state.
    Reader("reset --comeback-ms 10 --no-latency");
    Reader("replay --speed 1000000 " + sim_.Quoted(original));

    const std::filesystem::path file = sim_.Directory() / "again.jsonl";
    const auto [code, result] = Run(L"update --yes --json --record \"" + file.wstring() + L"\"");
    // A record may also tell of a failed update: the outcome "updated" calls for exit code 0, any
    // other outcome for 1.
    EXPECT_EQ(code, recorded["outcome"] == "updated" ? 0 : 1) << result.dump();
    // The run's own record is compared with the original by qdsim; the loop below then compares
    // the closing result lines field by field, so a mismatch names the field.
    const auto checked =
        sim_.Qdsim("replay --check " + sim_.Quoted(file) + " " + sim_.Quoted(original));
    EXPECT_EQ(checked.code, 0) << checked.out << checked.err;
    EXPECT_NE(checked.out.find("the records agree"), std::string::npos) << checked.out;
    const json again = LastLine(testing_files::ReadFileBytes(file));
    for (const char* field : {"outcome", "attempts", "scheme", "reader_after", "from_version"}) {
        EXPECT_EQ(again[field], recorded[field]) << field;
    }
}

INSTANTIATE_TEST_SUITE_P(Kept, KeptRecordReplayed,
                         testing::ValuesIn(testing_records::KeptRecords()), [](const auto& info) {
                             // Test names in googletest may hold only letters, digits and
                             // underscores, so a stem such as "a-b" becomes "a_b". Names must also
                             // be unique, so two stems may not differ just in '-' against '_'.
                             std::string name = info.param.stem().string();
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
