#include "platform/defaults/PlistFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <limits>

#include "tests/platform/defaults/PlistTestSupport.h"
#include "tests/support/HostilePlists.h"
#include "tests/support/TempRoot.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

PlistValue valueOfEveryType() {
    return PlistDictionary{
        {"text",
         "Gr\xc3\xbc\xc3\x9f"
         "e <&> \"quoted\" ]]>"},
        {"empty text", ""},
        {"integer", -42},
        {"largest", std::numeric_limits<std::int64_t>::max()},
        {"real", 0.1},
        {"true", true},
        {"false", false},
        {"date", PlistDate(std::chrono::sys_seconds(1'700'000'000s))},
        {"before 2001", PlistDate(std::chrono::sys_seconds(946'684'800s))},
        {"data", PlistData{0x00, 0x01, 0x7f, 0xff}},
        {"empty data", PlistData{}},
        {"array", PlistArray{1, "two", PlistArray{}}},
        {"dictionary", PlistDictionary{{"nested", PlistDictionary{{"deep", 3.5}}}}},
        {"key <&>", "escaped key"},
    };
}

std::vector<std::string> folderEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

TEST(PlistFile, WrittenFileReadsBackEveryTypeUnchanged) {
    testing::TempRoot root;
    const auto file = root.path() / "every.plist";

    ASSERT_TRUE(writePlistFile(file, valueOfEveryType()));

    const auto read = readPlistFile(file);
    ASSERT_TRUE(read) << read.error().description;
    EXPECT_EQ(read.value(), valueOfEveryType());
    EXPECT_EQ(testing::fileBytes(file).rfind("<?xml", 0), 0u);
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    EXPECT_EQ(folderEntries(root.path()), std::vector<std::string>{"every.plist"});
}

TEST(PlistFile, ModeIsTheOneAskedFor) {
    testing::TempRoot root;
    const auto file = root.path() / "private.plist";
    ASSERT_TRUE(writePlistFile(file, PlistDictionary{}, 0600));
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
}

TEST(PlistFile, BinaryFormWrittenByAnotherProgramIsRead) {
    const auto parsed = parsePlist(testing::binaryPlistOfEveryType());
    ASSERT_TRUE(parsed) << parsed.error().description;
    EXPECT_EQ(parsed.value(), testing::expectedFromBinaryPlist());
}

TEST(PlistFile, InMemoryXmlParsesBackToTheSameValue) {
    const auto xml = toXmlPlist(valueOfEveryType());
    ASSERT_TRUE(xml);
    const auto parsed = parsePlist(xml.value());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed.value(), valueOfEveryType());
}

// libplist's node for `value`, to compare the XML form with the one libplist writes.
plist_t libplistNode(const PlistValue& value) {
    const auto& storage = value.storage();
    if (const auto* text = std::get_if<PlistValue::Text>(&storage)) {
        return plist_new_string(text->c_str());
    }
    if (const auto* number = std::get_if<PlistValue::Integer>(&storage)) {
        return plist_new_uint(static_cast<uint64_t>(*number));
    }
    if (const auto* real = std::get_if<PlistValue::Real>(&storage)) {
        return plist_new_real(*real);
    }
    if (const auto* flag = std::get_if<PlistValue::Boolean>(&storage)) {
        return plist_new_bool(*flag ? 1 : 0);
    }
    if (const auto* date = std::get_if<PlistDate>(&storage)) {
        const auto since = std::chrono::floor<std::chrono::microseconds>(
            *date - PlistDate(std::chrono::sys_seconds(978307200s)));
        const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
        return plist_new_date(static_cast<int32_t>(seconds.count()),
                              static_cast<int32_t>((since - seconds).count()));
    }
    if (const auto* bytes = std::get_if<PlistData>(&storage)) {
        return plist_new_data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    }
    if (const auto* items = std::get_if<PlistArray>(&storage)) {
        plist_t array = plist_new_array();
        for (const auto& item : *items) {
            plist_array_append_item(array, libplistNode(item));
        }
        return array;
    }
    plist_t dictionary = plist_new_dict();
    for (const auto& [key, item] : std::get<PlistDictionary>(storage)) {
        plist_dict_set_item(dictionary, key.c_str(), libplistNode(item));
    }
    return dictionary;
}

TEST(PlistFile, XmlFormIsTheOneLibplistWrites) {
    PlistData bytes;
    for (int i = 0; i < 200; ++i) {
        bytes.push_back(static_cast<unsigned char>(i * 7));
    }
    // Data at every indentation, where its lines narrow, and at the deepest ones, where they stop.
    PlistValue nested = PlistArray{bytes, PlistData(bytes.begin(), bytes.begin() + 1), PlistData{}};
    PlistArray levels{nested};
    for (int level = 0; level < 12; ++level) {
        nested = PlistArray{nested, PlistData(bytes.begin(), bytes.begin() + 2 + level)};
        levels.push_back(nested);
    }
    PlistDictionary value = *valueOfEveryType().getIf<PlistDictionary>();
    value["levels"] = levels;
    value["reals"] = PlistArray{0.0,       -0.0,      1e21,  5e-324,  -1.0 / 0.0,
                                1.0 / 0.0, 0.0 / 0.0, 100.0, 1.0 / 3, -2.5e-7};
    value["integers"] = PlistArray{0, -1, std::numeric_limits<std::int64_t>::min()};
    value["dates"] = PlistArray{PlistDate(std::chrono::sys_seconds(978307200s) - 99500ms),
                                PlistDate(std::chrono::sys_seconds(978307200s) + 1500ms)};
    value["texts"] = PlistArray{"\t\r\n", "  ", "'\"", "\xe2\x82\xac"};
    for (const PlistValue& each :
         {PlistValue(value), PlistValue("top"), PlistValue(PlistArray{}), PlistValue(bytes)}) {
        plist_t node = libplistNode(each);
        char* xml = nullptr;
        uint32_t length = 0;
        plist_to_xml(node, &xml, &length);
        const std::string expected(xml, length);
        plist_to_xml_free(xml);
        plist_free(node);

        const auto written = toXmlPlist(each);
        ASSERT_TRUE(written) << written.error().description;
        EXPECT_EQ(written.value(), expected);
    }
}

TEST(PlistFile, BytesThatAreNoPropertyListAreRejected) {
    const std::string cases[] = {
        "",
        "not a plist at all",
        "<?xml version=\"1.0\"?><plist><dict><key>a</key><string>x</string>",
        "bplist00\x01\x02garbage"s,
    };
    for (const auto& bytes : cases) {
        const auto parsed = parsePlist(bytes);
        ASSERT_FALSE(parsed) << bytes;
        EXPECT_EQ(parsed.error().domain, kPlistErrorDomain);
        EXPECT_EQ(parsed.error().code, static_cast<int>(PlistErrorCode::notAPropertyList));
    }
}

TEST(PlistFile, KeyOrTextHoldingNulIsRefusedWithOneLogLine) {
    for (const char* name : {"nul-key.bplist", "nul-key.xml", "nul-bundle-identifier.bplist"}) {
        SCOPED_TRACE(name);
        testing::RecordedSystemLog log;
        const auto file = testing::plistReproducer(name);

        const auto read = readPlistFile(file);

        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().code, static_cast<int>(PlistErrorCode::notAPropertyList));
        EXPECT_EQ(read.error().description, "a key or text holds a NUL character");
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{"Property list " + file.string() +
                                           " refused: a key or text holds a NUL character"});
    }
}

TEST(PlistFile, NonAsciiTextsAndKeysOfTheBinaryFormAreRead) {
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "cl\xc3\xa9", plist_new_string("\xe2\x82\xac \xf0\x9f\x94\x91"));
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    const std::string binary(bytes, length);
    plist_to_bin_free(bytes);
    plist_free(root);
    testing::RecordedSystemLog log;

    const auto parsed = parsePlist(binary);

    ASSERT_TRUE(parsed) << parsed.error().description;
    EXPECT_EQ(parsed.value(),
              PlistValue(PlistDictionary{{"cl\xc3\xa9", "\xe2\x82\xac \xf0\x9f\x94\x91"}}));
    EXPECT_TRUE(log.lines().empty());
}

// libplist's own binary form of `node`, which it frees.
std::string binaryOf(plist_t node) {
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(node, &bytes, &length);
    std::string binary(bytes, length);
    plist_to_bin_free(bytes);
    plist_free(node);
    return binary;
}

std::string nestedArraysBinaryPlist(int depth) {
    plist_t node = plist_new_array();
    for (int level = 1; level < depth; ++level) {
        plist_t outer = plist_new_array();
        plist_array_append_item(outer, node);
        node = outer;
    }
    return binaryOf(node);
}

// An array that uses one ASCII text of `bytes` bytes `uses` times (up to 255): "bplist00", the
// text (0x5F, then its length as a four-byte integer: 0x12 and the bytes), the array (0xAF, its
// count as a one-byte integer: 0x10 and the count, then one-byte references to object 0), the
// offsets (four bytes each) and the trailer.
std::string sharedTextBinaryPlist(std::size_t uses, std::size_t bytes) {
    const auto bigEndian = [](std::string& out, std::size_t value, std::size_t size) {
        for (std::size_t byte = size; byte-- > 0;) {
            out += static_cast<char>((value >> (8 * byte)) & 0xFF);
        }
    };
    std::string plist = "bplist00\x5F\x12";
    bigEndian(plist, bytes, 4);
    plist += std::string(bytes, 'x');
    const std::size_t array = plist.size();
    plist += "\xAF\x10";
    plist += static_cast<char>(uses);
    plist += std::string(uses, '\0');
    const std::size_t table = plist.size();
    bigEndian(plist, 8, 4);
    bigEndian(plist, array, 4);
    plist += std::string(6, '\0');
    plist += "\x04\x01";
    bigEndian(plist, 2, 8);
    bigEndian(plist, 1, 8);
    bigEndian(plist, table, 8);
    return plist;
}

PlistValue nestedArrays(int depth) {
    PlistValue value = PlistArray{};
    for (int level = 1; level < depth; ++level) {
        value = PlistArray{value};
    }
    return value;
}

TEST(PlistFile, NestingAndSharingUpToTheBoundsAreRead) {
    const struct {
        const char* name;
        std::string bytes;
        PlistValue expected;
    } cases[] = {
        {"64 levels, XML", testing::nestedArraysXmlPlist(64), nestedArrays(64)},
        {"64 levels, binary", nestedArraysBinaryPlist(64), nestedArrays(64)},
        // Each object used twice by the next: every use reads as a value of its own.
        {"a shared text, binary", sharedTextBinaryPlist(3, 16),
         PlistArray{std::string(16, 'x'), std::string(16, 'x'), std::string(16, 'x')}},
        {"shared objects, binary", testing::sharedArraysBinaryPlist(2),
         PlistArray{PlistArray{PlistArray{}, PlistArray{}},
                    PlistArray{PlistArray{}, PlistArray{}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parsePlist(c.bytes);
        ASSERT_TRUE(parsed) << parsed.error().description;
        EXPECT_EQ(parsed.value(), c.expected);
    }
}

// An array that uses one UTF-16 text of `units` times U+20AC `uses` times.
std::string utf16TextUsed(std::size_t uses, std::size_t units) {
    std::string text = testing::binaryMarker(0x6, units);
    for (std::size_t unit = 0; unit < units; ++unit) {
        text += "\x20\xAC";
    }
    return testing::binaryPlistOf(
        {testing::containerObject(0xA, std::vector<std::uint8_t>(uses, 1)), text});
}

TEST(PlistFile, NestingOrExpansionPastTheBoundsIsRefusedWithOneLogLine) {
    const std::string tooDeep = "it nests deeper than 64 levels";
    const std::string tooMany = "it holds more than 500000 values";
    std::string wide = "<plist><array>";
    for (int item = 0; item < 500'001; ++item) {
        wide += "<true/>";
    }
    wide += "</array></plist>";
    const struct {
        const char* name;
        std::string bytes;
        std::string why;
    } cases[] = {
        {"40,000 levels, XML", testing::nestedArraysXmlPlist(40'000), tooDeep},
        {"65 levels, XML", testing::nestedArraysXmlPlist(65), tooDeep},
        {"65 levels, binary", nestedArraysBinaryPlist(65), tooDeep},
        {"31 levels of shared arrays in 166 bytes", testing::sharedArraysBinaryPlist(31), tooMany},
        {"500,001 values, XML", wide, tooMany},
        {"one mebibyte text used 65 times", sharedTextBinaryPlist(65, 1 << 20),
         "its texts and data exceed 67108864 bytes"},
        {"a reference to U+0000", "<plist><array><string>a&#x00;b</string></array></plist>",
         "a key or text holds a NUL character"},
        {"260,000 levels behind '>' and \"<!--\" in a quoted attribute",
         testing::quotedAttributeXmlPlist(260'000), tooDeep},
        // Two bytes a unit in the file, three as built: 100 uses of 256 Ki units make 75 MiB.
        {"a UTF-16 text used 100 times", utf16TextUsed(100, 256 * 1024),
         "its texts and data exceed 67108864 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::RecordedSystemLog log;
        const auto parsed = parsePlist(c.bytes, "/in/hostile.plist");
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().code, static_cast<int>(PlistErrorCode::notAPropertyList));
        EXPECT_EQ(parsed.error().description, c.why);
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{"Property list /in/hostile.plist refused: " + c.why});
    }
}

// What an XML reader must take as markup (a DOCTYPE's internal subset, comments, processing
// instructions, CDATA, '<', '>' and "-->" in quoted attributes) is read as markup by the one
// parser that reads the file; what is left is a value within the bounds or no plist at all.
TEST(PlistFile, MarkupIsReadByTheParserThatBuildsTheTree) {
    const std::string markup =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [ <!ENTITY e \"a>b\"> <!-- c > --> "
        "<!ATTLIST plist version CDATA \"1.0\"> ]>\n<?pi x > y?><plist version=\"a>b<!--c-->\">"
        "<dict><!-- <key>hidden</key> --><key>k&amp;</key><string>x<![CDATA[<&>-->]]>&#x20AC;"
        "&lt;&#33;</string><key>list</key><array> <?pi?> <integer>-0x10</integer>\n<real>+"
        "infinity</real><date>2020-01-02T03:04:05.75Z</date><data>YW\nJj</data></array></dict>"
        "</plist>";
    const auto read = parsePlist(markup);
    ASSERT_TRUE(read) << read.error().description;
    EXPECT_EQ(read.value(),
              PlistValue(PlistDictionary{
                  {"k&", "x<&>-->\xe2\x82\xac<!"},
                  {"list", PlistArray{-16, std::numeric_limits<double>::infinity(),
                                      PlistDate(std::chrono::sys_seconds(1'577'934'245s)),
                                      PlistData{'a', 'b', 'c'}}}}));

    const struct {
        const char* name;
        std::string bytes;
    } malformed[] = {
        {"260,000 levels behind a lone '>' in the internal subset",
         testing::doctypeSubsetXmlPlist(260'000)},
        {"180,000 levels never closed", testing::unclosedArraysXmlPlist(180'000)},
        {"an entity of the internal subset, never expanded",
         "<!DOCTYPE plist [ <!ENTITY x \"<array>\"> ]><plist><string>&x;</string></plist>"},
        {"a lone '&'", "<plist><string>a & b</string></plist>"},
        {"a key without its value", "<plist><dict><key>a</key></dict></plist>"},
        {"text between values", "<plist><array>text<true/></array></plist>"},
        {"an element inside a text", "<plist><string><true/></string></plist>"},
        {"an integer that is none", "<plist><integer>12a</integer></plist>"},
        {"a date that is none", "<plist><date>2020-13-01T00:00:00Z</date></plist>"},
        {"data that is no base64", "<plist><data>YWJ</data></plist>"},
        {"an array inside itself, binary",
         testing::binaryPlistOf({testing::containerObject(0xA, {0})})},
        {"a key that is no text, binary",
         testing::binaryPlistOf({testing::containerObject(0xD, {1, 1}), "\x09"})},
    };
    for (const auto& c : malformed) {
        SCOPED_TRACE(c.name);
        testing::RecordedSystemLog log;
        const auto parsed = parsePlist(c.bytes);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().code, static_cast<int>(PlistErrorCode::notAPropertyList));
        EXPECT_TRUE(log.lines().empty());
    }
}

// What reading would refuse is not written: the tree is checked against the same bounds, and the
// text stops at the length asked for.
TEST(PlistFile, WritingStopsAtTheReadersBounds) {
    PlistValue deep = PlistArray{};
    for (int level = 1; level < 64; ++level) {
        deep = PlistArray{deep};
    }
    EXPECT_EQ(toXmlPlist(PlistArray{deep}).error().description, "it nests deeper than 64 levels");
    EXPECT_TRUE(toXmlPlist(deep));
    EXPECT_EQ(toXmlPlist(PlistArray(500'000, PlistValue(true))).error().description,
              "it holds more than 500000 values");
    const PlistValue escaped = std::string(1000, '<');
    EXPECT_EQ(toXmlPlist(escaped, 4000).error().description, "its XML form exceeds 4000 bytes");
    const auto fits = toXmlPlist(escaped, 4300);
    ASSERT_TRUE(fits);
    EXPECT_LE(fits.value().size(), 4300u);
    EXPECT_EQ(toXmlPlist(PlistData(3000, 0), 4000).error().code,
              static_cast<int>(PlistErrorCode::unsupportedValue));
}

TEST(PlistFile, MissingFileOrFolderIsUnreadable) {
    testing::TempRoot root;
    for (const auto& path : {root.path() / "missing.plist", root.path()}) {
        const auto read = readPlistFile(path);
        ASSERT_FALSE(read) << path;
        EXPECT_EQ(read.error().code, static_cast<int>(PlistErrorCode::fileUnreadable));
    }
}

TEST(PlistFile, ValueTheFileCannotHoldIsRefusedAndOldContentStays) {
    testing::TempRoot root;
    const auto file = root.path() / "kept.plist";
    ASSERT_TRUE(writePlistFile(file, PlistDictionary{{"old", 1}}));
    const std::string before = testing::fileBytes(file);

    const PlistValue cases[] = {
        PlistDictionary{{"text", "nul\0inside"s}},
        PlistDictionary{{"key\0nul"s, 1}},
        PlistDictionary{{"text", "a control character \x01"}},
        PlistDictionary{{"not UTF-8 \xff", 1}},
        PlistDictionary{{"date", PlistDate(std::chrono::sys_days(std::chrono::year(10000) /
                                                                 std::chrono::January / 1))}},
    };
    for (const auto& value : cases) {
        const auto written = writePlistFile(file, value);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().code, static_cast<int>(PlistErrorCode::unsupportedValue));
        EXPECT_EQ(testing::fileBytes(file), before);
    }
    EXPECT_EQ(folderEntries(root.path()), std::vector<std::string>{"kept.plist"});
}

TEST(PlistFile, WriteIntoAFolderThatIsAFileFails) {
    testing::TempRoot root;
    root.writeFile("blocker", "a regular file");
    const auto written = writePlistFile(root.path() / "blocker" / "x.plist", PlistDictionary{});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, static_cast<int>(PlistErrorCode::fileNotWritten));
    EXPECT_EQ(testing::fileBytes(root.path() / "blocker"), "a regular file");
}

}  // namespace
}  // namespace corvane
