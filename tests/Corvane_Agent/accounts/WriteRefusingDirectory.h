#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/directory/Directory.h"

// A real directory whose attribute writes to the records named are refused, everything else
// passing through: the failure of one record among several that the real store has no switch for.
namespace corvane::testing {

class WriteRefusingDirectory : public directory::Directory {
  public:
    explicit WriteRefusingDirectory(std::shared_ptr<directory::Directory> real)
        : real_(std::move(real)) {}

    void refuseWritesTo(const std::string& name) {
        std::lock_guard lock(refused_->mutex);
        refused_->names.insert(name);
    }

    directory::DirectoryResult<std::shared_ptr<directory::Node>> openLocalNode(
        directory::Session session) override {
        auto node = real_->openLocalNode(session);
        if (!node) {
            return node.error();
        }
        return std::shared_ptr<directory::Node>(
            std::make_shared<RefusingNode>(std::move(node).value(), refused_));
    }

  private:
    struct Refused {
        std::mutex mutex;
        std::set<std::string, std::less<>> names;  // guarded by mutex
    };

    class RefusingRecord : public directory::Record {
      public:
        RefusingRecord(std::shared_ptr<directory::Record> real, std::shared_ptr<Refused> refused)
            : real_(std::move(real)), refused_(std::move(refused)) {}
        directory::RecordType type() const override { return real_->type(); }
        std::string description() const override { return real_->description(); }
        directory::DirectoryResult<directory::AttributeValues> valuesForAttribute(
            std::string_view attribute) const override {
            return real_->valuesForAttribute(attribute);
        }
        directory::DirectoryStatus setValues(std::string_view attribute,
                                             const std::vector<std::string>& values) override {
            const auto name = real_->valuesForAttribute(directory::kRecordName);
            const auto texts = name ? directory::allTexts(name.value()) : std::nullopt;
            std::lock_guard lock(refused_->mutex);
            if (texts && !texts->empty() && refused_->names.contains(texts->front())) {
                return directory::DirectoryError{std::string(directory::kErrorDomain),
                                                 directory::permissionDenied,
                                                 "Write refused by the test",
                                                 {}};
            }
            return real_->setValues(attribute, values);
        }
        directory::DirectoryStatus verifyPassword(std::string_view password) const override {
            return real_->verifyPassword(password);
        }
        directory::DirectoryStatus changePassword(std::string_view newPassword) override {
            return real_->changePassword(newPassword);
        }

      private:
        const std::shared_ptr<directory::Record> real_;
        const std::shared_ptr<Refused> refused_;
    };

    class RefusingNode : public directory::Node {
      public:
        RefusingNode(std::shared_ptr<directory::Node> real, std::shared_ptr<Refused> refused)
            : real_(std::move(real)), refused_(std::move(refused)) {}
        directory::DirectoryResult<directory::Records> query(
            const directory::Query& query) override {
            auto records = real_->query(query);
            if (!records) {
                return records.error();
            }
            directory::Records wrapped;
            for (const auto& record : records.value()) {
                wrapped.push_back(std::make_shared<RefusingRecord>(record, refused_));
            }
            return wrapped;
        }
        directory::DirectoryResult<std::shared_ptr<directory::Record>> recordWithName(
            directory::RecordType type, std::string_view name) override {
            auto record = real_->recordWithName(type, name);
            if (!record) {
                return record.error();
            }
            return std::shared_ptr<directory::Record>(
                std::make_shared<RefusingRecord>(std::move(record).value(), refused_));
        }
        directory::DirectoryStatus setCredentials(std::string_view user,
                                                  std::string_view password) override {
            return real_->setCredentials(user, password);
        }

      private:
        const std::shared_ptr<directory::Node> real_;
        const std::shared_ptr<Refused> refused_;
    };

    const std::shared_ptr<directory::Directory> real_;
    const std::shared_ptr<Refused> refused_ = std::make_shared<Refused>();
};

}  // namespace corvane::testing
