#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ctl {

// The file of `update --record FILE`: made new when the options are taken, so that a name that
// cannot serve is refused before the reader is touched, and written when the record is done.
// One twin per platform (record_file.cpp, record_file_win32.cpp).
class RecordFile {
  public:
    RecordFile() = default;
    ~RecordFile();
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    // Makes the file, which must not exist yet (a link, a folder or a file of that name is
    // refused), never through a link. False, with the reason, when it cannot be made.
    bool Create(const std::string& path, std::string& problem);
    bool IsOpen() const { return handle_ != kNone; }
    // Writes the whole text and closes the file; on a failure the file is left empty and the
    // reason returned (empty when written).
    std::string Write(std::string_view text);
    // Removes the file made, unread and unwritten: no record came of the run.
    void Discard();

  private:
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t handle_ = kNone;  // the operating system's handle of the open file
    std::string path_;
};

}  // namespace ctl
