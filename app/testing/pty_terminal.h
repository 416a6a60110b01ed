#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace testing_terminal {

enum class Color { Default, BrightRed, BrightGreen, BrightCyan, Other };

// A pseudo-terminal whose output is rendered by a terminal emulator, as a person would see
// it. The emulator answers the program's queries (cursor position) like a real terminal.
class PtyTerminal {
  public:
    explicit PtyTerminal(int rows = 24, int columns = 80);
    ~PtyTerminal();
    PtyTerminal(const PtyTerminal&) = delete;
    PtyTerminal& operator=(const PtyTerminal&) = delete;

    int Slave() const { return slave_; }
    void CloseSlave();

    // Renders whatever arrives on a thread of its own, until StopPumping.
    void StartPumping();
    void StopPumping();
    // Renders what arrives until nothing came for `quiet` or the slave side is closed.
    void PumpUntilQuiet(std::chrono::milliseconds quiet);

    // The row's text with trailing blanks removed (UTF-8).
    std::string Row(int row) const;
    // Rows from the top down to the last one that is not blank.
    std::vector<std::string> Rows() const;
    // Foreground colour of one cell.
    Color Foreground(int row, int column) const;
    // Zero-based (row, column) of the cursor.
    std::pair<int, int> Cursor() const;
    // Every byte the program wrote, as the terminal received it.
    std::string Received() const;
    // Every byte the terminal sent back on its own (answers to queries), in order.
    std::string Answers() const;
    // Queues bytes on the terminal's input, as if they were typed.
    void Type(std::string_view keys);

  private:
    // False when the slave side is gone.
    bool PumpOnce(int timeoutMs);

    int rows_;
    int columns_;
    int master_ = -1;
    int slave_ = -1;
    VTerm* vterm_ = nullptr;
    VTermScreen* screen_ = nullptr;
    mutable std::mutex mutex_;
    std::string received_;
    std::string answers_;
    std::thread pump_;
    std::atomic<bool> stop_{false};
};

struct RunOptions {
    std::string workingDirectory;
    // Replaces standard output (a file or pipe); -1 keeps the terminal.
    int standardOutput = -1;
    // Starts the program with standard output closed.
    bool closeStandardOutput = false;
    // Drops root rights (runs as nobody), so permission bits apply.
    bool asNobody = false;
    std::vector<std::string> environment;  // "NAME=value" added to the inherited ones
    // The size in bytes past which the program cannot write a file (ulimit -f); 0: none set.
    std::uint64_t fileSizeLimit = 0;
    std::chrono::seconds timeout{30};
};

// Runs the program in the terminal as its controlling terminal, renders all it writes, and
// returns its exit code (nullopt when it did not end normally in time).
std::optional<int> RunInTerminal(PtyTerminal& terminal, const std::string& program,
                                 const std::vector<std::string>& arguments,
                                 const RunOptions& options);

}  // namespace testing_terminal
