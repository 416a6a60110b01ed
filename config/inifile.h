#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// An ordered, append-only list of byte strings whose bytes live in a buffer shared with
// other lists, so that many short strings cost a few bytes of bookkeeping each instead of a
// string object and a heap block each. Replacing an element stores its new bytes at the end
// of the buffer. Views handed out stay valid until the next string is stored.
class ByteStringList {
  public:
    explicit ByteStringList(std::string* bytes) : m_bytes(bytes) {}

    std::size_t size() const { return m_offsets.size(); }
    bool empty() const { return m_offsets.empty(); }
    std::string_view operator[](std::size_t index) const;

    void push_back(std::string_view text);
    void set(std::size_t index, std::string_view text);
    // Element `to` becomes what element `from` is (no bytes are copied).
    void assign_from(std::size_t to, std::size_t from) { m_offsets[to] = m_offsets[from]; }
    // Keeps the first `count` elements.
    void truncate(std::size_t count) { m_offsets.resize(count); }

  private:
    std::size_t Store(std::string_view text);

    std::string* m_bytes;                // each element: its length (7 bits a byte), its bytes
    std::vector<std::size_t> m_offsets;  // where each element starts in *m_bytes
};

// Index of a list of names by their case-folded bytes: finds the first position whose name
// matches, without scanning the list. Positions must be added in increasing order.
class FoldedNameIndex {
  public:
    // The hash that Find and Add expect for a name: equal for names that match.
    static std::uint32_t Hash(std::string_view name);

    // Position of the first indexed name that matches, or -1.
    std::int64_t Find(const ByteStringList& names, std::string_view name) const {
        return Find(names, name, Hash(name));
    }
    std::int64_t Find(const ByteStringList& names, std::string_view name, std::uint32_t hash) const;
    // Indexes names[position] unless an earlier position already holds a matching name.
    void Add(const ByteStringList& names, std::size_t position, std::uint32_t hash);
    void Add(const ByteStringList& names, std::size_t position) {
        Add(names, position, Hash(names[position]));
    }
    // Indexes names[position], which no indexed name matches.
    void AddNew(std::size_t position, std::uint32_t hash);
    // Makes room for `count` names in all, so that adding them allocates nothing.
    void Reserve(std::size_t count);
    // Asks the processor to bring in the slot where a lookup of the hash starts.
    void Prefetch(std::uint32_t hash) const;
    // How many names are indexed.
    std::size_t size() const { return m_count; }

  private:
    void Rehash(std::size_t slots);

    std::vector<std::uint64_t> m_slots;  // hash and position of an indexed name; 0 when free
    std::size_t m_count = 0;
};

// The contents of one INI file: keys (bracketed sections) in the order they were added,
// their entries (name/value pairs) and comment lines, all as byte strings kept exactly as
// stored. Read with a small line grammar and written back in a fixed, normalised layout.
class CIniFile {
  public:
    struct key {
        explicit key(std::string* bytes) : entryNames(bytes), entryValues(bytes), comments(bytes) {}

        ByteStringList entryNames;
        ByteStringList entryValues;  // entryValues[j] belongs to entryNames[j]
        ByteStringList comments;
        FoldedNameIndex entryIndex;  // over entryNames
    };

    // How the last Load ended.
    enum class LoadStatus {
        kNotLoaded,     // Load has not run
        kComplete,      // read to the end
        kMissing,       // no file at the path
        kUnreadable,    // something is there, but no regular file of at most 64 MiB that
                        // could be read
        kStoppedEarly,  // stopped before the file's end: at a line that does not start with
                        // printable ASCII, or at a byte 0x1A (the end of a text) with more
                        // bytes after it
        kTooLarge,      // stopped where the model would have outgrown its memory budget, a
                        // small multiple of the file's size (kModelBytesPerFileByte)
    };

    // The memory a model may take while it is loaded (besides the file's bytes, read whole):
    // this many bytes per byte of the file, and kModelBytesAtLeast more for any file.
    static constexpr std::size_t kModelBytesPerFileByte = 8;
    static constexpr std::size_t kModelBytesAtLeast = std::size_t{4} << 20;

    explicit CIniFile(std::string path);
    virtual ~CIniFile();
    CIniFile(const CIniFile&) = delete;
    CIniFile& operator=(const CIniFile&) = delete;

    void SetFilePath(std::string path);

    bool Load();
    bool Save();
    LoadStatus LastLoadStatus() const { return m_loadStatus; }
    // Save, but only where it loses nothing: the file still holds exactly what the last Load
    // read (or is still missing, as it was then), and the rewrite keeps every line of it
    // (RewriteKeepsEveryLine). Otherwise the file is left as it is and the result is false.
    bool SaveKeepingTheFile();

    int LookupKey(std::string name) const;
    int LookupEntry(unsigned keyIndex, std::string name) const;
    unsigned AppendKey(std::string name);
    bool PutEntry(std::string keyName, std::string name, std::string value, bool create);
    bool AddKeyComment(std::string keyName, std::string text);
    void AddHeaderComment(std::string text);
    static std::string FoldCase(std::string text);

    const std::vector<key>& Keys() const { return m_keys; }
    const ByteStringList& KeyNames() const { return m_keyNames; }
    const ByteStringList& HeaderComments() const { return m_headerComments; }

    // The bytes Save writes for the model.
    std::string Serialize() const;

  private:
    // The operations above without the by-value copies, used by Load.
    int FindKey(std::string_view name) const;
    struct CurrentKey;
    void PutEntryView(CurrentKey& current, std::string_view name, std::string_view value);
    void AddCommentView(CurrentKey& current, std::string_view text);
    // What a line of the file made of, for the memory budget of Load.
    enum class LineKind { kEntry, kKey, kComment, kNothing };
    LineKind ParseLine(std::string_view text, CurrentKey& current);
    // An upper bound of the memory the model takes, given what Load added to it.
    std::size_t ModelBytes(std::size_t keys, std::size_t entries, std::size_t comments) const;
    void IndexNewEntries(key& k);
    void DropUnindexedEntries();

    std::string m_strPath;
    std::string m_bytes;  // the bytes of every string of the model (see ByteStringList)
    std::vector<key> m_keys;
    ByteStringList m_keyNames;
    ByteStringList m_headerComments;
    FoldedNameIndex m_keyIndex;  // over m_keyNames
    int m_lastEntryKey = -1;     // where Load put its last entry; a hint for what comes next
    LoadStatus m_loadStatus = LoadStatus::kNotLoaded;
    // What the last Load found at the path: the size and a hash of the whole file it read,
    // so that a change made since (an edit, another writer halfway through) is seen.
    struct LoadedFile {
        bool present = false;
        std::size_t size = 0;
        std::size_t hash = 0;
    };
    LoadedFile m_loaded;
};
