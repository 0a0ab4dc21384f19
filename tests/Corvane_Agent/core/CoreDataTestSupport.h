#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "Corvane_Agent/core/CoreDataHelper.h"
#include "Corvane_Agent/core/EncryptionManager.h"
#include "platform/dispatch/Clock.h"
#include "tests/support/RecordingLogWriter.h"
#include "tests/support/TempRoot.h"

namespace corvane::testing {

// A fresh root with its data folder, a manual clock and a database helper over that folder, keyed
// with a test stored-data cipher. Log lines are recorded.
class CoreDataTest : public ::testing::Test {
  protected:
    static constexpr std::string_view kKeyMaterial =
        "Test-Key-Materl-and-more-characters-that-only-fill-the-key-material-to-its-size";
    static constexpr std::string_view kIV = "Test-Init-Vector";

    CoreDataTest() { std::filesystem::create_directories(root_.dataFolder()); }
    ~CoreDataTest() override {
        helper_.reset();
        log_->uninstall();
    }

    std::filesystem::path databaseFolder() const { return root_.dataFolder() / "DataBase"; }
    std::filesystem::path storeFile() const { return databaseFolder() / "CoreDataBase.sqlite"; }

    CoreDataHelper& helper() {
        if (!helper_) {
            helper_ =
                std::make_unique<CoreDataHelper>(root_.dataFolder(), makeStoredDataCipher(cipher_));
        }
        return *helper_;
    }
    void closeHelper() { helper_.reset(); }

    // Runs the task through the helper and returns its completion flag.
    bool run(CoreDataHelper::Task task) {
        std::promise<bool> done;
        auto flag = done.get_future();
        helper().performBackgroundTask(std::move(task),
                                       [&done](bool success) { done.set_value(success); });
        EXPECT_EQ(flag.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        return flag.get();
    }

    template <store::Entity E>
    std::vector<E> fetch(std::optional<store::Predicate> predicate = std::nullopt,
                         std::optional<std::vector<store::SortDescriptor>> sort = std::nullopt,
                         std::optional<int> limit = std::nullopt,
                         std::optional<int> offset = std::nullopt) {
        std::vector<E> rows;
        run([&](store::Context& context) {
            auto fetched = fetchEntities<E>(predicate, sort, limit, offset, context);
            ASSERT_TRUE(fetched) << fetched.error().description;
            rows = *fetched;
        });
        return rows;
    }

    template <store::Entity E>
    bool insert(std::vector<E> rows) {
        return run([&](store::Context& context) {
            for (auto& row : rows) {
                context.insert(row);
            }
        });
    }

    TempRoot root_;
    ManualClock clock_;
    EncryptionManager cipher_{kKeyMaterial, kIV};
    std::shared_ptr<RecordingLogWriter> log_ = RecordingLogWriter::install();

  private:
    std::unique_ptr<CoreDataHelper> helper_;
};

}  // namespace corvane::testing
