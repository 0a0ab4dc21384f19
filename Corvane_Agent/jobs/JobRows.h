#pragma once

#include <vector>

#include "platform/base/Result.h"

namespace corvane::jobs::detail {

// The fetched rows; a failed fetch (already logged) counts as none.
template <typename E>
std::vector<E> rowsOrEmpty(Result<std::vector<E>> rows) {
    if (!rows.ok()) {
        return {};
    }
    return std::move(rows).value();
}

}  // namespace corvane::jobs::detail
