#pragma once
// Shapes of INI lines, each in a small file, with what a rewrite at exit makes of them: the
// file in the layout of the save where that layout keeps every line, else the file as it was.

#include <ostream>
#include <string>
#include <vector>

namespace testing_ini {

enum class Rewrite {
    kKept,     // only layout changes: rewritten
    kChanged,  // nothing lost, but a line would move or change its form: left as it is
    kLost,     // the model cannot hold some of the text: left as it is
};

struct LineShape {
    const char* name;
    std::string contents;
    Rewrite rewrite;
    std::string rewritten;  // the file after the exit when kKept
};

inline std::ostream& operator<<(std::ostream& out, const LineShape& shape) {
    return out << shape.name;
}

inline std::vector<LineShape> LineShapes() {
    using R = Rewrite;
    return {
        {"MixedLineEnds", "[a]\r\nx=1\ny=2\r\n", R::kKept, "[a]\r\nx=1\r\ny=2\r\n\r\n"},
        {"NoFinalLineEnd", "[a]\nx=1", R::kKept, "[a]\r\nx=1\r\n\r\n"},
        {"BlankLines", "\n[a]\n\nx=1\n\r\n\n[b]\ny=2\n\n", R::kKept,
         "[a]\r\nx=1\r\n\r\n[b]\r\ny=2\r\n\r\n"},
        {"ExtraCarriageReturnBeforeLineEnd", "[a]\nx=1\r\r\n", R::kKept, "[a]\r\nx=1\r\n\r\n"},
        {"EndOfTextMarkAtTheEnd", "[a]\nx=1\n\x1A", R::kKept, "[a]\r\nx=1\r\n\r\n"},
        {"IndentedHeaderAndComment", "  [a] \t\n  ;c\n  x=1\n", R::kKept,
         "[a]\r\n;c\r\n  x=1\r\n\r\n"},
        {"BlanksAroundEquals", "[ a ]\n x = 1 \n", R::kKept, "[ a ]\r\n x = 1 \r\n\r\n"},
        {"EntryWithoutEquals", "[a]\nflag\n", R::kKept, "[a]\r\nflag\r\n\r\n"},
        {"EmptyEntryName", "[a]\n=v\n", R::kKept, "[a]\r\n=v\r\n\r\n"},
        {"HeaderComment", ";h\n[a]\nx=1\n", R::kKept, ";h\r\n\r\n[a]\r\nx=1\r\n\r\n"},
        {"CommentUnderHeader", "[a]\n;c\nx=1\n", R::kKept, "[a]\r\n;c\r\nx=1\r\n\r\n"},
        {"EmptyKeyName", "[]\nx=1\n", R::kKept, "[]\r\nx=1\r\n\r\n"},
        {"SpecialCharactersInHeaderAndValue", "[a]b]\nx=1;#[=2]\n", R::kKept,
         "[a]b]\r\nx=1;#[=2]\r\n\r\n"},

        {"HashComment", "[a]\n#c\nx=1\n", R::kChanged, ""},
        {"CommentAfterEntries", "[a]\nx=1\n;c\n", R::kChanged, ""},
        {"EntryBeforeAnyHeader", "x=1\n[a]\ny=2\n", R::kChanged, ""},
        {"EmptyValue", "[a]\nx=\n", R::kChanged, ""},
        {"RepeatedHeader", "[a]\nx=1\n[A]\ny=2\n", R::kChanged, ""},

        {"TextAroundBrackets", "[a]\nitem[0]=alpha\n", R::kLost, ""},
        {"CommentAfterHeader", "[General] ; main settings\nx=1\n", R::kLost, ""},
        {"TextBeforeComment", "[a]\nlib;old=1\n", R::kLost, ""},
        {"HeaderWithoutClosingBracket", "[a]\nx=1\n[broken\ny=2\n", R::kLost, ""},
        {"ClosingBracketFirst", "[a]\nx=1\n]x[\n", R::kLost, ""},
        {"CarriageReturnLineEnds", "[a]\rx=1\r[b]\ry=2\r", R::kLost, ""},
        {"EqualsAlone", "[a]\nx=1\n=\n", R::kLost, ""},
        {"RepeatedEntryName", "[a]\nx=1\nX=2\n", R::kLost, ""},
        {"ValueEndingInCarriageReturn", "[a]\nx=1\r\r\r\n", R::kLost, ""},
    };
}

// The file as a run leaves it.
inline std::string AfterTheExit(const LineShape& shape) {
    return shape.rewrite == Rewrite::kKept ? shape.rewritten : shape.contents;
}

}  // namespace testing_ini
