#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "Corvane_Agent/core/AgentConfig.h"
#include "Corvane_Agent/core/PlistStore.h"
#include "helper_tool/CallerCheck.h"
#include "platform/defaults/BundleInfo.h"
#include "platform/defaults/PlistFile.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/launchd/Launchd.h"
#include "tests/platform/defaults/PlistTestSupport.h"
#include "tests/support/TempRoot.h"

// Every reader of property lists, given a plist whose key or text holds U+0000, does what it does
// for a file that is no property list at all, and the refusal is logged once.
namespace corvane {
namespace {

namespace fs = std::filesystem;

struct Reader {
    const char* name;
    // Where the reader finds its file under the root folder.
    fs::path (*file)(const fs::path& root);
    // Lays out what else the reader needs, reads the file and describes what the reader did.
    std::function<std::string(const fs::path& root, const fs::path& file)> outcome;
};

const char* const kReadersDomain = "com.example.readers";
const char* const kStoreName = "com.brimlow.Corvane-Vorn";

fs::path preferencesFile(const fs::path& root) {
    return root / "prefs" / (std::string(kReadersDomain) + ".plist");
}
fs::path managedFile(const fs::path& root) {
    return root / "managed" / (std::string(kReadersDomain) + ".plist");
}

std::string yesNo(bool flag) {
    return flag ? "yes" : "no";
}

const Reader kReaders[] = {
    {"managed preferences", managedFile,
     [](const fs::path& root, const fs::path& file) {
         fs::create_directories(preferencesFile(root).parent_path());
         EXPECT_TRUE(writePlistFile(preferencesFile(root), PlistDictionary{{"k", "own"}}));
         UserDefaults defaults(kReadersDomain, preferencesFile(root), file);
         return "k=" + defaults.string("k").value_or("none") +
                " managed=" + yesNo(defaults.isManaged("k"));
     }},
    {"preferences domain", preferencesFile,
     [](const fs::path& root, const fs::path& file) {
         UserDefaults defaults(kReadersDomain, file, managedFile(root));
         const auto keys = defaults.dictionaryRepresentation().size();
         const bool set = defaults.set("n", 1);
         return "keys=" + std::to_string(keys) + " set=" + yesNo(set) +
                " n=" + std::to_string(defaults.integer("n").value_or(0));
     }},
    {"settings plist store",
     [](const fs::path& root) {
         return root / "Applications/Corvane Agent.app/Contents/MacOS" /
                (std::string(kStoreName) + ".plist");
     },
     [](const fs::path& root, const fs::path& file) {
         const auto bundleTemplate = root / "Applications/Corvane Agent.app/Contents/Resources" /
                                     (std::string(kStoreName) + ".plist");
         fs::create_directories(bundleTemplate.parent_path());
         EXPECT_TRUE(writePlistFile(bundleTemplate, PlistDictionary{{"k", "template"}}));
         const std::string before = testing::fileBytes(file);
         PlistStore store;
         std::string outcome;
         store.getValue("k", kStoreName,
                        [&](std::optional<PlistValue> value, std::optional<PlistStoreError> error) {
                            outcome = "value=" + yesNo(value.has_value()) + " error=" +
                                      (error ? std::string(plistStoreErrorName(*error)) : "none");
                        });
         return outcome + " kept=" + yesNo(testing::fileBytes(file) == before);
     }},
    {"AgentConfig.plist", [](const fs::path&) { return AgentConfig::defaultFile(); },
     [](const fs::path&, const fs::path& file) {
         return "defaults=" + yesNo(AgentConfig::load(file) == AgentConfig::defaults());
     }},
    {"launchd plist",
     [](const fs::path& root) { return root / launchd::jobPlistPath("com.example.job").substr(1); },
     [](const fs::path&, const fs::path&) {
         const auto loaded = launchd::load("com.example.job");
         return loaded ? std::string("loaded")
                       : loaded.error().domain + " " + std::to_string(loaded.error().code);
     }},
    {"helper's Info plist",
     [](const fs::path& root) { return root / "Library/PrivilegedHelperTools/Info.plist"; },
     [](const fs::path&, const fs::path& file) {
         const auto requirement = helper::loadRequirement(file);
         return requirement
                    ? std::string("requirement")
                    : requirement.error().domain + " " + std::to_string(requirement.error().code);
     }},
    {"caller bundle's Info plist",
     [](const fs::path& root) { return root / "Caller.app/Contents/Info.plist"; },
     [](const fs::path& root, const fs::path&) {
         return bundleIdentifierOf(root / "Caller.app/Contents/MacOS/Caller");
     }},
};

TEST(PlistReaders, NulInKeyOrTextIsRefusedOnceAndReadLikeAFileThatIsNoPlist) {
    const std::string refusal = "refused: a key or text holds a NUL character";
    for (const auto& reader : kReaders) {
        SCOPED_TRACE(reader.name);
        const auto outcomeOf = [&reader](const std::string& bytes, fs::path& file) {
            testing::TempRoot root;
            file = reader.file(root.path());
            testing::writeBytes(file, bytes);
            ::chmod(file.c_str(), 0644);
            return reader.outcome(root.path(), file);
        };
        fs::path file;
        std::string forBadFile;
        {
            testing::RecordedSystemLog log;
            forBadFile = outcomeOf("no property list", file);
            EXPECT_TRUE(log.linesWith(refusal).empty());
        }
        for (const char* reproducer : {"nul-key.bplist", "nul-key.xml"}) {
            SCOPED_TRACE(reproducer);
            testing::RecordedSystemLog log;
            const auto outcome =
                outcomeOf(testing::fileBytes(testing::plistReproducer(reproducer)), file);
            EXPECT_EQ(outcome, forBadFile);
            EXPECT_EQ(log.linesWith(refusal),
                      std::vector<std::string>{"Property list " + file.string() + " " + refusal});
        }
    }
}

}  // namespace
}  // namespace corvane
