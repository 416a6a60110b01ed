#include "config/inifile.h"

#include <cstdio>
#include <functional>
#include <new>
#include <utility>

#include "config/ini_lines.h"
#include "config/rewrite_keeps_lines.h"
#include "platform/ascii_case.h"
#include "platform/file_read.h"
#include "platform/file_replace.h"

namespace {

std::uint64_t FoldedHash(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (char c : text) {
        hash = (hash ^ platform::FoldAsciiCase(static_cast<unsigned char>(c))) * 0x100000001b3ULL;
    }
    return hash ^ (hash >> 29);
}

// Above this a file is no INI file of this tool: reading one would take seconds and
// gigabytes for a model that nothing uses.
constexpr std::size_t kMaxFileBytes = std::size_t{64} << 20;

// Which of ";#[=" decides a line, by byte value.
struct DecidingBytes {
    bool table[256] = {};
    constexpr DecidingBytes() {
        table[static_cast<unsigned char>(';')] = true;
        table[static_cast<unsigned char>('#')] = true;
        table[static_cast<unsigned char>('[')] = true;
        table[static_cast<unsigned char>('=')] = true;
    }
};
constexpr DecidingBytes kDeciding;

}  // namespace

// ---- ByteStringList

std::string_view ByteStringList::operator[](std::size_t index) const {
    const char* p = m_bytes->data() + m_offsets[index];
    std::size_t length = 0;
    int shift = 0;
    for (;;) {
        auto byte = static_cast<unsigned char>(*p++);
        length |= static_cast<std::size_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) {
            break;
        }
        shift += 7;
    }
    return std::string_view(p, length);
}

std::size_t ByteStringList::Store(std::string_view text) {
    std::size_t offset = m_bytes->size();
    std::size_t length = text.size();
    while (length >= 0x80) {
        m_bytes->push_back(static_cast<char>((length & 0x7F) | 0x80));
        length >>= 7;
    }
    m_bytes->push_back(static_cast<char>(length));
    m_bytes->append(text);
    return offset;
}

void ByteStringList::push_back(std::string_view text) {
    std::size_t offset = Store(text);
    m_offsets.push_back(offset);
}

void ByteStringList::set(std::size_t index, std::string_view text) {
    m_offsets[index] = Store(text);
}

// ---- FoldedNameIndex

namespace {

// A slot holds the low 32 bits of the name's hash above its position + 1: most probes are
// decided without touching the name, and growing needs no name at all.
constexpr std::uint64_t Slot(std::uint32_t hash, std::size_t position) {
    return (static_cast<std::uint64_t>(hash) << 32) | static_cast<std::uint32_t>(position + 1);
}
constexpr std::uint32_t SlotHash(std::uint64_t slot) {
    return static_cast<std::uint32_t>(slot >> 32);
}
constexpr std::size_t SlotPosition(std::uint64_t slot) {
    return static_cast<std::uint32_t>(slot) - std::size_t{1};
}

}  // namespace

std::uint32_t FoldedNameIndex::Hash(std::string_view name) {
    return static_cast<std::uint32_t>(FoldedHash(name));
}

std::int64_t FoldedNameIndex::Find(const ByteStringList& names, std::string_view name,
                                   std::uint32_t hash) const {
    if (m_slots.empty()) {
        return -1;
    }
    std::size_t mask = m_slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        std::uint64_t slot = m_slots[i];
        if (slot == 0) {
            return -1;
        }
        if (SlotHash(slot) == hash &&
            platform::EqualsIgnoringAsciiCase(names[SlotPosition(slot)], name)) {
            return static_cast<std::int64_t>(SlotPosition(slot));
        }
    }
}

void FoldedNameIndex::Add(const ByteStringList& names, std::size_t position, std::uint32_t hash) {
    if (Find(names, names[position], hash) < 0) {
        AddNew(position, hash);
    }
}

void FoldedNameIndex::AddNew(std::size_t position, std::uint32_t hash) {
    Reserve(m_count + 1);
    std::size_t mask = m_slots.size() - 1;
    std::size_t i = hash & mask;
    while (m_slots[i] != 0) {
        i = (i + 1) & mask;
    }
    m_slots[i] = Slot(hash, position);
    ++m_count;
}

void FoldedNameIndex::Reserve(std::size_t count) {
    std::size_t slots = m_slots.empty() ? 8 : m_slots.size();
    while (count * 2 > slots) {
        slots *= 2;
    }
    if (slots != m_slots.size()) {
        Rehash(slots);
    }
}

void FoldedNameIndex::Prefetch(std::uint32_t hash) const {
    if (!m_slots.empty()) {
        __builtin_prefetch(&m_slots[hash & (m_slots.size() - 1)]);
    }
}

void FoldedNameIndex::Rehash(std::size_t slots) {
    std::vector<std::uint64_t> old = std::move(m_slots);
    m_slots.assign(slots, 0);
    std::size_t mask = m_slots.size() - 1;
    for (std::uint64_t slot : old) {
        if (slot == 0) {
            continue;
        }
        std::size_t i = SlotHash(slot) & mask;
        while (m_slots[i] != 0) {
            i = (i + 1) & mask;
        }
        m_slots[i] = slot;
    }
}

// ---- CIniFile

CIniFile::CIniFile(std::string path)
    : m_strPath(std::move(path)), m_keyNames(&m_bytes), m_headerComments(&m_bytes) {}

CIniFile::~CIniFile() = default;

void CIniFile::SetFilePath(std::string path) {
    m_strPath = std::move(path);
}

std::string CIniFile::FoldCase(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(platform::FoldAsciiCase(static_cast<unsigned char>(c)));
    }
    return text;
}

int CIniFile::FindKey(std::string_view name) const {
    return static_cast<int>(m_keyIndex.Find(m_keyNames, name));
}

int CIniFile::LookupKey(std::string name) const {
    return FindKey(name);
}

int CIniFile::LookupEntry(unsigned keyIndex, std::string name) const {
    if (m_keys.empty() || keyIndex >= m_keys.size()) {
        return -1;
    }
    const key& k = m_keys[keyIndex];
    return static_cast<int>(k.entryIndex.Find(k.entryNames, name));
}

unsigned CIniFile::AppendKey(std::string name) {
    // Room first, so that a failed allocation leaves the lists and the index as they were.
    m_keyIndex.Reserve(m_keyNames.size() + 1);
    m_keys.emplace_back(&m_bytes);
    try {
        m_keyNames.push_back(name);
    } catch (...) {
        m_keys.pop_back();
        throw;
    }
    m_keyIndex.Add(m_keyNames, m_keyNames.size() - 1);
    return static_cast<unsigned>(m_keys.size() - 1);
}

bool CIniFile::PutEntry(std::string keyName, std::string name, std::string value, bool create) {
    int k = FindKey(keyName);
    if (k < 0) {
        if (!create) {
            return false;
        }
        k = static_cast<int>(AppendKey(keyName));
    }
    key& target = m_keys[static_cast<std::size_t>(k)];
    std::int64_t j = target.entryIndex.Find(target.entryNames, name);
    if (j < 0) {
        if (!create) {
            return false;
        }
        target.entryNames.push_back(name);
        target.entryValues.push_back(value);
        target.entryIndex.Add(target.entryNames, target.entryNames.size() - 1);
        return true;
    }
    target.entryValues.set(static_cast<std::size_t>(j), value);
    return true;
}

// The key name the lines of Load belong to, with the index LookupKey gives for it once it
// has been asked: keys are only ever appended, so that first match stays the first match.
struct CIniFile::CurrentKey {
    std::string name;
    int index = -1;
};

// Load appends each entry as it comes and merges repeated names when it is done
// (IndexNewEntries): the result is the same as putting them one by one, but the index is
// built once at its final size instead of growing under a stream of lookups.
void CIniFile::PutEntryView(CurrentKey& current, std::string_view name, std::string_view value) {
    if (current.index < 0) {
        current.index = FindKey(current.name);
        if (current.index < 0) {
            current.index = static_cast<int>(AppendKey(current.name));
        }
    }
    key& target = m_keys[static_cast<std::size_t>(current.index)];
    target.entryNames.push_back(name);
    target.entryValues.push_back(value);
}

void CIniFile::IndexNewEntries(key& k) {
    std::size_t count = k.entryNames.size();
    std::size_t kept = k.entryIndex.size();
    if (kept == count) {
        return;
    }
    k.entryIndex.Reserve(count);

    // Hashes are taken a few entries ahead, so that each slot is on its way from memory
    // by the time the entry needs it.
    constexpr std::size_t kAhead = 8;
    std::uint32_t hashes[kAhead];
    auto hashAhead = [&](std::size_t i) {
        if (i < count) {
            hashes[i % kAhead] = FoldedNameIndex::Hash(k.entryNames[i]);
            k.entryIndex.Prefetch(hashes[i % kAhead]);
        }
    };
    for (std::size_t i = kept; i < kept + kAhead; ++i) {
        hashAhead(i);
    }
    for (std::size_t i = kept; i < count; ++i) {
        std::uint32_t hash = hashes[i % kAhead];
        hashAhead(i + kAhead);
        std::int64_t first = k.entryIndex.Find(k.entryNames, k.entryNames[i], hash);
        if (first >= 0) {
            // A repeated name: the first spelling stays where it is, with the newer value.
            k.entryValues.assign_from(static_cast<std::size_t>(first), i);
            continue;
        }
        if (kept != i) {
            k.entryNames.assign_from(kept, i);
            k.entryValues.assign_from(kept, i);
        }
        k.entryIndex.AddNew(kept, hash);
        ++kept;
    }
    k.entryNames.truncate(kept);
    k.entryValues.truncate(kept);
}

// After a failed allocation: the model keeps only what its indexes hold, so that it stays
// consistent with them.
void CIniFile::DropUnindexedEntries() {
    for (key& k : m_keys) {
        k.entryNames.truncate(k.entryIndex.size());
        k.entryValues.truncate(k.entryIndex.size());
    }
}

bool CIniFile::AddKeyComment(std::string keyName, std::string text) {
    int k = FindKey(keyName);
    if (k < 0) {
        return false;
    }
    m_keys[static_cast<std::size_t>(k)].comments.push_back(text);
    return true;
}

void CIniFile::AddCommentView(CurrentKey& current, std::string_view text) {
    if (current.index < 0) {
        current.index = FindKey(current.name);
    }
    if (current.index >= 0) {
        m_keys[static_cast<std::size_t>(current.index)].comments.push_back(text);
    }
}

void CIniFile::AddHeaderComment(std::string text) {
    m_headerComments.push_back(text);
}

namespace {

bool Printable(char c) {
    return c >= 0x20 && c <= 0x7E;
}

}  // namespace

CIniFile::LineKind CIniFile::ParseLine(std::string_view text, CurrentKey& current) {
    std::size_t p = 0;
    while (p < text.size() && !kDeciding.table[static_cast<unsigned char>(text[p])]) {
        ++p;
    }
    if (p == text.size()) {
        PutEntryView(current, text, std::string_view());
        return LineKind::kEntry;
    }
    switch (text[p]) {
        case '[': {
            std::size_t q = text.rfind(']');
            if (q == std::string_view::npos || q <= p) {
                return LineKind::kNothing;
            }
            current.name.assign(text.substr(p + 1, q - p - 1));
            current.index = -1;
            AppendKey(current.name);
            return LineKind::kKey;
        }
        case '=':
            PutEntryView(current, text.substr(0, p), text.substr(p + 1));
            return LineKind::kEntry;
        default: {  // ';' or '#'
            std::string_view comment = text.substr(p + 1);
            if (m_keys.empty()) {
                m_headerComments.push_back(comment);
            } else {
                AddCommentView(current, comment);
            }
            return LineKind::kComment;
        }
    }
}

// Lists grow by doubling, so each holds at most twice what it needs; a name index keeps at
// most half of its slots in use, and at most four slots per name after it has grown. While a
// buffer grows, its old and new copies both exist for a moment: half as much again.
std::size_t CIniFile::ModelBytes(std::size_t keys, std::size_t entries,
                                 std::size_t comments) const {
    constexpr std::size_t kOffset = 2 * sizeof(std::size_t);
    constexpr std::size_t kIndexSlots = 4 * sizeof(std::uint64_t);
    return (m_bytes.capacity() + m_keys.capacity() * sizeof(key)) * 3 / 2 +
           keys * (kOffset + kIndexSlots) + entries * (2 * kOffset + kIndexSlots) +
           comments * kOffset;
}

bool CIniFile::Load() {
    try {
        m_loaded = LoadedFile{};
        platform::FileBytes bytes;
        switch (platform::ReadRegularFile(m_strPath, kMaxFileBytes, bytes)) {
            case platform::FileReadResult::kMissing:
                m_loadStatus = LoadStatus::kMissing;
                return false;
            case platform::FileReadResult::kUnreadable:
                m_loadStatus = LoadStatus::kUnreadable;
                return false;
            case platform::FileReadResult::kRead:
                break;
        }

        // Text reading: a byte 0x1A ends the input, CR LF arrives as LF. A file with bytes
        // after that end has not been read to its end.
        std::string_view input(bytes.data.get(), bytes.size);
        m_loaded = LoadedFile{true, input.size(), std::hash<std::string_view>{}(input)};
        bool cut = false;
        if (std::size_t eof = input.find('\x1A'); eof != std::string_view::npos) {
            cut = eof + 1 < input.size();
            input = input.substr(0, eof);
        }

        // What the model stores of a line is rarely more than the line itself.
        m_bytes.reserve(m_bytes.size() + input.size());

        const std::size_t budget = kModelBytesPerFileByte * bytes.size + kModelBytesAtLeast;
        std::size_t added[4] = {};  // lines of each LineKind
        CurrentKey current;
        bool stopped = false;
        bool tooLarge = false;
        std::string_view text;
        while (NextIniLine(input, text)) {
            if (!Printable(text.front())) {
                std::printf("Failing on char %d\n",
                            static_cast<int>(static_cast<signed char>(text.front())));
                std::fflush(stdout);
                stopped = true;
                break;
            }
            ++added[static_cast<int>(ParseLine(text, current))];
            if (ModelBytes(added[static_cast<int>(LineKind::kKey)],
                           added[static_cast<int>(LineKind::kEntry)],
                           added[static_cast<int>(LineKind::kComment)]) > budget) {
                tooLarge = true;
                break;
            }
        }
        if (tooLarge) {
            // The entries are not indexed: they go, so that the model stays consistent.
            DropUnindexedEntries();
            m_loadStatus = LoadStatus::kTooLarge;
            return false;
        }
        for (key& k : m_keys) {
            IndexNewEntries(k);
        }
        m_loadStatus = stopped || cut ? LoadStatus::kStoppedEarly : LoadStatus::kComplete;
        return !stopped && !m_keys.empty();
    } catch (const std::bad_alloc&) {
        DropUnindexedEntries();
        m_loadStatus = LoadStatus::kUnreadable;
        return false;
    }
}

std::string CIniFile::Serialize() const {
    static constexpr std::string_view kLineEnd = "\r\n";
    std::string out;
    for (std::size_t i = 0; i < m_headerComments.size(); ++i) {
        out += ';';
        out += m_headerComments[i];
        out += kLineEnd;
    }
    if (!m_headerComments.empty()) {
        out += kLineEnd;
    }
    for (std::size_t k = 0; k < m_keys.size(); ++k) {
        const key& section = m_keys[k];
        out += '[';
        out += m_keyNames[k];
        out += ']';
        out += kLineEnd;
        for (std::size_t c = 0; c < section.comments.size(); ++c) {
            out += ';';
            out += section.comments[c];
            out += kLineEnd;
        }
        for (std::size_t j = 0; j < section.entryNames.size(); ++j) {
            out += section.entryNames[j];
            std::string_view value = section.entryValues[j];
            if (!value.empty()) {
                out += '=';
                out += value;
            }
            out += kLineEnd;
        }
        out += kLineEnd;
    }
    return out;
}

namespace {

// The text of a file as Load reads it: its bytes before the first 0x1A.
std::string_view TextOf(const platform::FileBytes& bytes) {
    std::string_view text(bytes.data.get(), bytes.size);
    return text.substr(0, text.find('\x1A'));
}

bool FileHoldsExactly(const std::string& path, std::string_view contents) {
    platform::FileBytes bytes;
    return platform::ReadRegularFile(path, contents.size(), bytes) ==
               platform::FileReadResult::kRead &&
           std::string_view(bytes.data.get(), bytes.size) == contents;
}

}  // namespace

bool CIniFile::Save() {
    try {
        const std::string contents = Serialize();
        // A file that already holds exactly these bytes is left alone: the rewrite would
        // change nothing but cost a synced write at every exit.
        if (FileHoldsExactly(m_strPath, contents)) {
            return true;
        }
        return platform::ReplaceFileContents(m_strPath, contents);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool CIniFile::SaveKeepingTheFile() {
    try {
        platform::FileBytes bytes;
        switch (platform::ReadRegularFile(m_strPath, m_loaded.size, bytes)) {
            case platform::FileReadResult::kMissing:
                return !m_loaded.present && Save();
            case platform::FileReadResult::kUnreadable:
                return false;  // changed (grown, replaced by something else) or unreadable now
            case platform::FileReadResult::kRead:
                break;
        }
        const std::string_view now(bytes.data.get(), bytes.size);
        if (!m_loaded.present || now.size() != m_loaded.size ||
            std::hash<std::string_view>{}(now) != m_loaded.hash) {
            return false;  // someone has written it since it was loaded
        }
        const std::string contents = Serialize();
        if (now == contents) {
            return true;
        }
        // Line ends, blank lines and blanks around headers and comments are layout that the
        // save normalises, not the user's text; any other difference is.
        if (!RewriteKeepsEveryLine(TextOf(bytes), contents)) {
            return false;
        }
        return platform::ReplaceFileContents(m_strPath, contents);
    } catch (const std::bad_alloc&) {
        return false;
    }
}
