#pragma once

#include <string>

#include "app/ctl/command_result.h"
#include "app/ctl/image_info.h"
#include "app/ctl/options.h"
#include "app/ctl/record_file.h"

namespace ctl {

// What every command that reaches the reader starts from: the embedded image and, when the
// device library cannot serve, why (empty when it can).
struct Setup {
    ImageInfo image;
    std::string libraryProblem;
    // The file of --record FILE, made already; null without the option.
    RecordFile* recordFile = nullptr;
};

CommandResult RunImage(const Setup& setup);
CommandResult RunStatus(const Setup& setup);
CommandResult RunUpdate(const Options& options, const Setup& setup);
CommandResult RunRecords();

}  // namespace ctl
