#pragma once
// Which INI file start-up chooses in a directory of several: the cases of every platform.

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace testing_ini {

struct ChoiceCase {
    const char* name;
    std::vector<std::string> files;  // a name ending in "/" is a directory
    std::string chosen;              // empty when nothing is read or written
};

inline std::ostream& operator<<(std::ostream& out, const ChoiceCase& c) {
    return out << c.name;
}

// The cases of every file system; one that tells letter cases apart has more.
inline std::vector<ChoiceCase> ChoiceCasesOfEveryFileSystem() {
    return {
        // Many names, so that the order the file system lists them in is not the name order.
        ChoiceCase{"FirstInNameOrder",
                   {"zeta.ini", "gamma.ini", "Beta.INI", "delta.ini", "epsilon.ini", "eta.ini",
                    "theta.ini", "notes.txt", "iota.ini", "kappa.ini", "lambda.ini", "mu.ini"},
                   "Beta.INI"},
        // Letters compare as capitals: "AB" comes before "A_".
        ChoiceCase{"LettersAsCapitals", {"a_.ini", "ab.ini"}, "ab.ini"},
        // A directory may be the first match: nothing is read or written then.
        ChoiceCase{"DirectoryFirst", {"a.ini/", "b.ini"}, ""},
    };
}

// The entries a case leaves beside the tool, sorted, when no file is created.
inline std::vector<std::string> EntriesAfter(const ChoiceCase& c) {
    std::vector<std::string> names;
    for (std::string name : c.files) {
        if (name.back() == '/') {
            name.pop_back();
        }
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace testing_ini
