#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/directory/Directory.h"

// An in-memory directory with failure switches, for the logic built on the directory.
namespace corvane::testing {

struct FakeRecordData {
    directory::RecordType type = directory::RecordType::users;
    std::map<std::string, directory::AttributeValues, std::less<>> attributes;
    std::set<std::string, std::less<>> failingAttributes;  // reading these fails
};

inline FakeRecordData fakeUser(const std::string& name, const std::string& uid) {
    return {
        directory::RecordType::users,
        {{std::string(directory::kRecordName), {name}}, {std::string(directory::kUniqueID), {uid}}},
        {}};
}

inline FakeRecordData fakeGroup(const std::string& name, directory::AttributeValues members) {
    return {directory::RecordType::groups,
            {{std::string(directory::kRecordName), {name}},
             {std::string(directory::kGroupMembership), std::move(members)}},
            {}};
}

inline directory::DirectoryError fakeError(std::string description) {
    return {"FakeDirectory", 7, std::move(description), {{"reason", "switch"}}};
}

// Switches and records may be changed between calls, not during one.
class FakeDirectory : public directory::Directory {
  public:
    std::vector<FakeRecordData> records;
    bool nodeFails = false;
    bool freshNodeFails = false;
    bool queryFails = false;
    std::map<std::string, std::string> passwords;

    directory::DirectoryResult<std::shared_ptr<directory::Node>> openLocalNode(
        directory::Session session) override {
        if (nodeFails || (session == directory::Session::fresh && freshNodeFails)) {
            return fakeError("no node");
        }
        return std::shared_ptr<directory::Node>(std::make_shared<FakeNode>(*this));
    }

  private:
    class FakeRecord : public directory::Record {
      public:
        FakeRecord(const FakeDirectory& owner, FakeRecordData data)
            : owner_(owner), data_(std::move(data)) {}
        directory::RecordType type() const override { return data_.type; }
        std::string description() const override { return "fake record"; }
        directory::DirectoryResult<directory::AttributeValues> valuesForAttribute(
            std::string_view attribute) const override {
            if (data_.failingAttributes.contains(attribute)) {
                return fakeError("cannot read " + std::string(attribute));
            }
            const auto found = data_.attributes.find(attribute);
            if (found == data_.attributes.end()) {
                return fakeError("no such attribute");
            }
            return found->second;
        }
        directory::DirectoryStatus setValues(std::string_view,
                                             const std::vector<std::string>&) override {
            return fakeError("read only");
        }
        directory::DirectoryStatus verifyPassword(std::string_view password) const override {
            const auto names = valuesForAttribute(directory::kRecordName);
            const auto name = std::get<std::string>(names.value().front());
            const auto found = owner_.passwords.find(name);
            if (found == owner_.passwords.end() || found->second != password) {
                return fakeError("wrong password");
            }
            return std::monostate{};
        }
        directory::DirectoryStatus changePassword(std::string_view) override {
            return fakeError("read only");
        }

      private:
        const FakeDirectory& owner_;
        FakeRecordData data_;
    };

    class FakeNode : public directory::Node {
      public:
        explicit FakeNode(const FakeDirectory& owner) : owner_(owner) {}
        directory::DirectoryResult<directory::Records> query(
            const directory::Query& query) override {
            if (owner_.queryFails) {
                return fakeError("query refused");
            }
            directory::Records found;
            for (const auto& data : owner_.records) {
                if (data.type != query.type || (query.limit && found.size() >= *query.limit)) {
                    continue;
                }
                if (query.attribute) {
                    const auto values = data.attributes.find(*query.attribute);
                    if (values == data.attributes.end() ||
                        std::find(values->second.begin(), values->second.end(),
                                  directory::AttributeValue(query.equalTo)) ==
                            values->second.end()) {
                        continue;
                    }
                }
                found.push_back(std::make_shared<FakeRecord>(owner_, data));
            }
            return found;
        }
        directory::DirectoryResult<std::shared_ptr<directory::Record>> recordWithName(
            directory::RecordType type, std::string_view name) override {
            auto found =
                query({type, std::string(directory::kRecordName), std::string(name), {}, 1});
            if (!found) {
                return found.error();
            }
            if (found.value().empty()) {
                return fakeError("record not found");
            }
            return found.value().front();
        }
        directory::DirectoryStatus setCredentials(std::string_view, std::string_view) override {
            return fakeError("read only");
        }

      private:
        const FakeDirectory& owner_;
    };
};

}  // namespace corvane::testing
