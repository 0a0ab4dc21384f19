#include "Corvane_Agent/password_rotation/LAPSPasswordUtil.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/Corvane_Agent/core/ScriptedSecureRandom.h"
#include "tests/support/RecordingLogWriter.h"

namespace corvane::testing {
namespace {

using Complexity = JLAPSModel::PasswordComplexityModel;

// 'd' digit, 'l' lower case, 'u' upper case, 's' symbol.
char classOf(char c) {
    if (std::isdigit(static_cast<unsigned char>(c))) {
        return 'd';
    }
    if (std::islower(static_cast<unsigned char>(c))) {
        return 'l';
    }
    if (std::isupper(static_cast<unsigned char>(c))) {
        return 'u';
    }
    return LAPSPasswordUtil::characterSets()[3].find(c) != std::string::npos ? 's' : '?';
}

std::string classesOf(const std::string& password) {
    std::string classes;
    for (const char c : password) {
        classes += classOf(c);
    }
    return classes;
}

std::string repeated(const std::string& unit, std::size_t length) {
    std::string text;
    while (text.size() < length) {
        text += unit[text.size() % unit.size()];
    }
    return text;
}

TEST(LAPSPasswordUtil, PositionsFollowTheComplexityPattern) {
    auto log = RecordingLogWriter::install();
    LAPSPasswordUtil util(SecureRandom::system());
    struct Case {
        std::int64_t length;
        Complexity complexity;
        std::string classes;
    };
    const std::vector<Case> cases = {
        {8, Complexity::simple, "dldldldl"},
        {8, Complexity::medium, "dludludl"},
        {9, Complexity::complex, "dlusdlusd"},
        {64, Complexity::complex, repeated("dlus", 64)},
    };
    for (const auto& c : cases) {
        const auto password = util.generatePassword(c.length, c.complexity);
        ASSERT_TRUE(password) << c.length;
        EXPECT_EQ(classesOf(*password), c.classes) << *password;
    }
    log->uninstall();
}

TEST(LAPSPasswordUtil, LengthsOutsideEightToSixtyFourGiveNone) {
    auto log = RecordingLogWriter::install();
    LAPSPasswordUtil util(SecureRandom::system());
    EXPECT_TRUE(log->contains("Init LAPSPasswordUtil"));
    for (const std::int64_t length : {7, 65, 0, -1}) {
        EXPECT_EQ(util.generatePassword(length, Complexity::complex), std::nullopt) << length;
    }
    EXPECT_TRUE(log->has(LogLevel::INFO, "Password length must be between 8 and 64."));
    log->uninstall();
}

TEST(LAPSPasswordUtil, CharactersComeFromTheDrawnIndices) {
    auto log = RecordingLogWriter::install();
    ScriptedSecureRandom random;
    // digit 3, 'z', 'A', the last symbol '?', then digit 0 with a rejected word first.
    for (const auto& [index, size] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
             {3, 10}, {25, 26}, {0, 26}, {22, 23}}) {
        random.push(wordForIndex(index, size));
    }
    random.push(0);  // low half 0 lies below the threshold 6 of size 10: drawn again
    random.push(wordForIndex(0, 10));
    random.push(wordForIndex(1, 26));
    random.push(wordForIndex(2, 26));
    random.push(wordForIndex(0, 23));
    LAPSPasswordUtil util(random);
    EXPECT_EQ(util.generatePassword(8, Complexity::complex), "3zA?0bC!");

    // A source that fails part way gives no password at all.
    ScriptedSecureRandom failing({wordForIndex(1, 10)});
    EXPECT_EQ(LAPSPasswordUtil(failing).generatePassword(8, Complexity::simple), std::nullopt);
    log->uninstall();
}

// 230,000 symbols from the real source: each of the 23 should occur about 10,000 times. The
// chi-square statistic with 22 degrees of freedom exceeds 68.9 with probability below 10^-6.
TEST(LAPSPasswordUtil, SymbolsAreEquallyLikely) {
    auto log = RecordingLogWriter::install();
    const std::string& symbols = LAPSPasswordUtil::characterSets()[3];
    ASSERT_EQ(symbols.size(), 23u);
    constexpr int kDraws = 230000;
    const auto chars = LAPSPasswordUtil(SecureRandom::system())
                           .generatePasswordChars(kDraws, {3}, LAPSPasswordUtil::characterSets());
    ASSERT_EQ(chars.size(), static_cast<std::size_t>(kDraws));
    std::vector<int> counts(symbols.size(), 0);
    for (const char c : chars) {
        const auto at = symbols.find(c);
        ASSERT_NE(at, std::string::npos) << c;
        ++counts[at];
    }
    const double expected = static_cast<double>(kDraws) / symbols.size();
    double chiSquare = 0;
    for (const int count : counts) {
        chiSquare += (count - expected) * (count - expected) / expected;
    }
    EXPECT_LT(chiSquare, 68.9);
    log->uninstall();
}

}  // namespace
}  // namespace corvane::testing
