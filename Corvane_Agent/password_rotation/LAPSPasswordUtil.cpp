#include "Corvane_Agent/password_rotation/LAPSPasswordUtil.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/password_rotation/PasswordRotationLimits.h"
#include "platform/base/SharedInstance.h"

namespace corvane {
namespace {

namespace limits = password_rotation_limits;

SharedInstance<LAPSPasswordUtil> sharedUtil("LAPSPasswordUtil::shared()");

const std::vector<std::size_t>& patternOf(JLAPSModel::PasswordComplexityModel complexity) {
    static const std::vector<std::size_t> kSimple = {0, 1};
    static const std::vector<std::size_t> kMedium = {0, 1, 2};
    static const std::vector<std::size_t> kComplex = {0, 1, 2, 3};
    switch (complexity) {
        case JLAPSModel::PasswordComplexityModel::medium:
            return kMedium;
        case JLAPSModel::PasswordComplexityModel::complex:
            return kComplex;
        case JLAPSModel::PasswordComplexityModel::simple:
            break;
    }
    return kSimple;
}

}  // namespace

const std::vector<std::string>& LAPSPasswordUtil::characterSets() {
    static const std::vector<std::string> kSets = {"0123456789", "abcdefghijklmnopqrstuvwxyz",
                                                   "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
                                                   "!@#$%^*()-_+=[]{}|;:,.?"};
    return kSets;
}

LAPSPasswordUtil::LAPSPasswordUtil(SecureRandom& random) : random_(random) {
    LOG_INFO("Init LAPSPasswordUtil");
}

LAPSPasswordUtil& LAPSPasswordUtil::shared() {
    return *sharedUtil.get();
}

void LAPSPasswordUtil::setShared(std::shared_ptr<LAPSPasswordUtil> util) {
    sharedUtil.set(std::move(util));
}

std::optional<std::string> LAPSPasswordUtil::generatePassword(
    std::int64_t length, JLAPSModel::PasswordComplexityModel complexity) const {
    if (length < limits::kMinPasswordLength || length > limits::kMaxPasswordLength) {
        LOG_INFO("Password length must be between 8 and 64.");
        return std::nullopt;
    }
    const auto chars = generatePasswordChars(length, patternOf(complexity), characterSets());
    if (chars.size() != static_cast<std::size_t>(length)) {
        LOG_ERROR("No password generated: the random source failed.");
        return std::nullopt;
    }
    return std::string(chars.begin(), chars.end());
}

std::vector<char> LAPSPasswordUtil::generatePasswordChars(
    std::int64_t length, const std::vector<std::size_t>& pattern,
    const std::vector<std::string>& characterSets) const {
    std::vector<char> chars;
    if (length <= 0 || pattern.empty()) {
        return chars;
    }
    chars.reserve(static_cast<std::size_t>(std::min(length, limits::kMaxPasswordLength)));
    for (std::int64_t i = 0; i < length; ++i) {
        const std::size_t setIndex = pattern[static_cast<std::size_t>(i) % pattern.size()];
        if (setIndex >= characterSets.size() || characterSets[setIndex].empty()) {
            break;
        }
        const std::string& set = characterSets[setIndex];
        const auto index = drawUniformIndex(random_, set.size());
        if (!index) {
            break;
        }
        chars.push_back(set[*index]);
    }
    return chars;
}

}  // namespace corvane
