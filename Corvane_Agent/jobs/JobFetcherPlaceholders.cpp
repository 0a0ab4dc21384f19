#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "Corvane_Agent/core/XMLUtil.h"
#include "Corvane_Agent/jobs/JobDocuments.h"
#include "Corvane_Agent/jobs/JobFetcher.h"
#include "Corvane_Agent/jobs/JobServiceDetail.h"
#include "platform/dispatch/DispatchQueue.h"

namespace corvane {

namespace {

std::vector<std::string> splitAtDollar(const std::string& text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t position = text.find('$'); position != std::string::npos;
         position = text.find('$', start)) {
        pieces.push_back(text.substr(start, position - start));
        start = position + 1;
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

// One reply's substitution: the values found so far and the lookups still out. Lookups answer on
// any thread; `mutex` makes their changes one at a time. The text is replaced in one pass once
// every lookup has answered; for a key looked up more than once the first value stays.
struct Substitution {
    std::mutex mutex;
    std::string text;                // set before the lookups start; read by the last one
    jobs::PlaceholderValues values;  // guarded by mutex
    std::size_t pending;             // guarded by mutex
    std::function<void(std::string)> continuation;

    void apply(const std::string& key, const std::optional<std::string>& value) {
        bool done = false;
        {
            std::lock_guard lock(mutex);
            if (value) {
                // A value goes into the job's XML text: escaped, it cannot add elements to a
                // job that may run as root.
                values.emplace(key, XMLUtil().appendText(*value).build());
            }
            done = --pending == 0;
        }
        if (done) {
            finish();
        }
    }

    void finish() {
        std::string result;
        {
            std::lock_guard lock(mutex);
            result = jobs::substitutePlaceholders(text, values);
        }
        DispatchQueue::global().async(
            [continuation = std::move(continuation), result = std::move(result)]() mutable {
                continuation(std::move(result));
            });
    }
};

}  // namespace

void JobFetcher::replacePropertyPlaceholders(std::string text,
                                             std::function<void(std::string)> continuation) {
    text = unescapeAngleBrackets(text);
    const std::vector<std::string> pieces = splitAtDollar(text);
    if (pieces.size() < 3) {
        continuation(std::move(text));
        return;
    }

    std::vector<std::string> keys;
    for (std::size_t index = 1; index + 1 < pieces.size(); ++index) {
        if (jobs::detail::isBlank(pieces[index])) {
            continue;
        }
        std::printf("Processing key: %s\n", pieces[index].c_str());
        keys.push_back(pieces[index]);
    }
    std::fflush(stdout);

    auto substitution = std::make_shared<Substitution>();
    substitution->text = std::move(text);
    substitution->pending = keys.size();
    substitution->continuation = std::move(continuation);
    if (keys.empty()) {
        substitution->finish();
        return;
    }
    for (const std::string& key : keys) {
        DispatchQueue::global().async([self = shared_from_this(), substitution, key] {
            const auto askCustom = [self, substitution, key] {
                if (!self->c_.customPropertyValue) {
                    substitution->apply(key, std::nullopt);
                    return;
                }
                self->c_.customPropertyValue(key,
                                             [substitution, key](std::optional<std::string> value) {
                                                 substitution->apply(key, value);
                                             });
            };
            if (!self->c_.builtInPropertyValue) {
                askCustom();
                return;
            }
            self->c_.builtInPropertyValue(
                key, [substitution, key, askCustom](std::optional<std::string> value) {
                    if (value) {
                        substitution->apply(key, value);
                    } else {
                        askCustom();
                    }
                });
        });
    }
}

}  // namespace corvane
