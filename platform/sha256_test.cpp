/*
 * Runs platform::Sha256 over a table of messages and compares each digest, turned into lowercase
 * hex, with the expected text.
 */
#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

struct KnownAnswer {
    const char* name;
    // A std::string carries its own length and can hold the million-byte message, which is built
    // at run time.
    std::string message;
    const char* digest;
};

std::string Hex(const platform::Sha256Digest& digest) {
    std::string hex;
    for (const std::uint8_t byte : digest) {
        // Two digits and the terminating null. The zero padding keeps every byte two digits wide:
        // 10 gives "0a", so 32 bytes make 64 characters.
        char text[3];
        std::snprintf(text, sizeof text, "%02x", byte);
        hex += text;
    }
    return hex;
}

// The published examples of the SHA-256 standard: nothing, one block, the padding spilling
// into a second block, and a message of many blocks.
TEST(Sha256, GivesTheStandardsKnownAnswers) {
    const KnownAnswer answers[] = {
        {"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"TwoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"MillionAs", std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const KnownAnswer& answer : answers) {
        SCOPED_TRACE(answer.name);
        const auto digest = platform::Sha256(std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(answer.message.data()), answer.message.size()));
        // Ends the test here on an empty result, which must not be dereferenced below.
        ASSERT_TRUE(digest);
        EXPECT_EQ(Hex(*digest), answer.digest);
    }
}

}  // namespace
