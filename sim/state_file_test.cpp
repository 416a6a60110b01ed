// The state store on real files: what a visit reads and writes, and how it treats files
// that others put in its place.

#include "sim/state_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "sim/broken_states_test.h"

namespace sim::testing {
namespace {

using ::testing::HasSubstr;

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

TEST_F(StateStore, FirstUseMakesAFreshReaderInFilesOfTheUsersOwn) {
    const fs::path state = directory_.Path() / "new" / "velquin" / "reader.state";
    std::string error;
    ASSERT_TRUE(WithState(
        state, [](SimulatedReader&) {}, &error))
        << error;
    using fs::perms;
    EXPECT_EQ(fs::status(state.parent_path()).permissions() & perms::all, perms::owner_all);
    for (const auto& [suffix, entry] : Snapshot(state)) {
        SCOPED_TRACE(suffix);
        EXPECT_EQ(entry.type, S_IFREG);
        EXPECT_EQ(fs::status(state.string() + suffix).permissions() & perms::all,
                  perms::owner_read | perms::owner_write);
    }
    EXPECT_EQ(fs::file_size(state.string() + ".flash"), kFlashSize);
    SimulatedReader reader;
    ASSERT_TRUE(reader.Restore(testing_files::ReadFileBytes(state), &error)) << error;
    EXPECT_EQ(reader.GetLatency(), Latency::Realistic());
}

TEST_F(StateStore, WithoutLeaveToCreateAMissingStateMakesNothing) {
    const fs::path deep = directory_.Path() / "typo" / "reader.state";
    std::string error;
    EXPECT_FALSE(WithState(
        deep, [](SimulatedReader&) {}, &error, IfMissing::kFail));
    EXPECT_THAT(error, HasSubstr("no reader state at " + deep.string()));
    EXPECT_FALSE(fs::exists(deep.parent_path()));
    EXPECT_FALSE(Visit([](SimulatedReader&) {}, IfMissing::kFail));
    EXPECT_TRUE(fs::is_empty(directory_.Path())) << "not even a lock file";
    EXPECT_FALSE(ReadStateLog(State(), IfMissing::kFail, 10, &error));
    EXPECT_TRUE(fs::is_empty(directory_.Path()));
}

TEST_F(StateStore, ACallReadsTheFlashOnlyWhenItNeedsIt) {
    ASSERT_TRUE(MakeState(State()));
    fs::resize_file(State().string() + ".flash", 10);
    const QDHANDLE handle = Open();
    EXPECT_NE(handle, 0) << error_ << ": an open needs no flash";
    const auto before = Snapshot(State());
    int result = -1;
    EXPECT_FALSE(Visit([&](SimulatedReader& reader) {
        std::uint8_t status[16];
        result = reader.QDReadStatus(handle, status, 16);
    }));
    EXPECT_THAT(error_, HasSubstr(State().string() + ".flash holds 10 bytes, not 131072"));
    EXPECT_EQ(Snapshot(State()), before) << "a call that failed writes nothing";
}

TEST_F(StateStore, WhatChangedIsWrittenBackAndNothingElse) {
    ASSERT_TRUE(MakeState(State()));
    const auto fresh = Snapshot(State());
    ASSERT_TRUE(Visit([](SimulatedReader& reader) { reader.SetState(CodeState::kRomCode); }));
    const auto rom = Snapshot(State());
    EXPECT_NE(rom.at("").inode, fresh.at("").inode) << "the text is replaced in one step";
    EXPECT_EQ(rom.at(".flash"), fresh.at(".flash"));
    EXPECT_EQ(rom.at(".calls"), fresh.at(".calls")) << "no call, no handle";

    const QDHANDLE handle = Open();
    const std::uint8_t bytes[4] = {0x12, 0x34, 0x00, 0x00};
    ASSERT_TRUE(Visit([&](SimulatedReader& reader) {
        ASSERT_EQ(reader.QDWriteFlash2(handle, 0x3000, 4, bytes, 4), 1);
    }));
    const auto written = Snapshot(State());
    EXPECT_EQ(written.at("").inode, rom.at("").inode) << "the text did not change";
    EXPECT_EQ(written.at(".flash").inode, rom.at(".flash").inode) << "programmed in place";
    std::string expected = rom.at(".flash").bytes;
    for (int i = 0; i < 4; ++i) {
        expected[0x3000 + i] = static_cast<char>(expected[0x3000 + i] & bytes[i]);
    }
    EXPECT_EQ(written.at(".flash").bytes, expected);
}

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
    auto log = ReadStateLog(State(), IfMissing::kFail, kStateLogLimit, &error);
    ASSERT_TRUE(log) << error;
    EXPECT_EQ(log->logged, kStateLogLimit + 5);
    ASSERT_EQ(log->calls.size(), kStateLogLimit);
    EXPECT_EQ(log->calls.front().ToString(), "QDOpenUsbDisk(3) = 0");
    EXPECT_EQ(log->calls.back().ToString(), "QDOpenUsbDisk(1002) = 0");
    EXPECT_EQ(ReadStateLog(State(), IfMissing::kFail, 2, &error)->calls.size(), 2u);

    ASSERT_TRUE(ClearStateLog(State(), &error)) << error;
    log = ReadStateLog(State(), IfMissing::kFail, kStateLogLimit, &error);
    EXPECT_EQ(log->logged, 0u);
    EXPECT_TRUE(log->calls.empty());
}

TEST_F(StateStore, NoFileIsEverMadeOrWrittenThroughALink) {
    ASSERT_TRUE(MakeState(State()));
    const fs::path victim = directory_.Path() / "victim";
    testing_files::WriteFileBytes(victim, "precious");
    // Every name a temporary file of this process can take, taken by a link.
    const std::string prefix = State().string() + ".tmp." + std::to_string(::getpid()) + ".";
    for (int n = 0; n < 2000; ++n) {
        fs::create_symlink(victim, prefix + std::to_string(n));
    }
    const auto before = Snapshot(State());
    EXPECT_FALSE(Visit([](SimulatedReader& reader) { reader.Unplug(); }));
    EXPECT_THAT(error_, HasSubstr("cannot create " + prefix));
    EXPECT_EQ(Snapshot(State()), before);
    EXPECT_TRUE(fs::is_symlink(prefix + "0")) << "a live process's names are not removed";

    fs::remove(State().string() + ".lock");
    fs::create_symlink(victim, State().string() + ".lock");
    EXPECT_FALSE(Visit([](SimulatedReader&) {}));
    EXPECT_THAT(error_,
                HasSubstr(".lock is a symbolic link; the lock is not taken through a link"));
    EXPECT_EQ(testing_files::ReadFileBytes(victim), "precious");
}

TEST_F(StateStore, AFileWrittenInPlaceMustHaveNoOtherName) {
    ASSERT_TRUE(MakeState(State()));
    const fs::path other = directory_.Path() / "other-name";
    fs::create_hard_link(State().string() + ".calls", other);
    const auto before = Snapshot(State());
    EXPECT_EQ(Open(), 0);
    EXPECT_THAT(error_, HasSubstr(".calls has 2 names (hard links)"));
    EXPECT_EQ(Snapshot(State()), before);
}

TEST_F(StateStore, TemporariesOfProcessesThatEndedAreRemoved) {
    ASSERT_TRUE(MakeState(State()));
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    const std::string prefix = State().string() + ".tmp.";
    const fs::path dead = prefix + std::to_string(child) + ".0";
    const fs::path alive = prefix + std::to_string(::getppid()) + ".0";
    const fs::path unrelated =
        directory_.Path() / ("other.state.tmp." + std::to_string(child) + ".0");
    for (const fs::path& path : {dead, alive, unrelated}) {
        testing_files::WriteFileBytes(path, "half a state");
    }
    ASSERT_TRUE(Visit([](SimulatedReader& reader) { reader.Unplug(); })) << error_;
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(alive));
    EXPECT_TRUE(fs::exists(unrelated));
}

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
        for (const char* suffix : {"", ".flash", ".calls"}) {
            fs::remove_all(State().string() + suffix);
        }
        ASSERT_TRUE(MakeState(State()));
        broken.breakIt(State());
        const bool refused = fs::is_symlink(State()) || fs::is_directory(State());
        EXPECT_EQ(ReplaceState(State(), fresh, &unreadable, &error), !refused);
        if (refused) {
            EXPECT_THAT(error, HasSubstr("it is not replaced (remove it first)"));
            continue;
        }
        EXPECT_THAT(unreadable, HasSubstr(State().string() + broken.file));
        EXPECT_THAT(unreadable, HasSubstr(broken.message));
        SimulatedReader reader;
        ASSERT_TRUE(Visit([&](SimulatedReader& loaded) { reader.SetFlash(loaded.Flash()); }))
            << error_;
        EXPECT_EQ(reader.Flash(), fresh.Flash());
    }
    fs::remove_all(State().string() + ".flash");
    fs::create_directory(State().string() + ".flash");
    EXPECT_FALSE(ReplaceState(State(), fresh, &unreadable, &error));
    EXPECT_THAT(error, HasSubstr(".flash is a directory; it is not replaced"));
}

}  // namespace
}  // namespace sim::testing
