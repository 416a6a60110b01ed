/*
 * Builds D-Bus method calls and parses the headers of messages received. MethodCall lets a Writer
 * append the header, the fields and the string arguments, and fills in two length words once the
 * sizes are known. ParseMessage works the other way: it checks the fixed 16 bytes, computes the
 * full size, and lets ReadFields walk the fields with a Reader only when the whole message has
 * arrived. Writer and Reader both align relative to the start of the message, so their offsets
 * must count from its first byte.
 */
#include "platform/dbus_message.h"

namespace dbus {
namespace {

// Header field codes, and the fixed part before the fields.
constexpr std::uint8_t kFieldPath = 1;
constexpr std::uint8_t kFieldInterface = 2;
constexpr std::uint8_t kFieldMember = 3;
constexpr std::uint8_t kFieldReplySerial = 5;
constexpr std::uint8_t kFieldDestination = 6;
constexpr std::uint8_t kFieldSignature = 8;
constexpr std::uint8_t kFieldUnixFds = 9;
constexpr std::size_t kFixedHeaderSize = 16;
constexpr std::uint8_t kProtocolVersion = 1;

// Rounds up to a multiple of the alignment: 13 with alignment 8 gives 20 / 8 * 8 = 16, and 16
// stays 16.
constexpr std::uint64_t AlignUp(std::uint64_t offset, std::uint64_t alignment) {
    return (offset + alignment - 1) / alignment * alignment;
}

class Writer {
  public:
    void Pad(std::size_t alignment) { out_.resize(AlignUp(out_.size(), alignment), '\0'); }
    void Byte(std::uint8_t value) { out_.push_back(static_cast<char>(value)); }
    void Uint32(std::uint32_t value) {
        Pad(4);
        for (int shift = 0; shift < 32; shift += 8) {
            Byte(static_cast<std::uint8_t>(value >> shift));
        }
    }
    // Overwrites four bytes already written, low byte first, without padding or growing the
    // buffer; the offset must lie inside it.
    void PutUint32At(std::size_t offset, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            out_[offset + i] = static_cast<char>(value >> (8 * i));
        }
    }
    // The length leaves out the closing zero byte: "ab" stores 2, then three bytes. The next
    // string's length pads itself to a multiple of 4.
    void String(std::string_view text) {
        Uint32(static_cast<std::uint32_t>(text.size()));
        out_.append(text);
        Byte(0);
    }
    // Its length is a single byte, so unlike String it needs no padding.
    void Signature(std::string_view text) {
        Byte(static_cast<std::uint8_t>(text.size()));
        out_.append(text);
        Byte(0);
    }
    // A header field: (code, variant of one basic type).
    void Field(std::uint8_t code, char type, std::string_view value) {
        // Each field is a structure and starts on a multiple of 8; the padding before it counts
        // towards the length of the fields.
        Pad(8);
        Byte(code);
        Signature(std::string_view(&type, 1));
        if (type == 'g') {
            Signature(value);
        } else {
            String(value);
        }
    }
    std::size_t Size() const { return out_.size(); }
    // Moves the buffer out, so this is the last call on a writer.
    std::string Take() { return std::move(out_); }

  private:
    std::string out_;
};

// Reads forward from a position and refuses to pass `end`, which may lie before the end of the
// bytes. `end` must not exceed their size, since single bytes are indexed without a further check.
class Reader {
  public:
    Reader(std::string_view bytes, std::size_t end, bool bigEndian)
        : bytes_(bytes), end_(end), bigEndian_(bigEndian) {}

    bool AtEnd() const { return pos_ >= end_; }
    void Seek(std::size_t pos) { pos_ = pos; }
    bool Align(std::size_t alignment) {
        pos_ = AlignUp(pos_, alignment);
        return pos_ <= end_;
    }
    bool Byte(std::uint8_t& value) {
        if (pos_ >= end_) {
            return false;
        }
        value = static_cast<std::uint8_t>(bytes_[pos_++]);
        return true;
    }
    bool Uint32(std::uint32_t& value) {
        // Cutting the view at the end makes ReadUint32 refuse a number that would run into the
        // padding or body.
        if (!Align(4) || !ReadUint32(bytes_.substr(0, end_), pos_, bigEndian_, value)) {
            return false;
        }
        pos_ += 4;
        return true;
    }
    // `length` bytes and the zero byte after them.
    bool Text(std::size_t length, std::string& text) {
        // The zero byte must fit too, hence >=: with 4 bytes left the longest text is 3. Callers
        // ensure the position is not past the end, or the subtraction would wrap.
        if (length >= end_ - pos_ || bytes_[pos_ + length] != '\0') {
            return false;
        }
        text.assign(bytes_.substr(pos_, length));
        pos_ += length + 1;
        return true;
    }
    bool String(std::string& text) {
        std::uint32_t length = 0;
        return Uint32(length) && pos_ <= end_ && Text(length, text);
    }
    bool Signature(std::string& text) {
        std::uint8_t length = 0;
        return Byte(length) && Text(length, text);
    }

  private:
    std::string_view bytes_;
    std::size_t end_;
    bool bigEndian_;
    std::size_t pos_ = 0;
};

// The header fields from offset 16 to `end`: the ones of interest are kept.
bool ReadFields(std::string_view bytes, std::size_t end, MessageHeader& header) {
    Reader reader(bytes, end, header.bigEndian);
    reader.Seek(kFixedHeaderSize);
    while (!reader.AtEnd()) {
        std::uint8_t code = 0;
        std::string type;
        if (!reader.Align(8) || !reader.Byte(code) || !reader.Signature(type) || type.size() != 1) {
            return false;
        }
        std::uint32_t number = 0;
        std::string text;
        // The declared type decides how the value is read, and a value of no interest is still
        // consumed, because the next field starts right after it.
        switch (type[0]) {
            case 'u':
                if (!reader.Uint32(number)) {
                    return false;
                }
                if (code == kFieldReplySerial) {
                    header.replySerial = number;
                } else if (code == kFieldUnixFds) {
                    header.unixFds = number;
                }
                break;
            case 's':
            case 'o':
                if (!reader.String(text)) {
                    return false;
                }
                break;
            case 'g':
                if (!reader.Signature(text)) {
                    return false;
                }
                if (code == kFieldSignature) {
                    header.signature = text;
                }
                break;
            default:
                return false;  // no header field has another type
        }
    }
    return true;
}

}  // namespace

std::string MethodCall(std::uint32_t serial, std::string_view destination, std::string_view path,
                       std::string_view interface, std::string_view member,
                       const std::vector<std::string_view>& arguments) {
    Writer writer;
    writer.Byte('l');
    writer.Byte(static_cast<std::uint8_t>(MessageType::kMethodCall));
    writer.Byte(0);  // flags: a reply is wanted
    writer.Byte(kProtocolVersion);
    writer.Uint32(0);  // body length, below
    writer.Uint32(serial);
    writer.Uint32(0);  // length of the header fields, below
    writer.Field(kFieldPath, 'o', path);
    writer.Field(kFieldInterface, 's', interface);
    writer.Field(kFieldMember, 's', member);
    writer.Field(kFieldDestination, 's', destination);
    if (!arguments.empty()) {
        // The temporary string lives until the call returns, long enough for the view on it. Three
        // arguments give "sss".
        writer.Field(kFieldSignature, 'g', std::string(arguments.size(), 's'));
    }
    // Taken before the padding below, which is not part of the fields' length.
    writer.PutUint32At(12, static_cast<std::uint32_t>(writer.Size() - kFixedHeaderSize));
    writer.Pad(8);
    // The body starts on a multiple of 8 even when it is empty, and its length counts from here.
    const std::size_t bodyOffset = writer.Size();
    for (const std::string_view argument : arguments) {
        writer.String(argument);
    }
    writer.PutUint32At(4, static_cast<std::uint32_t>(writer.Size() - bodyOffset));
    return writer.Take();
}

bool ReadUint32(std::string_view bytes, std::size_t offset, bool bigEndian, std::uint32_t& value) {
    if (offset > bytes.size() || bytes.size() - offset < 4) {
        return false;
    }
    // Bytes are taken from the most significant down: 01 02 00 00 in little-endian order is read
    // from its last byte and gives 0x0201 = 513.
    value = 0;
    for (int i = 0; i < 4; ++i) {
        const auto byte = static_cast<std::uint8_t>(bytes[offset + (bigEndian ? i : 3 - i)]);
        value = (value << 8) | byte;
    }
    return true;
}

ParseResult ParseMessage(std::string_view bytes, std::size_t limit, MessageHeader& header) {
    if (bytes.size() < kFixedHeaderSize) {
        return ParseResult::kNeedMore;
    }
    // Clears what an earlier message left behind. Offset and size stay 0 unless the result is
    // kComplete.
    header = MessageHeader{};
    if (bytes[0] != 'l' && bytes[0] != 'B') {
        return ParseResult::kMalformed;
    }
    header.bigEndian = bytes[0] == 'B';
    const auto type = static_cast<std::uint8_t>(bytes[1]);
    if (type < 1 || type > 4 || static_cast<std::uint8_t>(bytes[3]) != kProtocolVersion) {
        return ParseResult::kMalformed;
    }
    header.type = static_cast<MessageType>(type);
    std::uint32_t bodyLength = 0;
    std::uint32_t fieldsLength = 0;
    // Both reads fit, as 16 bytes are known to be present, so their results need no check.
    ReadUint32(bytes, 4, header.bigEndian, bodyLength);
    ReadUint32(bytes, 12, header.bigEndian, fieldsLength);
    // Summed in 64 bits, so two large 32-bit lengths cannot wrap to a small size. With 109 bytes
    // of fields and a body of 20, the fields end at 125, the body starts at 128 and the size is
    // 148.
    const std::uint64_t fieldsEnd = kFixedHeaderSize + std::uint64_t{fieldsLength};
    const std::uint64_t bodyOffset = AlignUp(fieldsEnd, 8);
    const std::uint64_t size = bodyOffset + bodyLength;
    // Tested before asking for more, so a caller never gathers bytes for a message over the limit.
    if (size > limit) {
        return ParseResult::kMalformed;
    }
    if (bytes.size() < size) {
        return ParseResult::kNeedMore;
    }
    if (!ReadFields(bytes, static_cast<std::size_t>(fieldsEnd), header)) {
        return ParseResult::kMalformed;
    }
    header.bodyOffset = static_cast<std::size_t>(bodyOffset);
    header.size = static_cast<std::size_t>(size);
    return ParseResult::kComplete;
}

}  // namespace dbus
