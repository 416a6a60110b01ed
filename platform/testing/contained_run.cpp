// contained_run COMMAND [ARGUMENTS...]
// Runs one test and ends every process it started before returning, whether the test passed,
// failed or was stopped: displays, message buses, the tool, simulators, and daemons that left
// their parent. It is the subreaper of the test's processes, so an orphan becomes its child
// instead of init's, and a test runner that ends it on a timeout finds them all in its tree.
// The test's exit status (or the signal that ended it) is passed on. SIGTERM, SIGINT and
// SIGHUP reach the test's whole process group. What was left behind is ended with SIGTERM,
// after a second with SIGKILL, and named on standard error.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>

namespace {

struct ProcessEntry {
    pid_t parent = 0;
    char state = '?';
    std::string name;
};

// Every process of the machine with its parent, state and name, from /proc.
std::map<pid_t, ProcessEntry> ProcessTable() {
    std::map<pid_t, ProcessEntry> table;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) {
            continue;  // ended meanwhile
        }
        // "pid (name) state ppid ...": the name may hold blanks and parentheses.
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > line.size()) {
            continue;
        }
        ProcessEntry process;
        process.name = line.substr(open + 1, close - open - 1);
        process.state = line[close + 2];
        process.parent = static_cast<pid_t>(std::atol(line.c_str() + close + 4));
        table[static_cast<pid_t>(std::atol(name.c_str()))] = process;
    }
    return table;
}

// This process's living descendants (zombies only need reaping).
std::map<pid_t, ProcessEntry> LivingDescendants() {
    const auto table = ProcessTable();
    std::set<pid_t> family{::getpid()};
    std::map<pid_t, ProcessEntry> descendants;
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, process] : table) {
            if (family.count(process.parent) != 0 && family.insert(pid).second) {
                grew = true;
                if (process.state != 'Z') {
                    descendants[pid] = process;
                }
            }
        }
    }
    return descendants;
}

void ReapEndedChildren() {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// Ends whatever the test left running: SIGTERM first, SIGKILL after a second.
void EndLeftovers() {
    std::map<pid_t, ProcessEntry> named;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        ReapEndedChildren();
        const auto left = LivingDescendants();
        if (left.empty()) {
            break;
        }
        const bool late = std::chrono::steady_clock::now() - start > std::chrono::seconds(1);
        for (const auto& [pid, process] : left) {
            named.emplace(pid, process);
            ::kill(pid, late ? SIGKILL : SIGTERM);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!named.empty()) {
        std::string list;
        for (const auto& [pid, process] : named) {
            list += " " + std::to_string(pid) + " (" + process.name + ")";
        }
        std::fprintf(stderr, "contained_run: ended %zu process(es) the test left running:%s\n",
                     named.size(), list.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: contained_run COMMAND [ARGUMENTS...]\n");
        return 2;
    }
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        std::fprintf(stderr, "contained_run: cannot become a subreaper: %s\n",
                     std::strerror(errno));
        return 2;
    }
    sigset_t handled;
    sigemptyset(&handled);
    for (const int signal : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) {
        sigaddset(&handled, signal);
    }
    sigset_t previous;
    ::sigprocmask(SIG_BLOCK, &handled, &previous);

    const pid_t test = ::fork();
    if (test < 0) {
        std::fprintf(stderr, "contained_run: fork: %s\n", std::strerror(errno));
        return 2;
    }
    if (test == 0) {
        ::setpgid(0, 0);
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);
        ::execvp(argv[1], argv + 1);
        std::fprintf(stderr, "contained_run: cannot run %s: %s\n", argv[1], std::strerror(errno));
        ::_exit(127);
    }
    ::setpgid(test, test);  // also here, so no signal can come before the child has done it

    int status = 0;
    for (;;) {
        int signal = 0;
        if (::sigwait(&handled, &signal) != 0) {
            continue;
        }
        if (signal != SIGCHLD) {
            ::kill(-test, signal);
            continue;
        }
        const pid_t ended = ::waitpid(test, &status, WNOHANG);
        if (ended == test) {
            break;
        }
        // An orphan that became this process's child has ended: reap it, but never the test.
        siginfo_t info{};
        while (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0 &&
               info.si_pid != test) {
            ::waitpid(info.si_pid, nullptr, 0);
            info = {};
        }
    }
    EndLeftovers();

    if (WIFSIGNALED(status)) {
        ::signal(WTERMSIG(status), SIG_DFL);
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);
        ::raise(WTERMSIG(status));
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}
