#include "platform/directory/UserDatabaseDirectory.h"

namespace corvane::directory {

namespace {

class DatabaseRecordHandle : public Record {
  public:
    DatabaseRecordHandle(DatabaseRecord record, std::shared_ptr<const DirectoryTool> tool)
        : record_(std::move(record)), tool_(std::move(tool)) {}

    RecordType type() const override { return record_.type; }
    std::string description() const override {
        return std::string(record_.type == RecordType::users ? "/Users/" : "/Groups/") +
               record_.name;
    }

    DirectoryResult<AttributeValues> valuesForAttribute(std::string_view attribute) const override {
        if (attribute.starts_with(kNativePrefix)) {
            return tool_->readValues(record_.type, record_.name, attribute);
        }
        const auto found = record_.attributes.find(attribute);
        if (found == record_.attributes.end()) {
            return DirectoryError{std::string(kErrorDomain),
                                  attributeNotFound,
                                  "No such key: " + std::string(attribute),
                                  {}};
        }
        return AttributeValues(found->second.begin(), found->second.end());
    }
    DirectoryStatus setValues(std::string_view attribute,
                              const std::vector<std::string>& values) override {
        return tool_->setValues(record_.type, record_.name, attribute, values);
    }
    DirectoryStatus verifyPassword(std::string_view password) const override {
        return tool_->verifyPassword(record_.name, password);
    }
    DirectoryStatus changePassword(std::string_view newPassword) override {
        return tool_->changePassword(record_.name, newPassword);
    }

  private:
    const DatabaseRecord record_;
    const std::shared_ptr<const DirectoryTool> tool_;
};

class DatabaseNode : public Node {
  public:
    DatabaseNode(const UserDatabaseSources& sources, std::shared_ptr<const DirectoryTool> tool)
        : sources_(sources), tool_(std::move(tool)) {}

    DirectoryResult<Records> query(const Query& query) override {
        auto all = readDatabaseRecords(sources_, query.type);
        if (!all) {
            return all.error();
        }
        Records found;
        for (const auto& record : all.value()) {
            if (query.limit && found.size() >= *query.limit) {
                break;
            }
            if (query.attribute && !matches(record, *query.attribute, query.equalTo)) {
                continue;
            }
            found.push_back(std::make_shared<DatabaseRecordHandle>(record, tool_));
        }
        return found;
    }

    DirectoryResult<std::shared_ptr<Record>> recordWithName(RecordType type,
                                                            std::string_view name) override {
        auto found = query(Query{type, std::string(kRecordName), std::string(name), {}, 1});
        if (!found) {
            return found.error();
        }
        if (found.value().empty()) {
            return DirectoryError{std::string(kErrorDomain),
                                  recordNotFound,
                                  "Record not found",
                                  {{"name", std::string(name)}}};
        }
        return found.value().front();
    }

    // Root writes without them; the check still stops a write made with a wrong password.
    DirectoryStatus setCredentials(std::string_view user, std::string_view password) override {
        return tool_->verifyPassword(user, password);
    }

  private:
    // Native attributes are asked of the store, record by record; one it cannot read matches
    // nothing.
    bool matches(const DatabaseRecord& record, std::string_view attribute,
                 std::string_view value) const {
        if (!attribute.starts_with(kNativePrefix)) {
            return holds(record, attribute, value);
        }
        const auto values = tool_->readValues(record.type, record.name, attribute);
        if (!values) {
            return false;
        }
        for (const auto& held : values.value()) {
            if (const auto* text = std::get_if<std::string>(&held); text && *text == value) {
                return true;
            }
        }
        return false;
    }
    // Exact comparison: no case folding.
    static bool holds(const DatabaseRecord& record, std::string_view attribute,
                      std::string_view value) {
        const auto found = record.attributes.find(attribute);
        if (found == record.attributes.end()) {
            return false;
        }
        for (const auto& held : found->second) {
            if (held == value) {
                return true;
            }
        }
        return false;
    }

    const UserDatabaseSources sources_;
    const std::shared_ptr<const DirectoryTool> tool_;
};

}  // namespace

UserDatabaseDirectory::UserDatabaseDirectory(UserDatabaseSources sources,
                                             process::ProcessRunner& runner,
                                             Clock::Duration toolTimeout)
    : sources_(sources),
      tool_(std::make_shared<DirectoryTool>(std::move(sources), runner, toolTimeout)) {}

DirectoryResult<std::shared_ptr<Node>> UserDatabaseDirectory::openLocalNode(Session /*session*/) {
    return std::shared_ptr<Node>(std::make_shared<DatabaseNode>(sources_, tool_));
}

}  // namespace corvane::directory
