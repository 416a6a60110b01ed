/*
 * Turns image and reader facts into JSON values whose keys keep the order written here, and prints
 * a finished result as JSON or plain text.
 */
#include "app/ctl/command_result.h"

#include <cstdio>

namespace ctl {

nlohmann::ordered_json ImageJson(const ImageInfo& image) {
    return {
        {"version", VersionText(image.version)}, {"size", image.size}, {"sha256", image.sha256}};
}

// An absent reader yields "present" alone. If its status was not read, the other keys remain, with
// mode "unknown" and null values.
nlohmann::ordered_json ReaderJson(const ReaderState& reader) {
    if (!reader.present) {
        return {{"present", false}};
    }
    // "0x", four digits and the terminator need 7 bytes; 0x120 gives "0x0120".
    char productId[8];
    std::snprintf(productId, sizeof productId, "0x%04x", reader.productId);
    return {{"present", true},
            {"mode", !reader.statusRead ? "unknown"
                     : reader.romCode   ? "rom"
                                        : "flash"},
            {"product_id", reader.statusRead ? nlohmann::ordered_json(productId) : nullptr},
            {"version",
             reader.statusRead ? nlohmann::ordered_json(VersionText(reader.version)) : nullptr}};
}

nlohmann::ordered_json SchemeJson(const ReaderState& reader) {
    if (!reader.present || !reader.statusRead) {
        return nullptr;
    }
    return static_cast<int>(reader.scheme);
}

// By default dump throws on invalid UTF-8; the replace handler writes U+FFFD instead.
void PrintResult(const CommandResult& result, bool json) {
    // Texts read from files (a listing's records) may hold bytes that are no UTF-8.
    const std::string text =
        json ? result.json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
                   "\n"
             : result.text;
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace ctl
