#include "Corvane_Agent/core/StringUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/paths/Paths.h"
#include "tests/support/TempRoot.h"

namespace corvane {
namespace {

std::string launchHd() {
    return paths::resolve("/Library/Application Support/CorvaneVornMac/components/launchhd")
        .string();
}

TEST(StringUtil, MasksMaintenanceScriptPathsOnly) {
    testing::TempRoot root;
    const std::string folder = launchHd();
    const std::string other =
        paths::resolve("/Library/Application Support/CorvaneVornMac/components/other").string();
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {folder + "/UserCreation.sh: line 3: x", "SCRIPT_PATH: line 3: x"},
        {"bash " + folder + "/a.sh\nerror in " + folder + "/sub/b.sh: denied",
         "bash SCRIPT_PATH\nerror in SCRIPT_PATH: denied"},
        {folder + "/x.sh.sh.bak rest", "SCRIPT_PATH.bak rest"},
        {other + "/UserCreation.sh: line 3: x", other + "/UserCreation.sh: line 3: x"},
        {folder + "/User Creation.sh: line 3: x", folder + "/User Creation.sh: line 3: x"},
        {folder + "/.sh", "SCRIPT_PATH"},
        {folder + ".sh", folder + ".sh"},
        {folder + "/notes.txt", folder + "/notes.txt"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StringUtil::replaceLaunchHdScriptPaths(c.in), c.out) << c.in;
    }
}

TEST(StringUtil, RegexMetacharactersInTheRootFolderMatchLiterally) {
    testing::TempRoot root;
    setenv("CORVANE_ROOT", (root.path() / "a.b+(c)[d]").c_str(), 1);
    const std::string folder = launchHd();
    EXPECT_EQ(StringUtil::replaceLaunchHdScriptPaths(folder + "/s.sh: boom"), "SCRIPT_PATH: boom");
    std::string lookalike = folder;
    lookalike.replace(lookalike.find("a.b"), 3, "axb");
    EXPECT_EQ(StringUtil::replaceLaunchHdScriptPaths(lookalike + "/s.sh"), lookalike + "/s.sh");
}

TEST(StringUtil, WordSetSimilarityIsJaccardOfLowerCasedWords) {
    struct Case {
        const char* first;
        const char* second;
        double expected;
    };
    const Case cases[] = {
        {"Downloading part 1 of the package", "Downloading part 2 of the package", 5.0 / 7.0},
        {"hello world", "hello there", 1.0 / 3.0},
        {"", " \n\t ", 1.0},
        {"", "word", 0.0},
        {"A  b\tB\na", "a b", 1.0},
        {"\xC3\x89T\xC3\x89 \xE2\x80\x83X", "\xC3\xA9t\xC3\xA9 x", 1.0},
        // Vertical tab and form feed part words; the separators below them do not.
        {"a\x0B"
         "b\x0C"
         "c",
         "c b a", 1.0},
        {"a\x1F"
         "b",
         "a b", 0.0},
        // Bytes that are not UTF-8 read as replacement characters.
        {"\xFF \xFE", "\xEF\xBF\xBD", 1.0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(StringUtil::wordSetSimilarity(c.first, c.second), c.expected)
            << c.first << " | " << c.second;
    }
}

std::string lines(int similar, int distinct) {
    std::string text;
    for (int i = 0; i < similar; ++i) {
        text += "Downloading part " + std::to_string(i) + " of the package\n";
    }
    const char* others[] = {"alpha beta", "gamma delta", "epsilon zeta", "eta theta",
                            "iota kappa", "lambda mu",   "nu xi",        "omicron pi"};
    for (int i = 0; i < distinct; ++i) {
        text += std::string(others[i]) + "\n";
    }
    return text;
}

TEST(StringUtil, RepetitiveOutputNeedsFourLinesAndAShareOfOneGroup) {
    struct Case {
        const char* name;
        std::string text;
        bool expected;
    };
    const Case cases[] = {
        {"three identical lines with blanks between", "same line\n\n  \t\nsame line\n\nsame line\n",
         false},
        {"four identical lines", "same line\nsame line\r\nsame line\nsame line", true},
        {"case and spacing ignored", "Same  Line\nsame line\n\tSAME\tLINE \nsame line", true},
        {"8 of 10 in one group", lines(8, 2), true},
        {"7 of 10 in one group", lines(7, 3), false},
        {"two-word lines sharing one word", "hello world\nhello there\nhello again\nhello you",
         false},
        {"empty", "", false},
        {"lines parted by Unicode line and paragraph separators",
         "same line\xE2\x80\xA8same line\xC2\x85same line\xE2\x80\xA9same line", true},
        {"lines of Unicode blanks only",
         "x\n\xE3\x80\x80\n\xC2\xA0 \n\t\xE2\x80\x83\n\xE2\x80\x83\n", false},
        {"bytes that are not UTF-8 as one word", "\xFF line\n\xFE line\n\xC3 line\n\xE2\x80 line\n",
         true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StringUtil::isRepetitiveOutput(c.text, 0.8, 0.6), c.expected) << c.name;
    }
}

TEST(StringUtil, LinesAreComparedWithTheFirstLineOfEachGroupOnly) {
    // "a b c d e" starts a group; "a b c d x" joins it (4/6), "a b c x y" resembles the second
    // line (4/6) but not the first (3/7), so it starts a group of its own.
    const std::string text = "a b c d e\na b c d x\na b c x y\na b c d e\na b c d e\n";
    EXPECT_FALSE(StringUtil::isRepetitiveOutput(text, 1.0, 0.6));
    EXPECT_TRUE(StringUtil::isRepetitiveOutput(text, 0.8, 0.6));
}

// Groups lines as the rule says, comparing each line with every group's first line.
bool repetitiveByEveryComparison(const std::vector<std::string>& lines, double share,
                                 double similar) {
    std::vector<std::pair<std::string, std::size_t>> groups;
    for (const auto& line : lines) {
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& each) {
            return StringUtil::wordSetSimilarity(line, each.first) >= similar;
        });
        if (group == groups.end()) {
            groups.push_back({line, 0});
            group = groups.end() - 1;
        }
        ++group->second;
    }
    return lines.size() > 3 && std::any_of(groups.begin(), groups.end(), [&](const auto& each) {
               return static_cast<double>(each.second) / static_cast<double>(lines.size()) >= share;
           });
}

TEST(StringUtil, RepetitiveOutputMatchesComparingEveryGroup) {
    // Few words, so that lines share words often and resemble each other at every threshold.
    const char* words[] = {"alpha", "Beta", "gamma", "delta", "eps", "zeta"};
    std::mt19937 random(83);
    for (int round = 0; round < 25; ++round) {
        std::vector<std::string> lines;
        std::string text;
        for (int i = 0; i < 30; ++i) {
            std::string line;
            for (int count = 1 + static_cast<int>(random() % 4); count > 0; --count) {
                line += std::string(words[random() % 6]) + " ";
            }
            lines.push_back(line);
            text += line + "\n";
        }
        for (const double similar : {0.25, 0.5, 2.0 / 3.0, 1.0}) {
            for (const double share : {0.2, 0.5}) {
                ASSERT_EQ(StringUtil::isRepetitiveOutput(text, share, similar),
                          repetitiveByEveryComparison(lines, share, similar))
                    << text << similar << " " << share;
            }
        }
    }
}

TEST(StringUtil, EraseAllTakesOccurrencesFromTheLeftWithoutJoiningWhatIsLeft) {
    const struct {
        std::string text;
        std::string what;
        std::string expected;
    } cases[] = {
        {"[a]] [b]", "]", "[a [b"},
        {"]]]]", "]", ""},
        {"aaa", "aa", "a"},
        // Taking "ab" from the middle brings "a" and "b" together; they stay.
        {"aabb", "ab", "ab"},
        {"Time Time x", "Time ", "x"},
        {"no match", "zz", "no match"},
        {"", "x", ""},
        {"kept", "", "kept"},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        StringUtil::eraseAll(text, c.what);
        EXPECT_EQ(text, c.expected) << c.text << " - " << c.what;
    }
}

}  // namespace
}  // namespace corvane
