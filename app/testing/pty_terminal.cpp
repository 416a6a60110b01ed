/*
 * Runs a program in a Linux pseudo-terminal and feeds its output to libvterm, so tests can query
 * the resulting text, colours and cursor. PumpOnce carries bytes from the master side into the
 * emulator and writes the emulator's replies back; a background thread or PumpUntilQuiet drives
 * it. mutex_ guards the emulator, received_ and answers_, so the query methods can run beside the
 * pump thread. RunInTerminal closes the slave side after forking, so a terminal serves one run.
 */
#include "app/testing/pty_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace testing_terminal {

PtyTerminal::PtyTerminal(int rows, int columns) : rows_(rows), columns_(columns) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
        throw std::runtime_error("openpty failed");
    }
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    vterm_ = vterm_new(rows, columns);
    vterm_set_utf8(vterm_, 1);
    screen_ = vterm_obtain_screen(vterm_);
    vterm_screen_reset(screen_, 1);
}

// The pump thread uses both master_ and vterm_, so it is joined before either goes away.
PtyTerminal::~PtyTerminal() {
    StopPumping();
    CloseSlave();
    ::close(master_);
    vterm_free(vterm_);
}

void PtyTerminal::CloseSlave() {
    if (slave_ >= 0) {
        ::close(slave_);
        slave_ = -1;
    }
}

// Returns true on a timeout or an interrupted call as well as after data, so true alone does not
// mean that something arrived.
bool PtyTerminal::PumpOnce(int timeoutMs) {
    pollfd poller{master_, POLLIN, 0};
    const int ready = ::poll(&poller, 1, timeoutMs);
    if (ready <= 0) {
        return ready == 0 || errno == EINTR;
    }
    char buffer[4096];
    const ssize_t got = ::read(master_, buffer, sizeof buffer);
    // On Linux, reading the master fails with EIO once the last slave descriptor is closed; that
    // ends the pumping.
    if (got <= 0) {
        return got < 0 && (errno == EINTR || errno == EAGAIN);
    }
    std::string answer;
    {
        std::lock_guard lock(mutex_);
        received_.append(buffer, static_cast<std::size_t>(got));
        vterm_input_write(vterm_, buffer, static_cast<std::size_t>(got));
        char out[256];
        std::size_t length = 0;
        while ((length = vterm_output_read(vterm_, out, sizeof out)) > 0) {
            answer.append(out, length);
        }
    }
    // Sent after the lock is released, so a blocking write cannot hold up the readers of the
    // screen.
    if (!answer.empty()) {
        {
            std::lock_guard lock(mutex_);
            answers_ += answer;
        }
        [[maybe_unused]] const ssize_t sent = ::write(master_, answer.data(), answer.size());
    }
    return true;
}

void PtyTerminal::StartPumping() {
    stop_ = false;
    // The 10 ms poll bounds how long a silent terminal delays the check of stop_. Call StopPumping
    // before starting again: assigning to a joinable std::thread terminates the process.
    pump_ = std::thread([this] {
        while (!stop_ && PumpOnce(10)) {
        }
    });
}

void PtyTerminal::StopPumping() {
    if (pump_.joinable()) {
        // Let what was written last arrive before stopping.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop_ = true;
        pump_.join();
    }
}

void PtyTerminal::PumpUntilQuiet(std::chrono::milliseconds quiet) {
    for (;;) {
        const std::size_t before = Received().size();
        if (!PumpOnce(static_cast<int>(quiet.count()))) {
            return;
        }
        // PumpOnce returned true without new bytes, so the wait timed out or was interrupted. Each
        // read that brings data starts a new full quiet period.
        if (Received().size() == before) {
            return;
        }
    }
}

std::string PtyTerminal::Row(int row) const {
    std::lock_guard lock(mutex_);
    // Four bytes per column, the longest UTF-8 form of one code point, and one spare: 321 bytes
    // for 80 columns.
    std::string text(static_cast<std::size_t>(columns_) * 4 + 1, '\0');
    const VTermRect rect{row, row + 1, 0, columns_};
    const std::size_t length = vterm_screen_get_text(screen_, text.data(), text.size(), rect);
    text.resize(length);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) {
        text.pop_back();
    }
    return text;
}

std::vector<std::string> PtyTerminal::Rows() const {
    std::vector<std::string> rows;
    // Each Row call takes the lock on its own, so rows read while the pump thread runs may come
    // from different moments. Blank rows above the last text stay: text in rows 0 and 2 gives
    // three entries.
    for (int row = 0; row < rows_; ++row) {
        rows.push_back(Row(row));
    }
    while (!rows.empty() && rows.back().empty()) {
        rows.pop_back();
    }
    return rows;
}

Color PtyTerminal::Foreground(int row, int column) const {
    std::lock_guard lock(mutex_);
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
    if (VTERM_COLOR_IS_DEFAULT_FG(&cell.fg)) {
        return Color::Default;
    }
    // Plain red, index 1, and direct RGB colours end up as Other.
    if (VTERM_COLOR_IS_INDEXED(&cell.fg)) {
        switch (cell.fg.indexed.idx) {
            case 9:
                return Color::BrightRed;
            case 10:
                return Color::BrightGreen;
            case 14:
                return Color::BrightCyan;
            default:
                break;
        }
    }
    return Color::Other;
}

std::pair<int, int> PtyTerminal::Cursor() const {
    std::lock_guard lock(mutex_);
    VTermPos position{};
    vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &position);
    return {position.row, position.col};
}

std::string PtyTerminal::Received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::string PtyTerminal::Answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
}

void PtyTerminal::Type(std::string_view keys) {
    if (::write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
        throw std::runtime_error("typing into the terminal failed");
    }
}

std::optional<int> RunInTerminal(PtyTerminal& terminal, const std::string& program,
                                 const std::vector<std::string>& arguments,
                                 const RunOptions& options) {
    std::vector<std::string> argvStrings{program};
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argvStrings) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    const int slave = terminal.Slave();
    const pid_t child = ::fork();
    if (child < 0) {
        return std::nullopt;
    }
    // Setup failures end the child with a code of their own, which the caller receives as the
    // program's exit code: 124 file size limit, 125 user or group, 126 working directory, 127
    // execv.
    if (child == 0) {
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, STDIN_FILENO);
        ::dup2(slave, STDERR_FILENO);
        if (options.closeStandardOutput) {
            ::close(STDOUT_FILENO);
        } else {
            ::dup2(options.standardOutput >= 0 ? options.standardOutput : slave, STDOUT_FILENO);
        }
        if (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0) {
            ::_exit(126);
        }
        ::unsetenv("VELQUIN_TRACE");
        ::setenv("TERM", "xterm", 1);
        // Applied after the two defaults above, so an entry can set TERM or VELQUIN_TRACE itself.
        for (const auto& assignment : options.environment) {
            ::putenv(const_cast<char*>(assignment.c_str()));
        }
        const rlimit fileSize{options.fileSizeLimit, options.fileSizeLimit};
        if (options.fileSizeLimit != 0 && ::setrlimit(RLIMIT_FSIZE, &fileSize) != 0) {
            ::_exit(124);
        }
        // The group goes first, because after setuid the process no longer has the right to change
        // it.
        if (options.asNobody && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(125);
        }
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    // While this process holds the slave open, the master never reports that the program's side is
    // gone.
    terminal.CloseSlave();

    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    int status = 0;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        terminal.PumpUntilQuiet(std::chrono::milliseconds(20));
        ended = ::waitpid(child, &status, WNOHANG) == child;
    }
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return std::nullopt;
    }
    // Whatever it wrote just before it ended.
    terminal.PumpUntilQuiet(std::chrono::milliseconds(50));
    if (!WIFEXITED(status)) {
        return std::nullopt;
    }
    return WEXITSTATUS(status);
}

}  // namespace testing_terminal
