/*
 * Checks D-Bus message parsing and building against bytes laid out by hand, so that the parser is
 * not judged only by messages its own library made. Le32 and Be32 encode the integers that
 * InhibitReply puts into a sample reply; one test parses that reply in both byte orders and cut
 * short at every length, and the last damages single bytes or lengths of it. The test between them
 * goes the other way and parses what MethodCall built.
 */
#include "platform/dbus_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using dbus::MessageHeader;
using dbus::ParseResult;

// The cast keeps the low eight bits after each shift, so 7 becomes 07 00 00 00.
std::string Le32(std::uint32_t value) {
    std::string bytes;
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<char>(value >> shift));
    }
    return bytes;
}

std::string Be32(std::uint32_t value) {
    std::string bytes;
    // Starts at the top byte, so 7 becomes 00 00 00 07.
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<char>(value >> shift));
    }
    return bytes;
}

// The reply logind gives to Inhibit, as the bus delivers it: a method return for serial 2
// with one descriptor, body signature "h" and the descriptor's index 0.
std::string InhibitReply(bool bigEndian) {
    auto u32 = [bigEndian](std::uint32_t v) { return bigEndian ? Be32(v) : Le32(v); };
    // Each field takes exactly 8 bytes, so none needs padding before it: the three make 24, and
    // after the 16 bytes ahead of them the body starts at offset 40, already a multiple of 8.
    std::string fields;
    // The explicit length keeps the zero byte, at which a plain literal would end.
    fields += std::string("\x05\x01u\0", 4) + u32(2);                       // reply serial
    fields += std::string("\x08\x01g\0\x01h\0", 7) + std::string(1, '\0');  // signature, padded
    fields += std::string("\x09\x01u\0", 4) + u32(1);                       // descriptors
    std::string message = std::string(1, bigEndian ? 'B' : 'l') + "\x02\x01\x01" + u32(4) + u32(7) +
                          u32(static_cast<std::uint32_t>(fields.size())) + fields;
    message += u32(0);  // the body: descriptor index 0
    return message;
}

TEST(DbusMessage, ReadsTheReplyToInhibitInEitherByteOrder) {
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        const std::string reply = InhibitReply(bigEndian);
        MessageHeader header;
        // The bytes that follow must not count: the size has to stop at the reply's own 44.
        ASSERT_EQ(dbus::ParseMessage(reply + "next message", 1024, header), ParseResult::kComplete);
        EXPECT_EQ(header.type, dbus::MessageType::kMethodReturn);
        EXPECT_EQ(header.replySerial, 2u);
        EXPECT_EQ(header.unixFds, 1u);
        EXPECT_EQ(header.signature, "h");
        EXPECT_EQ(header.size, reply.size());
        // Starts at a value the reply does not hold, so the 0 expected below can only come from
        // the read.
        std::uint32_t index = 99;
        ASSERT_TRUE(dbus::ReadUint32(reply, header.bodyOffset, header.bigEndian, index));
        EXPECT_EQ(index, 0u);

        // Any shorter part of it asks for more, never for a guess.
        for (std::size_t size = 0; size < reply.size(); ++size) {
            EXPECT_EQ(dbus::ParseMessage(reply.substr(0, size), 1024, header),
                      ParseResult::kNeedMore)
                << size;
        }
    }
}

// A method call of its own making reads back as one, with its arguments in the body.
TEST(DbusMessage, AMethodCallReadsBack) {
    const std::string call = dbus::MethodCall(7, "org.example.Service", "/org/example",
                                              "org.example.Iface", "Do", {"one", "", "three"});
    MessageHeader header;
    ASSERT_EQ(dbus::ParseMessage(call, 4096, header), ParseResult::kComplete);
    EXPECT_EQ(header.type, dbus::MessageType::kMethodCall);
    EXPECT_EQ(header.size, call.size());
    EXPECT_EQ(header.signature, "sss");
    EXPECT_EQ(header.bodyOffset % 8, 0u);
    std::uint32_t serial = 0;
    ASSERT_TRUE(dbus::ReadUint32(call, 8, false, serial));
    EXPECT_EQ(serial, 7u);
    // A string's length leaves out its closing zero. The empty string takes bytes 8 to 12 of the
    // body, so three zeros follow to bring the next length to offset 16.
    EXPECT_EQ(call.substr(header.bodyOffset), Le32(3) + std::string("one\0", 4) + Le32(0) +
                                                  std::string(1, '\0') + std::string(3, '\0') +
                                                  Le32(5) + std::string("three\0", 6));

    const std::string hello = dbus::MethodCall(1, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "Hello", {});
    ASSERT_EQ(dbus::ParseMessage(hello, 4096, header), ParseResult::kComplete);
    EXPECT_EQ(header.signature, "");
    EXPECT_EQ(header.size, hello.size()) << "no body";
}

struct MalformedCase {
    const char* name;
    std::string bytes;
};

// What the bus might send that is no message: refused, never read past its end.
TEST(DbusMessage, RefusesWhatIsNoMessage) {
    const std::string reply = InhibitReply(false);
    // Overwrites bytes without changing the message's length, so every other offset stays valid.
    auto with = [&reply](std::size_t at, std::string bytes) {
        std::string changed = reply;
        changed.replace(at, bytes.size(), bytes);
        return changed;
    };
    // Offsets into the little-endian reply: 12 is the length of the fields, 17 and 18 the first
    // field's signature length and type, 30 the zero that closes the signature "h". A length of 20
    // ends the fields at offset 36, after the third field's type but before its value.
    const std::vector<MalformedCase> cases = {
        {"unknown byte order", with(0, "X")},
        {"type 0", with(1, std::string(1, '\0'))},
        {"type 5", with(1, "\x05")},
        {"protocol version 2", with(3, "\x02")},
        {"longer than the limit", with(4, Le32(1 << 20))},
        {"fields longer than the limit", with(12, Le32(0xFFFFFFF0u))},
        {"field of two types", with(17, "\x02")},
        {"field of an unknown type", with(18, "x")},
        {"signature without its zero byte", with(30, "h")},
        {"fields that end inside a field", with(12, Le32(20))},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.name);
        MessageHeader header;
        EXPECT_EQ(dbus::ParseMessage(c.bytes, 4096, header), ParseResult::kMalformed);
    }
}

}  // namespace
