#pragma once
// A private D-Bus daemon for tests, to stand in for the system bus, and optionally the fake
// logind (platform/testing/fake_logind.cpp) serving on it. Both end with the object.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/temp_files.h"

extern char** environ;

namespace testing_bus {

class PrivateSystemBus {
  public:
    // Starts the daemon in `directory`; with `fakeLogind` (the helper's path) also the fake.
    // Started() says whether all of it came up.
    PrivateSystemBus(const std::filesystem::path& directory, const std::string& fakeLogind = {})
        : socket_(directory / "system_bus_socket"), record_(directory / "logind.record") {
        const std::filesystem::path config = directory / "bus.conf";
        testing_files::WriteFileBytes(
            config,
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n  <listen>unix:path=" +
                socket_.string() +
                "</listen>\n  <auth>EXTERNAL</auth>\n"
                "  <policy context=\"default\">\n    <allow user=\"*\"/>\n    <allow own=\"*\"/>\n"
                "    <allow send_destination=\"*\"/>\n    <allow receive_sender=\"*\"/>\n"
                "  </policy>\n</busconfig>\n");
        daemon_ =
            Spawn({"dbus-daemon", "--config-file=" + config.string(), "--nofork"}, {}, "/dev/null");
        started_ = daemon_ > 0 && WaitFor([this] { return std::filesystem::exists(socket_); });
        if (started_ && !fakeLogind.empty()) {
            logind_ = Spawn({fakeLogind}, {"DBUS_SYSTEM_BUS_ADDRESS=" + Address()}, record_);
            started_ = logind_ > 0 && WaitFor([this] { return Record().find("ready\n") == 0; });
        }
    }
    ~PrivateSystemBus() {
        for (const pid_t pid : {logind_, daemon_}) {
            if (pid > 0) {
                ::kill(pid, SIGTERM);
                ::waitpid(pid, nullptr, 0);
            }
        }
    }
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    bool Started() const { return started_; }
    std::string Address() const { return "unix:path=" + socket_.string(); }
    // What the fake logind has written so far.
    std::string Record() const { return testing_files::ReadFileBytes(record_); }

    // Polls (up to 20 s) until the condition holds.
    template <typename Condition>
    static bool WaitFor(Condition condition) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > limit) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

  private:
    // Starts the program found on PATH with extra environment entries and its output (both
    // streams) in `output`; its process id, or -1.
    static pid_t Spawn(const std::vector<std::string>& arguments,
                       const std::vector<std::string>& extraEnvironment,
                       const std::filesystem::path& output) {
        std::vector<char*> argv;
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        std::vector<std::string> environment(extraEnvironment);
        for (char** entry = environ; *entry != nullptr; ++entry) {
            environment.emplace_back(*entry);
        }
        std::vector<char*> envp;
        for (std::string& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        pid_t pid = -1;
        const int error =
            ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        return error == 0 ? pid : -1;
    }

    std::filesystem::path socket_;
    std::filesystem::path record_;
    pid_t daemon_ = -1;
    pid_t logind_ = -1;
    bool started_ = false;
};

}  // namespace testing_bus
