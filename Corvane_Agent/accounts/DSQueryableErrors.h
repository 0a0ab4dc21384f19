#pragma once

namespace corvane {

// Why a name does not single out one local account.
enum class DSQueryableErrors {
    notLocalUser,        // no local record carries the name
    multipleUsersFound,  // more than one does
};

}  // namespace corvane
