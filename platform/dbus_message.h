#pragma once
// The few pieces of the D-Bus wire format that asking logind for a lock needs: a method call
// with string arguments, and the header of a message that comes back.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dbus {

enum class MessageType : std::uint8_t {
    kMethodCall = 1,
    kMethodReturn = 2,
    kError = 3,
    kSignal = 4,
};

// A method call in little-endian order, its arguments all strings (signature "s..."); the
// caller asks for a reply.
std::string MethodCall(std::uint32_t serial, std::string_view destination, std::string_view path,
                       std::string_view interface, std::string_view member,
                       const std::vector<std::string_view>& arguments);

// What a received message says of itself.
struct MessageHeader {
    MessageType type = MessageType::kMethodCall;
    bool bigEndian = false;
    std::uint32_t replySerial = 0;  // 0: none
    std::uint32_t unixFds = 0;      // descriptors that came with it
    std::string signature;          // of the body
    std::size_t bodyOffset = 0;
    std::size_t size = 0;  // of the whole message
};

enum class ParseResult {
    kComplete,   // `header` describes the message at the start of the bytes
    kNeedMore,   // the bytes hold only a part of it
    kMalformed,  // not a message, or one longer than the limit
};

// Reads the message at the start of `bytes`, which may be longer than `limit` bytes only by
// the messages after it.
ParseResult ParseMessage(std::string_view bytes, std::size_t limit, MessageHeader& header);

// The 32-bit number at `offset` of the message, in its byte order; false when it does not fit.
bool ReadUint32(std::string_view bytes, std::size_t offset, bool bigEndian, std::uint32_t& value);

}  // namespace dbus
