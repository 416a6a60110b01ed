#include "sim/state_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/private_directory.h"

namespace sim {
namespace {

std::string SystemError(const std::string& what, const std::filesystem::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

// Held for one load-change-save round.
class LockFile {
  public:
    explicit LockFile(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_ >= 0) {
            while (::flock(fd_, LOCK_EX) != 0) {
                if (errno != EINTR) {
                    ::close(fd_);
                    fd_ = -1;
                    break;
                }
            }
        }
    }
    ~LockFile() {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_UN);
            ::close(fd_);
        }
    }
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    bool Held() const { return fd_ >= 0; }

  private:
    int fd_;
};

bool WriteWhole(const std::filesystem::path& path, const std::string& text, std::string* error) {
    // Written beside the state and renamed over it, so a crash never leaves half a reader.
    std::filesystem::path temporary = path;
    temporary += ".tmp" + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = SystemError("cannot create", temporary);
        return false;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            *error = SystemError("cannot write", temporary);
            ::close(fd);
            ::unlink(temporary.c_str());
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        *error = SystemError("cannot replace", path);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::filesystem::path StatePath() {
    if (const char* state = std::getenv("QDSIM_STATE"); state != nullptr && *state != '\0') {
        return state;
    }
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && *xdg == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        base = std::filesystem::path(home) / ".local" / "state";
    } else if (const std::string temp = platform::PrivateTempDirectory(); !temp.empty()) {
        base = temp;
    } else {
        return {};  // no place of the user's own
    }
    return base / "velquin" / "qdsim.state";
}

void MakeFresh(SimulatedReader& reader, int scheme, std::uint16_t version) {
    SimulatedReader fresh(scheme, version);
    fresh.SetLatency(Latency::Realistic());
    fresh.SetLogLimit(kStateLogLimit);
    std::string ignored;
    reader.Restore(fresh.Serialize(), &ignored);
}

bool WithState(const std::filesystem::path& path,
               const std::function<void(SimulatedReader&)>& change, std::string* error) {
    std::string message;
    error = error != nullptr ? error : &message;
    if (path.empty()) {
        *error = "no private place for the reader's state: set QDSIM_STATE";
        return false;
    }
    const std::filesystem::path directory = path.parent_path();
    if (!directory.empty() && !std::filesystem::exists(directory)) {
        std::error_code ec;
        std::filesystem::create_directories(directory, ec);
        if (ec) {
            *error = "cannot create " + directory.string() + ": " + ec.message();
            return false;
        }
        // The reader's state is the user's own.
        ::chmod(directory.c_str(), 0700);
    }
    std::filesystem::path lockPath = path;
    lockPath += ".lock";
    LockFile lock(lockPath);
    if (!lock.Held()) {
        *error = SystemError("cannot lock", lockPath);
        return false;
    }
    SimulatedReader reader;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) && !ec) {
        MakeFresh(reader);
    } else {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        if (!in || !(text << in.rdbuf())) {
            *error = SystemError("cannot read", path);
            return false;
        }
        if (!reader.Restore(text.str(), error)) {
            *error = path.string() + ": " + *error;
            return false;
        }
    }
    change(reader);
    return WriteWhole(path, reader.Serialize(), error);
}

}  // namespace sim
