#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"

// An array that any number of threads may share: changes run alone, as barrier blocks in the order
// they were submitted; reads may overlap each other but never a change. A thread that appends and
// then reads sees its own append.
namespace corvane {

template <typename Element>
class ArrayUtil {
  public:
    ArrayUtil()
        : state_(std::make_shared<State>()),
          queue_(DispatchQueue::concurrent("com.Corvane-Vorn.arrayQueue")) {}

    // Returns at once; the element is added later, in the queue's order.
    void append(Element element) {
        queue_->asyncBarrier([state = state_, element = std::move(element)]() mutable {
            state->array.push_back(std::move(element));
        });
    }

    // Returns at once; the stored elements are sorted in place later, in the queue's order.
    void sort(std::function<bool(const Element&, const Element&)> ordering) {
        queue_->asyncBarrier([state = state_, ordering = std::move(ordering)] {
            std::sort(state->array.begin(), state->array.end(), ordering);
        });
    }

    // A copy of the elements, after every change submitted before the call.
    std::vector<Element> getArray() const {
        std::vector<Element> copy;
        queue_->sync([&] { copy = state_->array; });
        return copy;
    }

  private:
    struct State {
        std::vector<Element> array;  // touched only by blocks on queue_
    };
    std::shared_ptr<State> state_;  // shared with pending blocks, which may outlive this object
    std::shared_ptr<DispatchQueue> queue_;
};

}  // namespace corvane
