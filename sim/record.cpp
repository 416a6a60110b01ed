// The update record's parser: one JSON object per line, a header first, a result last, the
// calls between them checked field by field against their operation's arguments and outputs.

#include "sim/record.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "firmware/image_generator.h"
#include "sim/text_excerpt.h"

namespace sim {
namespace {

using Json = nlohmann::json;
using Op = Operation;

enum class ArgumentKind {
    kNumber,        // always a number
    kNumberOrNull,  // the opens' index: the value pointed to, or null
    kPointer,       // absent, or null for a null pointer
};

struct ArgumentShape {
    std::string_view name;
    ArgumentKind kind;
};

enum class OutputKind { kNone, kIndex, kProductId, kBytes, kDiffers };

constexpr ArgumentShape Number(std::string_view name) {
    return {name, ArgumentKind::kNumber};
}
constexpr ArgumentShape Pointer(std::string_view name) {
    return {name, ArgumentKind::kPointer};
}

std::vector<ArgumentShape> Shapes(Op op) {
    switch (op) {
        case Op::QDOpenVktUsbStor:
        case Op::QDOpenUsbDisk:
            return {{"index", ArgumentKind::kNumberOrNull}};
        case Op::QDClose:
        case Op::QDDmResetRom:
        case Op::QDDmResetFlash:
        case Op::QDDmEraseFlash:
            return {Number("handle")};
        case Op::QDInquiry:
        case Op::QDReadStatus:
        case Op::QDPpStatus:
        case Op::QDSwReset:
        case Op::QDResetRom:
            return {Number("handle"), Pointer("buffer"), Number("length")};
        case Op::QDDmGetPID:
            return {Number("handle"), Pointer("productId")};
        case Op::QDReadMem:
        case Op::QDWriteMem:
        case Op::QDReadFlash:
        case Op::QDReadFlash2:
            return {Number("handle"), Number("address"), Number("count"), Pointer("buffer"),
                    Number("bufferSize")};
        case Op::QDWriteFlash:
        case Op::QDWriteFlash2:
            return {Number("handle"), Number("address"), Number("count"), Pointer("data"),
                    Number("dataSize")};
        case Op::QDRst2FlashCode:
        case Op::QDEraseFlash:
            return {Number("handle"), Number("mode")};
        case Op::QDEraseFlash2:
            return {Number("handle"), Number("mode"), Number("reserved")};
        case Op::QDDmWriteFlashWithRetry:
        case Op::QDDmVerifyFlashWithRetry:
            return {Number("handle"), Pointer("packet"), Number("length")};
    }
    return {};
}

OutputKind Outputs(Op op) {
    switch (op) {
        case Op::QDOpenVktUsbStor:
        case Op::QDOpenUsbDisk:
            return OutputKind::kIndex;
        case Op::QDDmGetPID:
            return OutputKind::kProductId;
        case Op::QDInquiry:
        case Op::QDReadStatus:
        case Op::QDPpStatus:
        case Op::QDSwReset:
        case Op::QDResetRom:
        case Op::QDReadMem:
            return OutputKind::kBytes;
        case Op::QDReadFlash:
        case Op::QDReadFlash2:
            return OutputKind::kDiffers;
        default:
            return OutputKind::kNone;
    }
}

std::optional<std::int64_t> Integer(const Json& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    return std::nullopt;
}

std::optional<std::int64_t> Field(const Json& object, const char* name) {
    return object.contains(name) ? Integer(object[name]) : std::nullopt;
}

std::optional<std::vector<std::uint8_t>> FromHex(const Json& value) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        return -1;
    };
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]);
        const int low = digit(text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

// The size of the buffer whose bytes a call hands back.
std::int64_t BufferSize(Op op, const CallArguments& arguments) {
    const auto& size = arguments.at(op == Op::QDReadMem ? "count" : "length");
    return size.value_or(0);
}

class LineParser {
  public:
    LineParser(std::size_t number, std::string* error) : number_(number), error_(error) {}

    bool Fail(const std::string& message) const {
        if (error_ != nullptr) {
            *error_ = "line " + std::to_string(number_) + ": " + message;
        }
        return false;
    }

    bool Call(const Json& line, RecordedCall& call) const {
        const auto n = Field(line, "n");
        const auto tUs = Field(line, "t_us");
        const auto result = Field(line, "result");
        const auto took = Field(line, "took_us");
        if (!n || !tUs || !result || !took || *took < 0) {
            return Fail("a call without its number n, t_us, result or took_us as integers");
        }
        if (!line.contains("op") || !line["op"].is_string()) {
            return Fail("a call without its op");
        }
        const auto& name = line["op"].get_ref<const std::string&>();
        const auto op = OperationFromName(name);
        if (!op) {
            return Fail("a call of an unknown operation " + Excerpt(name));
        }
        call.n = *n;
        call.operation = *op;
        call.result = *result;
        call.tookUs = *took;
        return Arguments(line, call) && Outputs(line, call);
    }

  private:
    bool Arguments(const Json& line, RecordedCall& call) const {
        const std::string op(OperationName(call.operation));
        if (!line.contains("args") || !line["args"].is_object()) {
            return Fail(op + " without its args");
        }
        const Json& args = line["args"];
        const std::vector<ArgumentShape> shapes = Shapes(call.operation);
        for (const auto& item : args.items()) {
            const std::string& key = item.key();
            auto known = [&](const ArgumentShape& shape) { return shape.name == key; };
            if (std::find_if(shapes.begin(), shapes.end(), known) == shapes.end()) {
                return Fail(op + " has no argument " + Excerpt(key));
            }
        }
        for (const ArgumentShape& shape : shapes) {
            const std::string name(shape.name);
            const bool present = args.contains(name);
            if (shape.kind == ArgumentKind::kPointer) {
                if (present && !args[name].is_null()) {
                    return Fail(op + "'s " + name + " is null or absent");
                }
                if (present) {
                    call.arguments[name] = std::nullopt;
                }
                continue;
            }
            const bool null = present && args[name].is_null();
            const auto number = present ? Integer(args[name]) : std::nullopt;
            if (!number && !(null && shape.kind == ArgumentKind::kNumberOrNull)) {
                return Fail(op + "'s argument " + name + " is missing or not an integer");
            }
            call.arguments[name] = number;
        }
        return true;
    }

    bool Outputs(const Json& line, RecordedCall& call) const {
        if (!line.contains("out")) {
            return true;
        }
        const std::string op(OperationName(call.operation));
        const Json& out = line["out"];
        const OutputKind kind = sim::Outputs(call.operation);
        if (!out.is_object() || kind == OutputKind::kNone) {
            return Fail(op + " with an out it does not have");
        }
        const char* key = kind == OutputKind::kIndex       ? "index"
                          : kind == OutputKind::kProductId ? "productId"
                          : kind == OutputKind::kBytes     ? "bytes"
                                                           : "differs";
        if (out.size() != 1 || !out.contains(key)) {
            return Fail(op + "'s out holds " + key + " and nothing else");
        }
        const Json& value = out[key];
        if (kind == OutputKind::kIndex || kind == OutputKind::kProductId) {
            const auto number = Integer(value);
            if (!number) {
                return Fail(op + "'s out " + key + " is not an integer");
            }
            (kind == OutputKind::kIndex ? call.outputs.index : call.outputs.productId) = number;
            return true;
        }
        if (kind == OutputKind::kBytes) {
            auto bytes = FromHex(value);
            if (!bytes) {
                return Fail(op + "'s out bytes are not lower-case hex");
            }
            if (static_cast<std::int64_t>(bytes->size()) >
                BufferSize(call.operation, call.arguments)) {
                return Fail(op + "'s out holds more bytes than its buffer");
            }
            call.outputs.bytes = std::move(bytes);
            return true;
        }
        return Differs(value, call);
    }

    bool Differs(const Json& value, RecordedCall& call) const {
        const std::string op(OperationName(call.operation));
        const std::int64_t count = call.arguments.at("count").value_or(0);
        if (!value.is_array()) {
            return Fail(op + "'s differs is not a list");
        }
        DifferingRuns runs;
        for (const Json& run : value) {
            const auto offset =
                run.is_array() && run.size() == 2 ? Integer(run[0]) : std::optional<std::int64_t>();
            auto bytes = offset ? FromHex(run[1]) : std::nullopt;
            if (!offset || !bytes || bytes->empty() || *offset < 0 ||
                *offset + static_cast<std::int64_t>(bytes->size()) > count) {
                return Fail(op +
                            "'s differs holds a run that is not [OFFSET,\"hex\"] inside the read");
            }
            runs.emplace_back(static_cast<std::uint32_t>(*offset), std::move(*bytes));
        }
        call.outputs.differs = std::move(runs);
        return true;
    }

    std::size_t number_;
    std::string* error_;
};

std::string TypeOf(const Json& line) {
    return line.contains("type") && line["type"].is_string() ? line["type"].get<std::string>()
                                                             : std::string();
}

bool Fail(std::string* error, const std::string& message) {
    if (error != nullptr) {
        *error = message;
    }
    return false;
}

bool Header(const Json& line, std::string_view imageSha256, Record& record, std::string* error) {
    if (TypeOf(line) != "header") {
        return Fail(error, "line 1: not a record's header");
    }
    if (!line.contains("format") || line["format"] != "velquin-record") {
        return Fail(error, "line 1: not a velquin-record (its format is missing or unknown)");
    }
    const auto version = Field(line, "format_version");
    if (!version || *version != kRecordFormatVersion) {
        return Fail(error, "line 1: a format_version this qdsim does not know (it reads " +
                               std::to_string(kRecordFormatVersion) + ")");
    }
    const bool hasImage = line.contains("image") && line["image"].is_object() &&
                          line["image"].contains("sha256") && line["image"]["sha256"].is_string();
    if (!hasImage) {
        return Fail(error, "line 1: a header without its image's sha256");
    }
    record.imageSha256 = line["image"]["sha256"].get<std::string>();
    if (!imageSha256.empty() && record.imageSha256 != imageSha256) {
        return Fail(error, "a record of another image (sha256 " + Excerpt(record.imageSha256, 16) +
                               "); the simulator's image is " + std::string(imageSha256));
    }
    return true;
}

}  // namespace

std::vector<std::string_view> ArgumentNames(Operation operation) {
    std::vector<std::string_view> names;
    for (const ArgumentShape& shape : Shapes(operation)) {
        names.push_back(shape.name);
    }
    return names;
}

bool OnlyLooks(Operation operation) {
    switch (operation) {
        case Op::QDOpenVktUsbStor:
        case Op::QDOpenUsbDisk:
        case Op::QDClose:
        case Op::QDInquiry:
        case Op::QDReadStatus:
        case Op::QDPpStatus:
        case Op::QDDmGetPID:
        case Op::QDReadMem:
            return true;
        default:
            return false;
    }
}

std::string DescribeCall(Operation operation, const CallArguments& arguments) {
    std::string text = std::string(OperationName(operation)) + "(";
    bool first = true;
    for (std::string_view name : ArgumentNames(operation)) {
        const auto value = arguments.find(std::string(name));
        if (value == arguments.end()) {
            continue;
        }
        text += (first ? "" : ", ") + std::string(name) + "=" +
                (value->second ? std::to_string(*value->second) : "null");
        first = false;
    }
    return text + ")";
}

std::string DescribeAnswer(const RecordedCall& call) {
    std::string text =
        DescribeCall(call.operation, call.arguments) + " = " + std::to_string(call.result);
    const CallOutputs& out = call.outputs;
    auto hex = [](const std::vector<std::uint8_t>& bytes) {
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string digits;
        for (const std::uint8_t byte : bytes) {
            digits += kDigits[byte >> 4];
            digits += kDigits[byte & 0x0F];
        }
        return digits;
    };
    if (out.index) {
        text += ", index " + std::to_string(*out.index);
    }
    if (out.productId) {
        text += ", productId " + std::to_string(*out.productId);
    }
    if (out.bytes) {
        text += ", bytes " + hex(*out.bytes);
    }
    if (out.differs) {
        text += ", differs [";
        for (std::size_t i = 0; i < out.differs->size(); ++i) {
            const auto& [offset, bytes] = (*out.differs)[i];
            text += (i == 0 ? "[" : ",[") + std::to_string(offset) + ",\"" + hex(bytes) + "\"]";
        }
        text += "]";
    }
    return text;
}

bool SameCall(const RecordedCall& a, const RecordedCall& b) {
    return a.operation == b.operation && a.arguments == b.arguments && a.result == b.result &&
           a.outputs == b.outputs;
}

std::optional<Record> ParseRecord(std::string_view text, std::string_view imageSha256,
                                  std::string* error) {
    if (text.size() > kLargestRecord) {
        Fail(error, "larger than a record can be (" + std::to_string(kLargestRecord) + " bytes)");
        return std::nullopt;
    }
    Record record;
    bool ended = false;
    std::size_t number = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view lineText = text.substr(at, end - at);
        at = end + 1;
        ++number;
        const LineParser parser(number, error);
        const Json line = Json::parse(lineText, nullptr, false);
        if (line.is_discarded() || !line.is_object()) {
            parser.Fail("not a JSON object: " + Excerpt(lineText));
            return std::nullopt;
        }
        if (ended) {
            parser.Fail("a line after the result");
            return std::nullopt;
        }
        if (number == 1) {
            if (!Header(line, imageSha256, record, error)) {
                return std::nullopt;
            }
            continue;
        }
        const std::string type = TypeOf(line);
        if (type == "call") {
            RecordedCall call;
            if (!parser.Call(line, call)) {
                return std::nullopt;
            }
            record.calls.push_back(std::move(call));
        } else if (type == "result") {
            if (!line.contains("outcome") || !line["outcome"].is_string()) {
                parser.Fail("a result without its outcome");
                return std::nullopt;
            }
            record.outcome = line["outcome"].get<std::string>();
            ended = true;
        } else if (type == "header") {
            parser.Fail("a second header");
            return std::nullopt;
        } else if (type != "trace" && type != "omitted") {
            parser.Fail("a line of unknown type " + Excerpt(type));
            return std::nullopt;
        }
    }
    if (number == 0) {
        Fail(error, "empty, not a record");
        return std::nullopt;
    }
    if (!ended) {
        Fail(error, "no result line at the end: not a whole record");
        return std::nullopt;
    }
    return record;
}

const std::vector<std::uint8_t>& RecordImage() {
    static const std::vector<std::uint8_t> image =
        firmware::GenerateFirmwareImage(firmware::kShippedVersion);
    return image;
}

}  // namespace sim
