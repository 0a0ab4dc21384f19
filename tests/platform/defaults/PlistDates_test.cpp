#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "platform/defaults/PlistFile.h"
#include "tests/platform/defaults/PlistTestSupport.h"
#include "tests/support/HostilePlists.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempRoot.h"

// Dates across the years the forms hold, compared with python's plistlib, which writes and reads
// both forms for the years 1 to 9999.
namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const kDates[] = {
    "0001-01-01T00:00:00Z", "1600-02-29T12:00:00Z", "1932-12-13T20:45:51Z", "2069-01-19T03:14:08Z",
    "2099-12-31T23:59:59Z", "2262-04-11T23:47:17Z", "2263-01-01T00:00:00Z", "9999-12-31T23:59:59Z",
};

// For each date N of kDates: writes plistlib's XML and binary forms of [date] to xml-N and bin-N,
// and prints a line with the date's whole seconds from 2001 and what plistlib reads from ours-N.
constexpr std::string_view kPlistlib = R"(
import datetime, plistlib, sys
folder = sys.argv[1]
reference = datetime.datetime(2001, 1, 1)
for n, text in enumerate(sys.argv[2:]):
    date = datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%SZ")
    for form, name in ((plistlib.FMT_XML, "xml"), (plistlib.FMT_BINARY, "bin")):
        with open(f"{folder}/{name}-{n}", "wb") as out:
            plistlib.dump([date], out, fmt=form)
    with open(f"{folder}/ours-{n}", "rb") as ours:
        read = plistlib.load(ours)[0]
    print((date - reference) // datetime.timedelta(seconds=1), read.isoformat() + "Z")
)";

TEST(PlistDates, EveryYearOfTheFormsIsReadAndWrittenAsPlistlibDoes) {
    testing::TempRoot root;
    std::vector<std::string> arguments{"/usr/bin/python3", "-c", std::string(kPlistlib),
                                       root.path().string()};
    std::vector<std::string> written;
    for (std::size_t n = 0; n < std::size(kDates); ++n) {
        arguments.emplace_back(kDates[n]);
        const auto read =
            parsePlist("<plist><array><date>" + std::string(kDates[n]) + "</date></array></plist>");
        ASSERT_TRUE(read) << kDates[n] << ": " << read.error().description;
        const auto xml = toXmlPlist(read.value());
        ASSERT_TRUE(xml) << kDates[n] << ": " << xml.error().description;
        EXPECT_NE(xml.value().find("<date>" + std::string(kDates[n]) + "</date>"),
                  std::string::npos)
            << xml.value();
        testing::writeBytes(root.path() / ("ours-" + std::to_string(n)), xml.value());
    }
    const auto python = testing::runProgram(arguments);
    ASSERT_EQ(python.status, 0) << python.output;

    std::istringstream lines(python.output);
    for (std::size_t n = 0; n < std::size(kDates); ++n) {
        SCOPED_TRACE(kDates[n]);
        std::int64_t seconds = 0;
        std::string readByPlistlib;
        ASSERT_TRUE(lines >> seconds >> readByPlistlib) << python.output;
        EXPECT_EQ(readByPlistlib, kDates[n]);
        const PlistValue expected = PlistArray{
            PlistDate(std::chrono::sys_seconds(978307200s) + std::chrono::seconds(seconds))};
        for (const char* form : {"xml-", "bin-"}) {
            const auto read = readPlistFile(root.path() / (form + std::to_string(n)));
            ASSERT_TRUE(read) << form << read.error().description;
            EXPECT_EQ(read.value(), expected) << form;
        }
    }
}

// A binary plist of one date, `seconds` from 2001.
std::string binaryDate(double seconds) {
    std::string object = "\x33";
    const auto bits = std::bit_cast<std::uint64_t>(seconds);
    for (int shift = 56; shift >= 0; shift -= 8) {
        object += static_cast<char>((bits >> shift) & 0xFF);
    }
    return testing::binaryPlistOf({object});
}

TEST(PlistDates, DateOutsideTheYearsIsRefusedByName) {
    // 0001-01-01 and 10000-01-01, in seconds from 2001.
    constexpr double kFirst = -63113904000.0;
    constexpr double kPastLast = 252423993600.0;
    const struct {
        const char* name;
        std::string bytes;
        std::string date;
    } cases[] = {
        {"year 0, XML", "<plist><date>0000-12-31T23:59:59Z</date></plist>", "0000-12-31T23:59:59Z"},
        {"a second before year 1, binary", binaryDate(kFirst - 1),
         "-63113904001 seconds from 2001-01-01T00:00:00Z"},
        {"year 10000, binary", binaryDate(kPastLast),
         "252423993600 seconds from 2001-01-01T00:00:00Z"},
        {"as far as 64-bit nanoseconds go, binary", binaryDate(1e12),
         "1e+12 seconds from 2001-01-01T00:00:00Z"},
        {"not a number, binary", binaryDate(std::bit_cast<double>(0x7FF8000000000000ull)),
         "nan seconds from 2001-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = parsePlist(c.bytes);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().code, static_cast<int>(PlistErrorCode::notAPropertyList));
        EXPECT_EQ(read.error().description,
                  "the date " + c.date + " is out of range (years 1 to 9999)");
    }
    // The edges themselves, the last to its microsecond.
    EXPECT_EQ(parsePlist(binaryDate(kFirst)).value(),
              PlistValue(PlistDate(std::chrono::sys_days(std::chrono::year(1) / 1 / 1))));
    EXPECT_EQ(
        parsePlist(binaryDate(kPastLast - 0.5)).value(),
        PlistValue(PlistDate(std::chrono::sys_days(std::chrono::year(10000) / 1 / 1)) - 500ms));

    const auto written =
        toXmlPlist(PlistDate(std::chrono::sys_days(std::chrono::year(10000) / 1 / 1)));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, static_cast<int>(PlistErrorCode::unsupportedValue));
    EXPECT_EQ(written.error().description,
              "the date 252423993600 seconds from "
              "2001-01-01T00:00:00Z is out of range (years 1 to 9999)");
}

}  // namespace
}  // namespace corvane
