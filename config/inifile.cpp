#include "config/inifile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "platform/file_replace.h"

namespace {

inline unsigned char FoldByte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

bool FoldedEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldByte(static_cast<unsigned char>(a[i])) !=
            FoldByte(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

std::uint64_t FoldedHash(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (char c : text) {
        hash = (hash ^ FoldByte(static_cast<unsigned char>(c))) * 0x100000001b3ULL;
    }
    return hash ^ (hash >> 29);
}

enum class ReadResult { kRead, kMissing, kUnreadable };

ReadResult ReadWholeFile(const std::string& path, std::string& bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return (errno == ENOENT || errno == ENOTDIR) ? ReadResult::kMissing
                                                     : ReadResult::kUnreadable;
    }
    struct stat status {};
    std::size_t expected = 0;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
        expected = static_cast<std::size_t>(status.st_size);
    }
    bytes.clear();
    bytes.resize(expected + 1);
    std::size_t used = 0;
    ReadResult result = ReadResult::kRead;
    for (;;) {
        if (used == bytes.size()) {
            bytes.resize(bytes.size() * 2 + 4096);
        }
        ssize_t got = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            result = ReadResult::kUnreadable;
            break;
        }
        if (got == 0) {
            break;
        }
        used += static_cast<std::size_t>(got);
    }
    ::close(fd);
    bytes.resize(used);
    return result;
}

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
    const char* p = m_bytes.data() + m_offsets[index];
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
    std::size_t offset = m_bytes.size();
    std::size_t length = text.size();
    while (length >= 0x80) {
        m_bytes.push_back(static_cast<char>((length & 0x7F) | 0x80));
        length >>= 7;
    }
    m_bytes.push_back(static_cast<char>(length));
    m_bytes.append(text);
    return offset;
}

void ByteStringList::push_back(std::string_view text) {
    std::size_t offset = Store(text);
    m_offsets.push_back(offset);
}

void ByteStringList::set(std::size_t index, std::string_view text) {
    m_offsets[index] = Store(text);
}

void ByteStringList::shrink_to_fit() {
    m_bytes.shrink_to_fit();
    m_offsets.shrink_to_fit();
}

// ---- FoldedNameIndex

std::int64_t FoldedNameIndex::Find(const ByteStringList& names, std::string_view name) const {
    if (m_slots.empty()) {
        return -1;
    }
    std::size_t mask = m_slots.size() - 1;
    for (std::size_t i = FoldedHash(name) & mask;; i = (i + 1) & mask) {
        std::uint32_t slot = m_slots[i];
        if (slot == 0) {
            return -1;
        }
        if (FoldedEqual(names[slot - 1], name)) {
            return static_cast<std::int64_t>(slot - 1);
        }
    }
}

void FoldedNameIndex::Add(const ByteStringList& names, std::size_t position) {
    if ((m_count + 1) * 2 > m_slots.size()) {
        Grow(names);
    }
    std::string_view name = names[position];
    std::size_t mask = m_slots.size() - 1;
    for (std::size_t i = FoldedHash(name) & mask;; i = (i + 1) & mask) {
        std::uint32_t slot = m_slots[i];
        if (slot == 0) {
            m_slots[i] = static_cast<std::uint32_t>(position + 1);
            ++m_count;
            return;
        }
        if (FoldedEqual(names[slot - 1], name)) {
            return;  // an earlier name already answers every lookup of this one
        }
    }
}

void FoldedNameIndex::Grow(const ByteStringList& names) {
    std::vector<std::uint32_t> old = std::move(m_slots);
    m_slots.assign(old.empty() ? 8 : old.size() * 2, 0);
    std::size_t mask = m_slots.size() - 1;
    for (std::uint32_t slot : old) {
        if (slot == 0) {
            continue;
        }
        std::size_t i = FoldedHash(names[slot - 1]) & mask;
        while (m_slots[i] != 0) {
            i = (i + 1) & mask;
        }
        m_slots[i] = slot;
    }
}

// ---- CIniFile

CIniFile::CIniFile(std::string path) : m_strPath(std::move(path)) {}

CIniFile::~CIniFile() = default;

void CIniFile::SetFilePath(std::string path) {
    m_strPath = std::move(path);
}

std::string CIniFile::FoldCase(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(FoldByte(static_cast<unsigned char>(c)));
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
    m_keyNames.push_back(name);
    m_keys.emplace_back();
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

void CIniFile::PutEntryView(std::string_view keyName, std::string_view name,
                            std::string_view value) {
    int k = FindKey(keyName);
    if (k < 0) {
        k = static_cast<int>(AppendKey(std::string(keyName)));
    }
    key& target = m_keys[static_cast<std::size_t>(k)];
    std::int64_t j = target.entryIndex.Find(target.entryNames, name);
    if (j < 0) {
        target.entryNames.push_back(name);
        target.entryValues.push_back(value);
        target.entryIndex.Add(target.entryNames, target.entryNames.size() - 1);
    } else {
        target.entryValues.set(static_cast<std::size_t>(j), value);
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

void CIniFile::AddCommentView(std::string_view keyName, std::string_view text) {
    int k = FindKey(keyName);
    if (k >= 0) {
        m_keys[static_cast<std::size_t>(k)].comments.push_back(text);
    }
}

void CIniFile::AddHeaderComment(std::string text) {
    m_headerComments.push_back(text);
}

void CIniFile::ParseLine(std::string_view line, std::string& currentKey) {
    std::size_t p = 0;
    while (p < line.size() && !kDeciding.table[static_cast<unsigned char>(line[p])]) {
        ++p;
    }
    if (p == line.size()) {
        PutEntryView(currentKey, line, std::string_view());
        return;
    }
    switch (line[p]) {
        case '[': {
            std::size_t q = line.rfind(']');
            if (q == std::string_view::npos || q <= p) {
                return;
            }
            currentKey.assign(line.substr(p + 1, q - p - 1));
            AppendKey(currentKey);
            return;
        }
        case '=':
            PutEntryView(currentKey, line.substr(0, p), line.substr(p + 1));
            return;
        default: {  // ';' or '#'
            std::string_view text = line.substr(p + 1);
            if (m_keys.empty()) {
                m_headerComments.push_back(text);
            } else {
                AddCommentView(currentKey, text);
            }
            return;
        }
    }
}

bool CIniFile::Load() {
    try {
        std::string bytes;
        switch (ReadWholeFile(m_strPath, bytes)) {
            case ReadResult::kMissing:
                m_loadStatus = LoadStatus::kMissing;
                return false;
            case ReadResult::kUnreadable:
                m_loadStatus = LoadStatus::kUnreadable;
                return false;
            case ReadResult::kRead:
                break;
        }

        // Text reading: a byte 0x1A ends the input, CR LF arrives as LF.
        std::string_view input(bytes);
        if (std::size_t eof = input.find('\x1A'); eof != std::string_view::npos) {
            input = input.substr(0, eof);
        }
        std::string currentKey;
        bool stopped = false;
        while (!input.empty()) {
            std::size_t end = input.find('\n');
            std::string_view line = input.substr(0, end);
            if (end == std::string_view::npos) {
                input = std::string_view();
            } else {
                input.remove_prefix(end + 1);
                if (!line.empty() && line.back() == '\r') {
                    line.remove_suffix(1);  // the CR of a CR LF pair
                }
            }
            if (line.empty()) {
                continue;
            }
            if (line.back() == '\r') {
                line.remove_suffix(1);
                if (line.empty()) {
                    continue;
                }
            }
            auto first = static_cast<unsigned char>(line.front());
            if (first < 0x20 || first > 0x7E) {
                std::printf("Failing on char %d\n",
                            static_cast<int>(static_cast<signed char>(first)));
                std::fflush(stdout);
                stopped = true;
                break;
            }
            ParseLine(line, currentKey);
        }
        ShrinkToFit();
        m_loadStatus = stopped ? LoadStatus::kStoppedEarly : LoadStatus::kComplete;
        return !stopped && !m_keys.empty();
    } catch (const std::bad_alloc&) {
        m_loadStatus = LoadStatus::kUnreadable;
        return false;
    }
}

void CIniFile::ShrinkToFit() {
    for (key& k : m_keys) {
        k.entryNames.shrink_to_fit();
        k.entryValues.shrink_to_fit();
        k.comments.shrink_to_fit();
    }
    m_keys.shrink_to_fit();
    m_keyNames.shrink_to_fit();
    m_headerComments.shrink_to_fit();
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

bool CIniFile::Save() {
    try {
        return platform::ReplaceFileContents(m_strPath, Serialize());
    } catch (const std::bad_alloc&) {
        return false;
    }
}
