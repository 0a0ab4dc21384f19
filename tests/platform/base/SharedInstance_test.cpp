#include "platform/base/SharedInstance.h"

#include <gtest/gtest.h>

#include <memory>

namespace corvane {
namespace {

struct Service {
    int value = 0;
};

TEST(SharedInstance, UsedBeforeItIsSetStopsTheProcessNamingTheAccessor) {
    SharedInstance<Service> holder("Service::shared()");
    EXPECT_DEATH(holder.get(), "Service::shared\\(\\) used before the agent set it up");
    holder.set(std::make_shared<Service>());
    holder.set(nullptr);
    EXPECT_DEATH(holder.get(), "Service::shared\\(\\) used before the agent set it up");
}

TEST(SharedInstance, AReplacedInstanceIsReleasedOrKeptAsTheHolderSays) {
    SharedInstance<Service> releasing("Service::shared()");
    SharedInstance<Service, ReplacedInstance::kept> keeping("Service::shared()");
    auto first = std::make_shared<Service>();
    const std::weak_ptr<Service> released = first;
    releasing.set(std::move(first));
    releasing.set(std::make_shared<Service>(Service{2}));
    EXPECT_TRUE(released.expired());
    EXPECT_EQ(releasing.get()->value, 2);

    auto handedOut = std::make_shared<Service>(Service{1});
    const std::weak_ptr<Service> kept = handedOut;
    keeping.set(std::move(handedOut));
    Service& reference = *keeping.get();
    keeping.set(std::make_shared<Service>(Service{2}));
    ASSERT_FALSE(kept.expired());
    EXPECT_EQ(reference.value, 1);
    EXPECT_EQ(keeping.get()->value, 2);
}

// An owner that ends unsets only its own instance, never one set after it.
TEST(SharedInstance, ReleaseUnsetsOnlyTheInstanceNamed) {
    SharedInstance<Service> holder("Service::shared()");
    const auto older = std::make_shared<Service>(Service{1});
    const auto newer = std::make_shared<Service>(Service{2});
    holder.set(older);
    holder.set(newer);
    holder.release(older.get());
    EXPECT_EQ(holder.get(), newer);
    holder.release(newer.get());
    EXPECT_DEATH(holder.get(), "used before the agent set it up");
}

}  // namespace
}  // namespace corvane
