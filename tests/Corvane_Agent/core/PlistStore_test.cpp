#include "Corvane_Agent/core/PlistStore.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/Corvane_Agent/core/SettingsTestSupport.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

const std::string kName(kSettingsPlistName);

using Operation = std::function<std::optional<PlistStoreError>(PlistStore&)>;

Operation addValueOp(std::string key, PlistValue value) {
    return [=](PlistStore& store) {
        std::optional<PlistStoreError> result;
        store.addValue(value, key, kName, [&](auto error) { result = error; });
        return result;
    };
}
Operation addNewOp(std::string key, PlistValue value) {
    return [=](PlistStore& store) {
        std::optional<PlistStoreError> result;
        store.addNew(value, key, kName, [&](auto error) { result = error; });
        return result;
    };
}
Operation saveOp(std::string key, PlistValue value) {
    return [=](PlistStore& store) {
        std::optional<PlistStoreError> result;
        store.save(value, key, kName, [&](auto error) { result = error; });
        return result;
    };
}
Operation removeOp(std::string key) {
    return [=](PlistStore& store) {
        std::optional<PlistStoreError> result;
        store.removeKeyValuePair(key, kName, [&](auto error) { result = error; });
        return result;
    };
}
Operation removeAllOp() {
    return [](PlistStore& store) {
        std::optional<PlistStoreError> result;
        store.removeAllKeyValuePairs(kName, [&](auto error) { result = error; });
        return result;
    };
}
Operation getValueOp(std::string key) {
    return [=](PlistStore& store) {
        std::optional<PlistStoreError> result;
        int calls = 0;
        store.getValue(key, kName, [&](std::optional<PlistValue> value, auto error) {
            ++calls;
            EXPECT_NE(value.has_value(), error.has_value());
            result = error;
        });
        EXPECT_EQ(calls, 1);
        return result;
    };
}

std::vector<std::pair<std::string, Operation>> everyOperation() {
    return {{"addValue", addValueOp("k", "v")}, {"addNew", addNewOp("k", "v")},
            {"save", saveOp("k", "v")},         {"removeKeyValuePair", removeOp("k")},
            {"removeAll", removeAllOp()},       {"getValue", getValueOp("k")}};
}

class PlistStoreTest : public testing::SettingsTest {
  protected:
    PlistStore store_;
};

TEST_F(PlistStoreTest, WithoutTemplateEveryOperationIsUnavailableAndNothingIsCreated) {
    std::filesystem::create_directories(workingFolder());
    for (const auto& [name, operation] : everyOperation()) {
        EXPECT_EQ(operation(store_), PlistStoreError::fileUnavailable) << name;
    }
    EXPECT_FALSE(store_.getValue("k", kName).has_value());
    store_.start({kName}, false);
    EXPECT_FALSE(store_.plistPath(kName).has_value());
    EXPECT_FALSE(std::filesystem::exists(workingFile()));
}

TEST_F(PlistStoreTest, FirstUseCopiesTemplateAndNeverReplacesAnExistingWorkingFile) {
    installBundle({{"seed", "from template"}});
    EXPECT_EQ(store_.getValue("seed", kName), PlistValue("from template"));
    ASSERT_TRUE(std::filesystem::exists(workingFile()));

    writeWorking(PlistValue(PlistDictionary{{"own", "working"}}));
    EXPECT_EQ(addValueOp("more", "x")(store_), std::nullopt);
    EXPECT_EQ(readWorking(), (PlistDictionary{{"own", "working"}, {"more", "x"}}));

    std::filesystem::remove(workingFile());
    EXPECT_EQ(store_.getValue("seed", kName), PlistValue("from template"));
}

TEST_F(PlistStoreTest, MissingExecutableFolderIsUnavailableAndCreatesNothing) {
    installBundle();
    std::filesystem::remove_all(workingFolder());
    for (const auto& [name, operation] : everyOperation()) {
        EXPECT_EQ(operation(store_), PlistStoreError::fileUnavailable) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(workingFolder()));
}

TEST_F(PlistStoreTest, OperationsOnRealFiles) {
    struct Case {
        std::string name;
        PlistDictionary before;
        Operation operation;
        std::optional<PlistStoreError> error;
        PlistDictionary after;
        bool untouched;  // same inode and bytes
    };
    const PlistDictionary one{{"a", "1"}};
    const std::vector<Case> cases = {
        {"save of an absent key", one, saveOp("b", "2"), std::nullopt, one, false},
        {"save over another type",
         {{"n", 5}},
         saveOp("n", "text"),
         std::nullopt,
         {{"n", "text"}},
         false},
        {"addNew of an existing key", one, addNewOp("a", "2"),
         PlistStoreError::keyValuePairAlreadyExists, one, true},
        {"addNew of a new key",
         one,
         addNewOp("b", "2"),
         std::nullopt,
         {{"a", "1"}, {"b", "2"}},
         false},
        {"addValue replaces", one, addValueOp("a", "2"), std::nullopt, {{"a", "2"}}, false},
        {"remove of an absent key", one, removeOp("b"), PlistStoreError::keyValuePairDoesNotExist,
         one, true},
        {"remove of a present key", one, removeOp("a"), std::nullopt, {}, false},
        {"removeAll on an empty file",
         {},
         removeAllOp(),
         PlistStoreError::fileAlreadyEmpty,
         {},
         true},
        {"removeAll on a full file",
         {{"a", "1"}, {"b", 2}},
         removeAllOp(),
         std::nullopt,
         {},
         false},
        {"getValue on an empty file",
         {},
         getValueOp("a"),
         PlistStoreError::fileAlreadyEmpty,
         {},
         true},
        {"getValue of a missing key", one, getValueOp("b"),
         PlistStoreError::keyValuePairDoesNotExist, one, true},
        {"getValue of a present key", one, getValueOp("a"), std::nullopt, one, true},
    };
    installBundle();
    for (const auto& c : cases) {
        writeWorking(PlistValue(c.before));
        const ino_t inode = workingInode();
        const std::string bytes = workingBytes();
        EXPECT_EQ(c.operation(store_), c.error) << c.name;
        EXPECT_EQ(readWorking(), c.after) << c.name;
        if (c.untouched) {
            EXPECT_EQ(workingInode(), inode) << c.name;
            EXPECT_EQ(workingBytes(), bytes) << c.name;
        }
    }
}

TEST_F(PlistStoreTest, WorkingFileThatIsNoDictionaryIsUnavailableAndKept) {
    installBundle();
    for (const std::string& content : {std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><array><string>a</string></array></plist>
)"),
                                       std::string("garbage \x01\x02 not a plist")}) {
        writeWorkingBytes(content);
        for (const auto& [name, operation] : everyOperation()) {
            EXPECT_EQ(operation(store_), PlistStoreError::fileUnavailable) << name;
        }
        EXPECT_FALSE(store_.getValue("k", kName).has_value());
        EXPECT_EQ(workingBytes(), content);
    }
}

TEST_F(PlistStoreTest, WritesXmlThatLibplistReadsWithEveryValueType) {
    installBundle();
    const PlistDate date{std::chrono::sys_days{std::chrono::year{2024} / 3 / 1} + 12h};
    const PlistDictionary values{{"text", "caf\xc3\xa9"}, {"number", -42},
                                 {"real", 2.5},           {"flag", true},
                                 {"date", date},          {"data", PlistData{0x00, 0xff, 0x10}}};
    for (const auto& [key, value] : values) {
        ASSERT_EQ(addValueOp(key, value)(store_), std::nullopt) << key;
    }

    const std::string bytes = workingBytes();
    ASSERT_EQ(bytes.rfind("<?xml", 0), 0u);
    plist_t root = nullptr;
    plist_from_xml(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(plist_get_node_type(root), PLIST_DICT);
    EXPECT_EQ(plist_dict_get_size(root), values.size());
    char* text = nullptr;
    plist_get_string_val(plist_dict_get_item(root, "text"), &text);
    EXPECT_STREQ(text, "caf\xc3\xa9");
    free(text);
    uint8_t flag = 0;
    plist_get_bool_val(plist_dict_get_item(root, "flag"), &flag);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(plist_get_node_type(plist_dict_get_item(root, "date")), PLIST_DATE);
    EXPECT_EQ(plist_get_node_type(plist_dict_get_item(root, "data")), PLIST_DATA);
    plist_free(root);

    for (const auto& [key, value] : values) {
        EXPECT_EQ(store_.getValue(key, kName), value) << key;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(workingFolder()),
                            std::filesystem::directory_iterator()),
              1)
        << "no temporary file is left beside the working file";
}

TEST_F(PlistStoreTest, ReadsBinaryWorkingFile) {
    installBundle();
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "bin", plist_new_string("ary"));
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    writeWorkingBytes(std::string(bytes, length));
    plist_to_bin_free(bytes);
    plist_free(root);

    EXPECT_EQ(store_.getValue("bin", kName), PlistValue("ary"));
}

TEST_F(PlistStoreTest, LogsOnlyWhileLoggingIsOn) {
    installBundle();
    store_.start({kName}, false);
    for (const auto& [name, operation] : everyOperation()) {
        operation(store_);
    }
    addNewOp("k", "v")(store_);
    EXPECT_TRUE(log_->entries().empty());

    store_.start({kName}, true);
    addValueOp("k", "v")(store_);
    EXPECT_TRUE(
        log_->contains("Starting to add value 'v' for key 'k' to '" + kName + ".plist' . . ."));
    EXPECT_TRUE(log_->contains("An Action has been performed."));
}

TEST_F(PlistStoreTest, ConcurrentWritersLoseNothing) {
    installBundle();
    constexpr int kKeysPerThread = 100;
    PlistStore otherStore;
    auto writer = [](PlistStore& store, const std::string& prefix) {
        for (int i = 0; i < kKeysPerThread; ++i) {
            addValueOp(prefix + std::to_string(i), i)(store);
        }
    };
    std::thread first(writer, std::ref(store_), "first-");
    std::thread second(writer, std::ref(otherStore), "second-");
    first.join();
    second.join();
    EXPECT_EQ(readWorking().value_or(PlistDictionary{}).size(), 2u * kKeysPerThread);
}

}  // namespace
}  // namespace corvane
