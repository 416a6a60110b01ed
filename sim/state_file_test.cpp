// The state store on real files: what a visit reads and writes, and how it treats files
// that others put in its place.

#include "sim/testing/state_store_fixture.h"

namespace sim::testing {
namespace {

using ::testing::HasSubstr;

// The default IfMissing::kCreate applies here: two missing directories and all files come from one
// visit whose change does nothing.
TEST_F(StateStore, FirstUseMakesAFreshReader) {
    const fs::path state = directory_.Path() / "new" / "velquin" / "reader.state";
    std::string error;
    ASSERT_TRUE(WithState(
        state, [](SimulatedReader&) {}, &error))
        << error;
    for (const auto& [suffix, entry] : Snapshot(state)) {
        SCOPED_TRACE(suffix);
        EXPECT_EQ(entry.type, fs::file_type::regular);
    }
    EXPECT_EQ(fs::file_size(state.string() + ".flash"), kFlashSize);
    // The text alone is restored, without flash or calls, which shows that the latency is kept in
    // STATE itself.
    SimulatedReader reader;
    ASSERT_TRUE(reader.Restore(testing_files::ReadFileBytes(state), &error)) << error;
    EXPECT_EQ(reader.GetLatency(), Latency::Realistic());
}

// Each way in is tried on a missing state: first below a missing directory, then in an existing
// one, where a stray lock file could be left behind, and last by reading the log.
TEST_F(StateStore, WithoutLeaveToCreateAMissingStateMakesNothing) {
    const fs::path deep = directory_.Path() / "typo" / "reader.state";
    std::string error;
    EXPECT_FALSE(WithState(
        deep, [](SimulatedReader&) {}, &error, IfMissing::kFail));
    EXPECT_THAT(error, HasSubstr("no reader state at " + deep.string()));
    EXPECT_FALSE(fs::exists(deep.parent_path()));
    EXPECT_FALSE(Visit([](SimulatedReader&) {}, IfMissing::kFail));
    EXPECT_TRUE(fs::is_empty(directory_.Path())) << "not even a lock file";
    EXPECT_FALSE(ReadStateLog(State(), 10, &error));
    EXPECT_TRUE(fs::is_empty(directory_.Path()));
}

// The flash is cut to 10 bytes, so any visit that loads it fails. Opening still succeeds; reading
// the status does not.
TEST_F(StateStore, ACallReadsTheFlashOnlyWhenItNeedsIt) {
    ASSERT_TRUE(MakeState(State()));
    fs::resize_file(State().string() + ".flash", 10);
    const QDHANDLE handle = Open();
    EXPECT_NE(handle, 0) << error_ << ": an open needs no flash";
    // Taken after the open, because that call has already changed the log and the counters.
    const auto before = Snapshot(State());
    int result = -1;
    EXPECT_FALSE(Visit([&](SimulatedReader& reader) {
        std::uint8_t status[16];
        result = reader.QDReadStatus(handle, status, 16);
    }));
    EXPECT_THAT(error_, HasSubstr(State().string() + ".flash holds 10 bytes, not 131072"));
    EXPECT_EQ(Snapshot(State()), before) << "a call that failed writes nothing";
}

// Three snapshots are compared in turn: fresh, after a change of the text only, and after a change
// of the flash only. A file's identity tells replacement by a new file from writing in place,
// which equal bytes could not.
TEST_F(StateStore, WhatChangedIsWrittenBackAndNothingElse) {
    ASSERT_TRUE(MakeState(State()));
    const auto fresh = Snapshot(State());
    ASSERT_TRUE(Visit([](SimulatedReader& reader) { reader.SetState(CodeState::kRomCode); }));
    const auto rom = Snapshot(State());
    EXPECT_NE(rom.at("").identity, fresh.at("").identity) << "the text is replaced in one step";
    EXPECT_EQ(rom.at(".flash"), fresh.at(".flash"));
    EXPECT_EQ(rom.at(".calls"), fresh.at(".calls")) << "no call, no handle";

    // The open falls between the snapshots `rom` and `written`, so the unchanged text below also
    // shows that a new handle is not stored there.
    const QDHANDLE handle = Open();
    const std::uint8_t bytes[4] = {0x12, 0x34, 0x00, 0x00};
    ASSERT_TRUE(Visit([&](SimulatedReader& reader) {
        ASSERT_EQ(reader.QDWriteFlash2(handle, 0x3000, 4, bytes, 4), 1);
    }));
    const auto written = Snapshot(State());
    EXPECT_EQ(written.at("").identity, rom.at("").identity) << "the text did not change";
    EXPECT_EQ(written.at(".flash").identity, rom.at(".flash").identity) << "programmed in place";
    std::string expected = rom.at(".flash").bytes;
    for (int i = 0; i < 4; ++i) {
        // Programming can only clear bits, so the result is the old byte AND the new one: 0xFF &
        // 0x12 gives 0x12, but 0x0F & 0x12 gives 0x02. The zero bytes end as zero whatever was
        // there.
        expected[0x3000 + i] = static_cast<char>(expected[0x3000 + i] & bytes[i]);
    }
    EXPECT_EQ(written.at(".flash").bytes, expected);
}

// Every visit loads the state anew, so the handle and the log can reach the next one only through
// the files. The loop logs 1003 calls, enough to push the earliest ones out of the ring.
TEST_F(StateStore, HandlesAndCallsCarryOverAndTheRingKeepsTheLatest) {
    ASSERT_TRUE(MakeState(State()));
    const QDHANDLE handle = Open();
    ASSERT_NE(handle, 0) << error_;
    int result = 0;
    ASSERT_TRUE(Visit([&](SimulatedReader& reader) {
        std::uint8_t status[16];
        result = reader.QDReadStatus(handle, status, 16);
    }));
    EXPECT_EQ(result, 1) << "the handle lives on in the next visit";
    for (std::uint32_t i = 0; i < kStateLogLimit + 3; ++i) {
        ASSERT_TRUE(Visit([&](SimulatedReader& reader) {
            uint32_t index = i;
            reader.QDOpenUsbDisk(&index);
        }));
    }
    std::string error;
    auto log = ReadStateLog(State(), kStateLogLimit, &error);
    ASSERT_TRUE(log) << error;
    // One open, one status read and 1003 disk calls make 1005. The count goes on past the 1000
    // calls that are kept.
    EXPECT_EQ(log->logged, kStateLogLimit + 5);
    ASSERT_EQ(log->calls.size(), kStateLogLimit);
    // The five oldest calls are gone: the open, the status read and the disk calls 0, 1 and 2. So
    // the ring starts at index 3 and ends at 1002.
    EXPECT_EQ(log->calls.front().ToString(), "QDOpenUsbDisk(3) = 0");
    EXPECT_EQ(log->calls.back().ToString(), "QDOpenUsbDisk(1002) = 0");
    EXPECT_EQ(ReadStateLog(State(), 2, &error)->calls.size(), 2u);

    ASSERT_TRUE(ClearStateLog(State(), &error)) << error;
    log = ReadStateLog(State(), kStateLogLimit, &error);
    // Clearing resets the count as well as the list, so `logged` starts again from 0.
    EXPECT_EQ(log->logged, 0u);
    EXPECT_TRUE(log->calls.empty());
}

// The open has to log its call into STATE.calls in place, which would also change the file under
// its second name. It is refused before anything is written.
TEST_F(StateStore, AFileWrittenInPlaceMustHaveNoOtherName) {
    ASSERT_TRUE(MakeState(State()));
    const fs::path other = directory_.Path() / "other-name";
    fs::create_hard_link(State().string() + ".calls", other);
    const auto before = Snapshot(State());
    EXPECT_EQ(Open(), 0);
    EXPECT_THAT(error_, HasSubstr(".calls has 2 names (hard links)"));
    EXPECT_EQ(Snapshot(State()), before);
}

// Runs through a missing state, a sound one and each broken one. `unreadable` stays empty for the
// first two and names the file at fault for the rest.
TEST_F(StateStore, ReplacingAStateThatCannotBeReadSaysWhy) {
    SimulatedReader fresh(0, 0x1148);
    std::string unreadable;
    std::string error;
    ASSERT_TRUE(ReplaceState(State(), fresh, &unreadable, &error)) << error;
    EXPECT_EQ(unreadable, "") << "nothing was there";
    ASSERT_TRUE(ReplaceState(State(), fresh, &unreadable, &error)) << error;
    EXPECT_EQ(unreadable, "") << "a sound state";

    for (const BrokenState& broken : BrokenStates()) {
        SCOPED_TRACE(broken.name);
        // The previous round may have left a link or a directory under these names, so all three
        // are removed before a sound state is made and broken again.
        for (const char* suffix : {"", ".flash", ".calls"}) {
            fs::remove_all(State().string() + suffix);
        }
        ASSERT_TRUE(MakeState(State()));
        broken.breakIt(State());
        // Worked out before the call, since a successful replacement changes what is at the path.
        // Broken contents are replaced; a link or a directory is refused.
        const bool refused = fs::is_symlink(State()) || fs::is_directory(State());
        EXPECT_EQ(ReplaceState(State(), fresh, &unreadable, &error), !refused);
        if (refused) {
            EXPECT_THAT(error, HasSubstr("it is not replaced (remove it first)"));
            continue;
        }
        EXPECT_THAT(unreadable, HasSubstr(State().string() + broken.file));
        EXPECT_THAT(unreadable, HasSubstr(broken.message));
        SimulatedReader reader;
        // Asking for the flash makes this visit load it from the file, so the comparison below
        // covers what was really written. The bytes are carried out in `reader`, as `loaded` is
        // used only inside the visit.
        ASSERT_TRUE(Visit([&](SimulatedReader& loaded) { reader.SetFlash(loaded.Flash()); }))
            << error_;
        EXPECT_EQ(reader.Flash(), fresh.Flash());
    }
    // The same refusal holds for a side file, not just for STATE. The regular file has to go
    // first, or the directory could not take its name.
    fs::remove_all(State().string() + ".flash");
    fs::create_directory(State().string() + ".flash");
    EXPECT_FALSE(ReplaceState(State(), fresh, &unreadable, &error));
    EXPECT_THAT(error, HasSubstr(".flash is a directory; it is not replaced"));
}

}  // namespace
}  // namespace sim::testing
