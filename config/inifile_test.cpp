/*
 * Checks how CIniFile turns the bytes of an INI file into its model and back. A table of small
 * inputs drives one test that compares the load's result, its printed text, its status and the
 * saved bytes; further tests work on the model directly, for lookups, merging and size limits. The
 * saving tests separate Save, which writes the model, from SaveKeepingTheFile, which declines when
 * a line would be lost or the file has changed since the load. Seeded random files then go through
 * load, serialize and load again, where the second output must equal the first.
 */
#include "config/inifile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "config/rewrite_keeps_lines.h"
#include "config/testing/ini_line_shapes.h"
#include "platform/testing/temp_files.h"

using testing_files::ReadFileBytes;
using testing_files::TempDir;
using testing_files::WriteFileBytes;

using namespace std::string_literals;

namespace {

struct GrammarCase {
    const char* name;
    // A std::string, because the NulStops row contains a zero byte at which a plain C string would
    // end.
    std::string input;
    // False not only when a line stops the reading: a file read to its end that gives no key, such
    // as CommentsOnlyFile or EmptyFile, also expects false.
    bool loaded;               // what Load returns
    std::string printed;       // what Load writes to standard output
    std::string saved;         // the file Save writes for the model
    // Stays true when 0x1A is the very last byte, since nothing of the file is then left unread.
    bool readToTheEnd = true;  // else a byte 0x1A ended the text before the file's end
};

// Lets googletest name the row in its messages instead of dumping the bytes of the struct.
std::ostream& operator<<(std::ostream& out, const GrammarCase& c) {
    return out << c.name;
}

// The saved layout is the header, its comments, its entries and an empty line, whatever the order
// in the input. The number printed for a refused line is its first byte as a signed char: 0xEF is
// 239, and 239 - 256 = -17. In DuplicateHeadersInOtherCase the second header makes a key of its
// own, but what follows it goes to the first key of that name, so y=2 and the comment land under
// [Sec] and [SEC] is saved empty. A repeated entry name keeps its first spelling and place and
// takes the last value.
const GrammarCase kGrammarCases[] = {
    {"LineFeeds", "[a]\nx=1\n", true, "", "[a]\r\nx=1\r\n\r\n"},
    {"CarriageReturnLineFeeds", "[a]\r\nx=1\r\n", true, "", "[a]\r\nx=1\r\n\r\n"},
    {"LastLineWithoutLineEnd", "[a]\nx=1", true, "", "[a]\r\nx=1\r\n\r\n"},
    {"EndOfFileByteEndsTheInput", "[a]\nx=1\x1Ay\n[b]\nz=2\n", true, "", "[a]\r\nx=1\r\n\r\n",
     false},
    {"EndOfFileByteAsTheLastByte", "[a]\nx=1\n\x1A", true, "", "[a]\r\nx=1\r\n\r\n"},
    {"LoneCarriageReturnEndsNoLine", "[a]\rx\n[b]\nx=1\r", true, "",
     "[a]\r\n\r\n[b]\r\nx=1\r\n\r\n"},
    {"OneExtraCarriageReturnDropped", "[a]\nx=1\r\r\n", true, "", "[a]\r\nx=1\r\n\r\n"},
    {"InnerCarriageReturnKept", "[a]\nx=1\r2\n", true, "", "[a]\r\nx=1\r2\r\n\r\n"},
    {"EmptyLinesSkipped", "\n\r\n\r\r\n[a]\n\n\nx=1\n\r\n", true, "", "[a]\r\nx=1\r\n\r\n"},
    {"TabIndentedLineStops", "[a]\nx=1\n\ty=2\nz=3\n", false, "Failing on char 9\n",
     "[a]\r\nx=1\r\n\r\n"},
    {"ByteOrderMarkStops", "\xEF\xBB\xBF[a]\nx=1\n", false, "Failing on char -17\n", ""},
    {"NulStops", "[a]\n\0x=1\n"s, false, "Failing on char 0\n", "[a]\r\n\r\n"},
    {"DeleteStops", "[a]\n\x7Fx=1\n", false, "Failing on char 127\n", "[a]\r\n\r\n"},
    {"HighByteStops", "[a]\n\x80x=1\n", false, "Failing on char -128\n", "[a]\r\n\r\n"},
    {"BlankIndentedLinesRead", "  [a]\n  x=1\n  ;c\n", true, "", "[a]\r\n;c\r\n  x=1\r\n\r\n"},
    {"BlanksAroundEqualsKept", "[ a b ]\n x = 1 \n", true, "", "[ a b ]\r\n x = 1 \r\n\r\n"},
    {"ClosingBracketInsideHeader", "[a]b]\nx=1\n", true, "", "[a]b]\r\nx=1\r\n\r\n"},
    {"HeaderRunsToLastBracketOfComment", "[a] ;c]\nx=1\n", true, "", "[a] ;c]\r\nx=1\r\n\r\n"},
    {"TextAfterHeaderIgnored", "[a]junk\nx=1\n", true, "", "[a]\r\nx=1\r\n\r\n"},
    {"TextBeforeBracketDropped", "junk[a]\nx=1\n", true, "", "[a]\r\nx=1\r\n\r\n"},
    {"HeaderWithoutClosingBracketIgnored", "[a]\nx=1\n[b\ny=2\n", true, "",
     "[a]\r\nx=1\r\ny=2\r\n\r\n"},
    {"ClosingBracketBeforeOpeningIgnored", "[a]\nx=1\nq]r[s\ny=2\n", true, "",
     "[a]\r\nx=1\r\ny=2\r\n\r\n"},
    {"EntriesBeforeAnyHeader", "x=1\n;c\n[a]\ny=2\n", true, "",
     "[]\r\n;c\r\nx=1\r\n\r\n[a]\r\ny=2\r\n\r\n"},
    {"DuplicateHeadersInOtherCase", "[Sec]\nx=1\n[SEC]\ny=2\n;c\n", true, "",
     "[Sec]\r\n;c\r\nx=1\r\ny=2\r\n\r\n[SEC]\r\n\r\n"},
    {"DuplicateEntryNames", "[a]\nName=1\nx=0\nNAME=2\nname=3\n", true, "",
     "[a]\r\nName=3\r\nx=0\r\n\r\n"},
    {"HighBytesNotFolded", "[a]\nx\xC4=1\nx\xE4=2\nX\xC4=3\n", true, "",
     "[a]\r\nx\xC4=3\r\nx\xE4=2\r\n\r\n"},
    {"TrailingBlankMakesAnotherName", "[a]\nx=1\nx =2\n", true, "", "[a]\r\nx=1\r\nx =2\r\n\r\n"},
    {"CommentsAfterEntriesGoUnderHeader", "[a]\nx=1\n#c1\n;c2\n", true, "",
     "[a]\r\n;c1\r\n;c2\r\nx=1\r\n\r\n"},
    {"TextBeforeCommentCharDropped", "[a]\nxx;c=1\nyy#d\n", true, "", "[a]\r\n;c=1\r\n;d\r\n\r\n"},
    {"LaterSpecialCharsBelongToValue", "[a]\nx=1;#[=2]\n", true, "", "[a]\r\nx=1;#[=2]\r\n\r\n"},
    {"HeaderComments", ";h1\n#h2\n[a]\nx=1\n", true, "", ";h1\r\n;h2\r\n\r\n[a]\r\nx=1\r\n\r\n"},
    {"CommentsOnlyFile", ";a\n#b\n", false, "", ";a\r\n;b\r\n\r\n"},
    {"EntryWithoutEquals", "[a]\nflag\n", true, "", "[a]\r\nflag\r\n\r\n"},
    {"EmptyValueSavedWithoutEquals", "[a]\nx=\n", true, "", "[a]\r\nx\r\n\r\n"},
    {"EmptyName", "[a]\n=v\n", true, "", "[a]\r\n=v\r\n\r\n"},
    {"EqualsAlone", "[a]\n=\n", true, "", "[a]\r\n\r\n\r\n"},
    {"EmptyKeyName", "[]\nx=1\n", true, "", "[]\r\nx=1\r\n\r\n"},
    {"EmptyFile", "", false, "", ""},
    {"OnlyBlankLines", "\r\n\n\r\r\n", false, "", ""},
};

class IniGrammar : public testing::TestWithParam<GrammarCase> {
  protected:
    // googletest builds a new fixture for every row, so no row sees files of another.
    TempDir dir;
};

TEST_P(IniGrammar, LoadsAndSavesTheFile) {
    const GrammarCase& c = GetParam();
    std::string in = dir.File("in.ini");
    std::string out = dir.File("out.ini");
    WriteFileBytes(in, c.input);

    CIniFile ini(in);
    testing::internal::CaptureStdout();
    bool loaded = ini.Load();
    // Fetching the text also ends the capture, so it is done right after the load and later
    // failure messages reach the real output.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(loaded, c.loaded);
    // The expected status follows from two columns: printed text means a refused line, and
    // readToTheEnd is false where 0x1A cut the text short. In EndOfFileByteEndsTheInput Load
    // returns true and the status is still kStoppedEarly.
    EXPECT_EQ(ini.LastLoadStatus(), c.printed.empty() && c.readToTheEnd
                                        ? CIniFile::LoadStatus::kComplete
                                        : CIniFile::LoadStatus::kStoppedEarly);

    // Saving elsewhere leaves the input in place for the last check. The save must also succeed
    // after a load that stopped early, writing what was read up to then.
    ini.SetFilePath(out);
    ASSERT_TRUE(ini.Save());
    EXPECT_EQ(ReadFileBytes(out), c.saved);
    EXPECT_EQ(ReadFileBytes(in), c.input) << "loading must not touch the file";
}

// The row's name becomes part of the test's name, so rows need distinct names made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, IniGrammar, testing::ValuesIn(kGrammarCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Copies the items into a vector of strings so that a whole list can be compared, and printed on
// failure, in one expectation.
std::vector<std::string> List(const ByteStringList& list) {
    std::vector<std::string> items;
    for (std::size_t i = 0; i < list.size(); ++i) {
        items.emplace_back(list[i]);
    }
    return items;
}

TEST(IniModel, HoldsTheExactBytesInOrder) {
    TempDir dir;
    std::string path = dir.File("x.ini");
    // Blanks count as part of names and values: ' a ' and 'A' differ by more than case, so they
    // stay two entries. The comment between them goes to the key's own list, and the last two
    // lines both give an empty value, one of them with an empty name as well.
    WriteFileBytes(path, "#top\n[ K ]\n a = b \n;c\nA=1\n[k2]\nv\n=\n");
    CIniFile ini(path);
    ASSERT_TRUE(ini.Load());

    EXPECT_EQ(List(ini.HeaderComments()), (std::vector<std::string>{"top"}));
    EXPECT_EQ(List(ini.KeyNames()), (std::vector<std::string>{" K ", "k2"}));
    ASSERT_EQ(ini.Keys().size(), 2u);
    EXPECT_EQ(List(ini.Keys()[0].entryNames), (std::vector<std::string>{" a ", "A"}));
    EXPECT_EQ(List(ini.Keys()[0].entryValues), (std::vector<std::string>{" b ", "1"}));
    EXPECT_EQ(List(ini.Keys()[0].comments), (std::vector<std::string>{"c"}));
    EXPECT_EQ(List(ini.Keys()[1].entryNames), (std::vector<std::string>{"v", ""}));
    EXPECT_EQ(List(ini.Keys()[1].entryValues), (std::vector<std::string>{"", ""}));
}

TEST(IniModel, LookupsFindTheFirstFoldedMatch) {
    CIniFile ini("");
    EXPECT_EQ(ini.LookupKey("a"), -1);
    EXPECT_EQ(ini.LookupEntry(0, "x"), -1) << "no keys yet";
    // AppendKey does not look for an equal name; it adds a key each time and returns its index,
    // which is how two keys of one folded name come about.
    EXPECT_EQ(ini.AppendKey("Alpha"), 0u);
    EXPECT_EQ(ini.AppendKey("ALPHA"), 1u);
    EXPECT_EQ(ini.AppendKey("alpha "), 2u);
    EXPECT_EQ(ini.AppendKey("\xC4"), 3u);
    EXPECT_EQ(ini.LookupKey("aLpHa"), 0);
    EXPECT_EQ(ini.LookupKey("alpha "), 2);
    // 0xC4 and 0xE4 are the upper and lower case of one letter in Latin-1, so folding by that
    // character set would wrongly find key 3.
    EXPECT_EQ(ini.LookupKey("\xE4"), -1) << "only ASCII letters fold";
    EXPECT_EQ(ini.LookupKey("\xC4"), 3);
    EXPECT_EQ(ini.LookupKey("alph"), -1);

    EXPECT_TRUE(ini.PutEntry("ALPHA", "Name", "1", true));
    // The folded match overwrites the value in key 0 and keeps the spelling 'Name' from the first
    // call.
    EXPECT_TRUE(ini.PutEntry("alpha", "NAME", "2", true));
    EXPECT_EQ(ini.LookupEntry(0, "name"), 0);
    EXPECT_EQ(ini.LookupEntry(1, "name"), -1) << "the second key of that name stays empty";
    EXPECT_EQ(ini.LookupEntry(4, "name"), -1);
    // ~0u is what the -1 of a failed LookupKey becomes as an unsigned index, so passing that
    // result on must give -1 and not an access out of range. Index 4 above is the first one past
    // the four keys.
    EXPECT_EQ(ini.LookupEntry(~0u, "name"), -1);
    EXPECT_EQ(List(ini.Keys()[0].entryNames), (std::vector<std::string>{"Name"}));
    EXPECT_EQ(List(ini.Keys()[0].entryValues), (std::vector<std::string>{"2"}));
}

TEST(IniModel, CreateFalseNeverAddsAnything) {
    CIniFile ini("");
    EXPECT_FALSE(ini.PutEntry("k", "n", "v", false));
    // A refused call must not leave an empty key behind either.
    EXPECT_TRUE(ini.Keys().empty());
    EXPECT_TRUE(ini.PutEntry("k", "n", "v", true));
    EXPECT_FALSE(ini.PutEntry("K", "other", "v", false));
    // The create flag matters only when something would have to be added; here both names match by
    // folding, so the value changes even with false.
    EXPECT_TRUE(ini.PutEntry("K", "N", "w", false)) << "an existing entry may change";
    EXPECT_EQ(ini.Keys()[0].entryValues[0], "w");
    EXPECT_EQ(ini.Keys()[0].entryNames.size(), 1u);

    EXPECT_FALSE(ini.AddKeyComment("none", "c"));
    EXPECT_TRUE(ini.AddKeyComment("K", "c"));
    ini.AddHeaderComment("h");
    EXPECT_EQ(ini.Serialize(), ";h\r\n\r\n[k]\r\n;c\r\nn=w\r\n\r\n");
    // '@' and '[' are the neighbours of A and Z in ASCII, '`' and '{' those of a and z, so a range
    // that is off by one at either end shows here.
    EXPECT_EQ(CIniFile::FoldCase("AZaz@[`{\xC4"), "azaz@[`{\xC4");
}

TEST(IniModel, ManyNamesStayConsistentWithTheirIndex) {
    // Enough names to grow the index several times, with colliding folded spellings.
    CIniFile ini("");
    for (int i = 0; i < 5000; ++i) {
        ASSERT_TRUE(ini.PutEntry("k", "Name" + std::to_string(i), std::to_string(i), true));
    }
    // Rewrites every seventh entry under another spelling. Each call has to find the existing
    // entry, which the unchanged count of 5000 confirms below.
    for (int i = 0; i < 5000; i += 7) {
        ASSERT_TRUE(ini.PutEntry("K", "NAME" + std::to_string(i), "x", true));
    }
    const CIniFile::key& k = ini.Keys()[0];
    ASSERT_EQ(k.entryNames.size(), 5000u);
    for (int i = 0; i < 5000; ++i) {
        // A third spelling must still lead to the position at which the name was first put, which
        // shows that growing the index neither lost nor moved an entry.
        ASSERT_EQ(ini.LookupEntry(0, "nAmE" + std::to_string(i)), i);
        EXPECT_EQ(k.entryValues[static_cast<std::size_t>(i)], i % 7 == 0 ? "x" : std::to_string(i));
    }
    EXPECT_EQ(ini.LookupEntry(0, "name5000"), -1);
}

TEST(IniLoad, RepeatedNamesMergeAsIfPutOneByOne) {
    // Load stores a file's entries in one go; the model must equal the one that PutEntry
    // builds line by line, for names repeated in any letter case, in any key.
    TempDir dir;
    std::string path = dir.File("x.ini");
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pickKey(0, 3);
    // 401 names over 6000 lines make each name come up many times, in two spellings, so most lines
    // change an entry instead of adding one.
    std::uniform_int_distribution<int> pickName(0, 400);
    std::uniform_int_distribution<int> coin(0, 1);
    const char* keys[] = {"a", "A", "b", "c"};

    CIniFile expected("");
    // Both models start with this entry, so the load has to merge into a key that already exists
    // and not only into an empty model.
    expected.PutEntry("a", "seed", "0", true);
    std::string file;
    for (int line = 0; line < 6000; ++line) {
        if (line % 500 == 0) {
            int k = pickKey(random);
            file += "[" + std::string(keys[k]) + "]\n";
            expected.AppendKey(keys[k]);
        }
        std::string name = (coin(random) ? "Name" : "nAME") + std::to_string(pickName(random));
        std::string value = std::to_string(line);
        file += name + "=" + value + "\n";
        // The entry goes to the first key of the current header's name.
        std::string current = file.substr(file.rfind('[') + 1);
        current = current.substr(0, current.find(']'));
        // PutEntry picks the first key whose folded name matches, so entries under [A] go to the
        // seeded key 'a', just as the load is expected to place them.
        ASSERT_TRUE(expected.PutEntry(current, name, value, true));
    }
    WriteFileBytes(path, file);

    CIniFile loaded("");
    loaded.PutEntry("a", "seed", "0", true);
    loaded.SetFilePath(path);
    ASSERT_TRUE(loaded.Load());
    EXPECT_EQ(loaded.Serialize(), expected.Serialize());
    for (unsigned k = 0; k < loaded.Keys().size(); ++k) {
        for (int n = 0; n <= 400; n += 13) {
            std::string name = "NAME" + std::to_string(n);
            EXPECT_EQ(loaded.LookupEntry(k, name), expected.LookupEntry(k, name)) << k << name;
        }
    }
    // A change after the load checks that the lookup data Load leaves behind also serves later
    // calls of PutEntry, not just reading.
    ASSERT_TRUE(loaded.PutEntry("A", "name0", "after", true));
    ASSERT_TRUE(expected.PutEntry("A", "name0", "after", true));
    EXPECT_EQ(loaded.Serialize(), expected.Serialize());
}

TEST(IniLoad, AddsToWhatTheModelHolds) {
    TempDir dir;
    std::string path = dir.File("x.ini");
    WriteFileBytes(path, "[a]\nx=1\n;c\n");
    CIniFile ini(path);
    ASSERT_TRUE(ini.Load());
    WriteFileBytes(path, "[A]\nx=2\ny=3\n");
    ASSERT_TRUE(ini.Load());
    // The second load clears nothing: x takes the new value, y joins the key [a], the old comment
    // stays, and the header [A] adds a key that remains empty.
    EXPECT_EQ(ini.Serialize(), "[a]\r\n;c\r\nx=2\r\ny=3\r\n\r\n[A]\r\n\r\n");
}

TEST(IniLoad, MissingOrUnreadableFileLeavesTheModelAlone) {
    TempDir dir;
    CIniFile ini(dir.File("none.ini"));
    // This comment is the witness: it must be the whole output after both failed loads.
    ini.AddHeaderComment("kept");
    EXPECT_FALSE(ini.Load());
    EXPECT_EQ(ini.LastLoadStatus(), CIniFile::LoadStatus::kMissing);

    ini.SetFilePath(dir.Path().string());
    EXPECT_FALSE(ini.Load()) << "a directory reads nothing";
    EXPECT_EQ(ini.LastLoadStatus(), CIniFile::LoadStatus::kUnreadable);
    EXPECT_EQ(ini.Serialize(), ";kept\r\n\r\n");
}

// Files above 64 MiB are no INI files of this tool.
TEST(IniLoad, OnlyFilesUpTo64MiBAreRead) {
    TempDir dir;
    // 64 << 20 is 67108864 bytes. That size is still read and one byte more is not.
    constexpr std::uintmax_t kLimit = std::uintmax_t{64} << 20;
    const std::string path = dir.File("big.ini");
    WriteFileBytes(path, "");
    std::filesystem::resize_file(path, kLimit);  // zeros, without using the disk
    CIniFile ini(path);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ini.Load());
    // The printed line proves that the file at the limit was really read: its first byte is a
    // zero, which stops the reading there.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failing on char 0\n");
    EXPECT_EQ(ini.LastLoadStatus(), CIniFile::LoadStatus::kStoppedEarly) << "read";

    std::filesystem::resize_file(path, kLimit + 1);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ini.Load());
    // No output this time, because the file is turned down by its size before a line is looked at;
    // the status is kUnreadable instead of kStoppedEarly.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(ini.LastLoadStatus(), CIniFile::LoadStatus::kUnreadable);
    EXPECT_TRUE(ini.Keys().empty());
}

struct BudgetCase {
    const char* name;
    std::string line;  // repeated to 1 MiB
    CIniFile::LoadStatus status;
};

// Loading takes at most a small multiple of the file's size: a file of lines that each cost
// far more than their bytes (a key record, an entry's bookkeeping) is given up where its model
// would outgrow that; ordinary lines are read whole.
TEST(IniLoad, AModelMayNotOutgrowASmallMultipleOfTheFile) {
    TempDir dir;
    const std::string path = dir.File("big.ini");
    for (const BudgetCase& c : {
             // The lines differ in how much text stands behind each record: 1 MiB holds about
             // 350000 lines of '[]' or 524000 of 'a', but only about 50000 of the 21-byte ordinary
             // line.
             BudgetCase{"keys", "[]\n", CIniFile::LoadStatus::kTooLarge},
             BudgetCase{"entries without a value", "a\n", CIniFile::LoadStatus::kTooLarge},
             BudgetCase{"ordinary entries", "Name0001=some value\r\n",
                        CIniFile::LoadStatus::kComplete},
         }) {
        SCOPED_TRACE(c.name);
        // A key and an entry ahead of the repeated lines, so that there is something to look up
        // after the load has given up.
        std::string contents = "[first]\nx=1\n";
        while (contents.size() < (std::size_t{1} << 20)) {
            contents += c.line;
        }
        WriteFileBytes(path, contents);
        CIniFile ini(path);
        EXPECT_EQ(ini.Load(), c.status == CIniFile::LoadStatus::kComplete);
        EXPECT_EQ(ini.LastLoadStatus(), c.status);
        // What stays of a model given up is consistent: its first key is there, lookups work.
        ASSERT_GE(ini.LookupKey("first"), 0);
        // Names and values are parallel lists, and giving up between the two would leave them with
        // different lengths.
        EXPECT_EQ(ini.Keys()[0].entryNames.size(), ini.Keys()[0].entryValues.size());
    }
}

TEST(IniSave, FailureWritesNothing) {
    TempDir dir;
    CIniFile ini(dir.File("no/such/dir/x.ini"));
    // Gives the model something to write, so that the failure comes from the path and not from an
    // empty model.
    ini.AppendKey("a");
    EXPECT_FALSE(ini.Save());

    ini.SetFilePath(dir.Path().string());
    EXPECT_FALSE(ini.Save()) << "a directory is never replaced";
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path()));

    ini.SetFilePath("");
    EXPECT_FALSE(ini.Save());
}

using testing_ini::LineShape;
using testing_ini::Rewrite;

class IniSaveKeepingTheFile : public testing::TestWithParam<LineShape> {
  protected:
    TempDir dir;
};

// The file is rewritten only where that keeps every line of it; once rewritten, it is in the
// save's own layout, which the next save keeps as it is.
TEST_P(IniSaveKeepingTheFile, RewritesOnlyWhatKeepsEveryLine) {
    const LineShape& shape = GetParam();
    const std::string path = dir.File("config.ini");
    WriteFileBytes(path, shape.contents);

    CIniFile ini(path);
    // The result is not checked because it is also false for a file without a key; the status
    // tells whether the text was read to its end.
    ini.Load();
    ASSERT_EQ(ini.LastLoadStatus(), CIniFile::LoadStatus::kComplete);
    EXPECT_EQ(ini.SaveKeepingTheFile(), shape.rewrite == Rewrite::kKept);
    EXPECT_EQ(ReadFileBytes(path), testing_ini::AfterTheExit(shape));

    // A new object loads what is on the disk now. A rewritten file has to be accepted again and
    // stay the same byte for byte, and a file that was declined has to be declined again.
    CIniFile again(path);
    again.Load();
    EXPECT_EQ(again.SaveKeepingTheFile(), shape.rewrite == Rewrite::kKept);
    EXPECT_EQ(ReadFileBytes(path), testing_ini::AfterTheExit(shape));
}

INSTANTIATE_TEST_SUITE_P(Shapes, IniSaveKeepingTheFile,
                         testing::ValuesIn(testing_ini::LineShapes()),
                         [](const auto& info) { return std::string(info.param.name); });

struct ChangeOnDisk {
    const char* name;
    std::optional<std::string> loaded;  // nothing: no file at the load
    std::optional<std::string> after;   // nothing: no file at the save
};

std::ostream& operator<<(std::ostream& out, const ChangeOnDisk& c) {
    return out << c.name;
}

class IniSaveAfterAChange : public testing::TestWithParam<ChangeOnDisk> {
  protected:
    TempDir dir;
};

// What was written to the file (or done to it) after the load stays: the save writes nothing.
TEST_P(IniSaveAfterAChange, LeavesTheFileAsItIsNow) {
    const ChangeOnDisk& c = GetParam();
    const std::string path = dir.File("config.ini");
    if (c.loaded) {
        WriteFileBytes(path, *c.loaded);
    }
    CIniFile ini(path);
    ini.Load();

    // Removing first gives the rows without later contents their missing file. It does no harm
    // where no file was written, since remove then just returns false.
    std::filesystem::remove(path);
    if (c.after) {
        WriteFileBytes(path, *c.after);
    }
    // The save has to notice the change by itself; the test tells the object nothing about it.
    EXPECT_FALSE(ini.SaveKeepingTheFile());

    if (c.after) {
        EXPECT_EQ(ReadFileBytes(path), *c.after);
    } else {
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

// In the first row both contents are 8 bytes long, so comparing sizes would not reveal the edit.
// The halfway row leaves a beginning of the loaded text. The last row starts from a missing file,
// which may be created only while it is still missing.
INSTANTIATE_TEST_SUITE_P(
    Changes, IniSaveAfterAChange,
    testing::Values(ChangeOnDisk{"EditedToTheSameSize", "[a]\nx=1\n", "[a]\nx=2\n"},
                    ChangeOnDisk{"WriterHalfwayThrough", "[a]\nx=1\ny=2\n", "[a]\nx=1\ny"},
                    ChangeOnDisk{"Grown", "[a]\nx=1\n", "[a]\nx=1\ny=2\n"},
                    ChangeOnDisk{"Emptied", "[a]\nx=1\n", ""},
                    ChangeOnDisk{"Removed", "[a]\nx=1\n", std::nullopt},
                    ChangeOnDisk{"CreatedAfterALoadThatFoundNone", std::nullopt, "[b]\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IniSaveKeepingTheFile, CreatesAFileThatIsStillMissing) {
    TempDir dir;
    CIniFile ini(dir.File("config.ini"));
    ini.Load();
    ASSERT_EQ(ini.LastLoadStatus(), CIniFile::LoadStatus::kMissing);
    EXPECT_TRUE(ini.SaveKeepingTheFile());
    EXPECT_TRUE(std::filesystem::exists(dir.File("config.ini")));
    // The model is empty, so the new file is empty too; what counts is that it exists.
    EXPECT_EQ(ReadFileBytes(dir.File("config.ini")), "");
}

// Random files drawn mostly from the bytes the grammar cares about.
std::string RandomIniFile(std::mt19937& random) {
    // The s suffix keeps the zero byte at the end, where a plain C string would stop. The
    // characters listed twice are drawn twice as often.
    static const std::string kBytes = "[];#=\r\n\x1A\t aAbB=[]#;\xEF\x80\xFF\0"s;
    std::uniform_int_distribution<int> length(0, 200);
    std::uniform_int_distribution<int> pick(0, static_cast<int>(kBytes.size()) - 1);
    std::uniform_int_distribution<int> anyByte(0, 255);
    std::uniform_int_distribution<int> coin(0, 9);
    std::string file;
    int n = length(random);
    for (int i = 0; i < n; ++i) {
        // One byte in ten is drawn from all 256 values, the others from the list above.
        file += coin(random) == 0 ? static_cast<char>(anyByte(random)) : kBytes[pick(random)];
    }
    return file;
}

bool EndsInCarriageReturn(std::string_view text) {
    return !text.empty() && text.back() == '\r';
}

// Two shapes are known not to survive a second round: an entry with neither name nor value
// (saved as an empty line), and text that ends a saved line with a carriage return (the
// reading drops one).
bool ChangesOnASecondRound(const CIniFile& ini) {
    for (std::size_t i = 0; i < ini.HeaderComments().size(); ++i) {
        if (EndsInCarriageReturn(ini.HeaderComments()[i])) {
            return true;
        }
    }
    for (const CIniFile::key& k : ini.Keys()) {
        for (std::size_t i = 0; i < k.comments.size(); ++i) {
            if (EndsInCarriageReturn(k.comments[i])) {
                return true;
            }
        }
        for (std::size_t j = 0; j < k.entryNames.size(); ++j) {
            // An entry without a value is saved without '=', so its name ends the line; otherwise
            // the value does. If both are empty, the line is empty and the next load skips it.
            std::string_view last = k.entryValues[j].empty() ? k.entryNames[j] : k.entryValues[j];
            if (last.empty() || EndsInCarriageReturn(last)) {
                return true;
            }
        }
    }
    return false;
}

TEST(IniRoundTrip, SecondLoadAndSaveGivesTheSameBytes) {
    TempDir dir;
    std::string path = dir.File("r.ini");
    // A fixed seed, so that a failing round comes up again on the next run.
    std::mt19937 random(20261215);
    constexpr int kRounds = 3000;
    int compared = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::string original = RandomIniFile(random);
        WriteFileBytes(path, original);
        std::string first;
        {
            CIniFile ini(path);
            // Random bytes often stop the reading, and Load then prints a line; capturing keeps
            // that out of the test's output. The part read before the stop still takes part in the
            // comparison.
            testing::internal::CaptureStdout();
            ini.Load();
            testing::internal::GetCapturedStdout();
            if (ChangesOnASecondRound(ini)) {
                continue;
            }
            // The bytes Save would write (the file replacement itself is tested above).
            first = ini.Serialize();
            WriteFileBytes(path, first);
        }
        ++compared;
        CIniFile again(path);
        testing::internal::CaptureStdout();
        again.Load();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "a saved file reads to its end";
        ASSERT_EQ(again.Serialize(), first)
            << "round " << round << " from " << testing::PrintToString(original);
    }
    RecordProperty("compared", compared);
    // Skipped rounds prove nothing, so more than 1500 of the 3000 have to reach the comparison.
    EXPECT_GT(compared, kRounds / 2) << "the generator must mostly give comparable files";
}

// Random files made of lines of the shapes that matter to the rewrite, with random line ends.
std::string RandomIniLines(std::mt19937& random) {
    static const char* const kLines[] = {
        "[a]", "[A]", " [b] ", "[c] ;x", "x[d]", "[e", "]f[",    ";c",    "#c", "  ;c", "g;c",
        "x=1", "X=2", "y=",    "=",      "=v",   "k",  " k = v", "v=1\r", "",   "\x1A"};
    // The last two ends do not end a line, so the next piece runs on in the same one: '[a]' and
    // 'x=1' joined by nothing become '[a]x=1', a header with ignored text after it.
    static const char* const kEnds[] = {"\n", "\r\n", "\r\r\n", "\r", ""};
    std::uniform_int_distribution<int> count(0, 12);
    std::uniform_int_distribution<std::size_t> line(0, std::size(kLines) - 1);
    std::uniform_int_distribution<std::size_t> end(0, std::size(kEnds) - 1);
    std::string file;
    for (int n = count(random); n > 0; --n) {
        file += kLines[line(random)];
        file += kEnds[end(random)];
    }
    return file;
}

// Where the rewrite keeps every line of a file, the rewritten file reads back to the same
// model: nothing the file held is lost, whatever the shape of its lines.
TEST(IniRoundTrip, ARewriteThatKeepsEveryLineLosesNothing) {
    TempDir dir;
    std::string path = dir.File("r.ini");
    std::mt19937 random(20261218);
    constexpr int kRounds = 2000;
    int kept = 0;
    for (int round = 0; round < kRounds; ++round) {
        const std::string original = RandomIniLines(random);
        WriteFileBytes(path, original);
        CIniFile ini(path);
        testing::internal::CaptureStdout();
        ini.Load();
        testing::internal::GetCapturedStdout();
        const std::string first = ini.Serialize();
        // Only a complete load can be compared with the whole file. The original is cut at the
        // first 0x1A, where the reading ends; without one, find returns npos and substr keeps
        // everything.
        if (ini.LastLoadStatus() != CIniFile::LoadStatus::kComplete ||
            !RewriteKeepsEveryLine(std::string_view(original).substr(0, original.find('\x1A')),
                                   first)) {
            continue;
        }
        ++kept;
        WriteFileBytes(path, first);
        CIniFile again(path);
        again.Load();
        ASSERT_EQ(again.Serialize(), first)
            << "round " << round << " from " << testing::PrintToString(original);
    }
    RecordProperty("kept", kept);
    // More than 100 of the 2000 files must pass the filter above, or the test would succeed having
    // checked next to nothing.
    EXPECT_GT(kept, kRounds / 20) << "the generator must give files whose lines are kept";
}

TEST(IniRoundTrip, TheShapesThatChangeOnASecondRound) {
    TempDir dir;
    std::string path = dir.File("r.ini");
    // Of the three carriage returns the line end takes one and the reading drops one more, which
    // leaves 'c' with a single one. Saving adds its own line end, so the next load finds two,
    // drops both and gets 'c'. The lone '=' is saved as an empty line, which that load skips.
    WriteFileBytes(path, "[a]\n=\nx;c\r\r\r\n");
    CIniFile ini(path);
    ASSERT_TRUE(ini.Load());
    EXPECT_EQ(ini.Keys()[0].comments[0], "c\r");
    ASSERT_TRUE(ini.Save());
    EXPECT_EQ(ReadFileBytes(path), "[a]\r\n;c\r\r\n\r\n\r\n");
    CIniFile again(path);
    ASSERT_TRUE(again.Load());
    ASSERT_TRUE(again.Save());
    EXPECT_EQ(ReadFileBytes(path), "[a]\r\n;c\r\n\r\n");
}

}  // namespace
