/*
 * Lists the stored update records as text and as JSON, from the first and last line of each file.
 * Each line is parsed on its own, and the pair is checked before any field is shown. A file that
 * fails the check stays in the list with its reason and does not change the exit code; only a
 * problem with the directory or the listing does.
 */
#include <filesystem>

#include "app/ctl/commands.h"
#include "platform/record_store.h"

namespace ctl {
namespace {

using Json = nlohmann::ordered_json;

// The line as a JSON object; a discarded value when it is none.
nlohmann::json ParseLine(const std::string& line) {
    // With exceptions turned off, broken text gives a discarded value instead of throwing. Valid
    // JSON that is no object, such as 42, is turned into the same value, so callers have one case
    // to handle.
    nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
    return parsed.is_object() ? parsed : nlohmann::json(nlohmann::json::value_t::discarded);
}

bool HasType(const nlohmann::json& line, const char* type) {
    const auto found = line.find("type");
    return !line.is_discarded() && found != line.end() && found->is_string() &&
           found->get<std::string>() == type;
}

// A missing field and one that is not a string both become null, so a malformed record still gives
// an entry with every key.
Json Field(const nlohmann::json& line, const char* name) {
    const auto found = line.find(name);
    return found != line.end() && found->is_string() ? Json(found->get<std::string>())
                                                     : Json(nullptr);
}

// Why the file is no record; empty when it is one.
std::string NotARecord(const platform::StoredRecord& stored, const nlohmann::json& header,
                       const nlohmann::json& result) {
    // The listing's own problem goes first, because the lines may mean nothing when the file could
    // not be read.
    if (!stored.problem.empty()) {
        return stored.problem;
    }
    if (!HasType(header, "header") || Field(header, "format") != "velquin-record") {
        return "its first line is no record's header";
    }
    if (!HasType(result, "result")) {
        return "its last line is no result";
    }
    return {};
}

// What a person reads of a text from a file: control characters would act on the terminal.
std::string Printable(const Json& text) {
    std::string printable = text.is_string() ? text.get<std::string>() : "?";
    for (char& c : printable) {
        // The cast keeps UTF-8 text whole: where char is signed, a byte such as 0xC3 would be
        // negative, pass as less than 0x20 and become '?'.
        if ((static_cast<unsigned char>(c) < 0x20) || c == '\x7f') {
            c = '?';
        }
    }
    return printable;
}

}  // namespace

CommandResult RunRecords() {
    CommandResult result;
    std::string problem;
    const std::string directory = platform::RecordDirectory(problem);
    // An empty directory name skips the listing and leaves the reason from RecordDirectory in
    // `problem`.
    const std::vector<platform::StoredRecord> stored =
        directory.empty() ? std::vector<platform::StoredRecord>{}
                          : platform::ListRecords(directory, problem);
    Json records = Json::array();
    for (const platform::StoredRecord& record : stored) {
        const std::string file = (std::filesystem::path(directory) / record.name).string();
        const nlohmann::json header = ParseLine(record.firstLine);
        const nlohmann::json end = ParseLine(record.lastLine);
        if (const std::string why = NotARecord(record, header, end); !why.empty()) {
            records.push_back({{"file", file}, {"record", false}, {"problem", why}});
            result.text += record.name + "  not a record: " + why + "\n";
            continue;
        }
        // The JSON keeps the strings as they were read; Printable is applied only to the copies
        // that go into the text.
        const Json entry = {{"file", file},
                            {"record", true},
                            {"started", Field(header, "started")},
                            {"tool", Field(header, "tool")},
                            {"outcome", Field(end, "outcome")},
                            {"text", Field(end, "text")}};
        records.push_back(entry);
        result.text += record.name + "  " + Printable(entry["started"]) + "  " +
                       Printable(entry["tool"]) + "  " + Printable(entry["outcome"]) + "  " +
                       Printable(entry["text"]) + "\n";
    }
    result.exitCode = problem.empty() ? kExitOk : kExitFailed;
    result.json = {{"format_version", kFormatVersion},
                   {"command", "records"},
                   {"directory", directory.empty() ? Json(nullptr) : Json(directory)},
                   {"records", records},
                   {"exit_code", result.exitCode}};
    // A problem replaces the whole text, including lines gathered above, while the JSON keeps its
    // records beside the message.
    if (!problem.empty()) {
        result.json["message"] = problem;
        result.text = problem + "\n";
    } else if (stored.empty()) {
        result.text = "no records in " + directory + "\n";
    } else {
        result.text = "records in " + directory + ", newest first:\n" + result.text;
    }
    return result;
}

}  // namespace ctl
