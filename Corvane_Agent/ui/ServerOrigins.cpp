#include "Corvane_Agent/ui/ServerOrigins.h"

#include <optional>
#include <utility>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/StringUtil.h"

namespace corvane {

namespace {

struct Origin {
    std::string scheme;
    std::string host;
    int port = 0;
    bool operator==(const Origin&) const = default;
};

// Only the web's own schemes have an origin a server can be known by; their host is compared
// without case and a missing port is the scheme's default, as a browser does.
std::optional<Origin> originOf(const Url& url) {
    const std::string scheme = StringUtil::lowercased(url.scheme());
    const int defaultPort = scheme == "https" ? 443 : scheme == "http" ? 80 : 0;
    if (defaultPort == 0 || url.host().empty()) {
        return std::nullopt;
    }
    return Origin{scheme, StringUtil::lowercased(url.host()), url.port().value_or(defaultPort)};
}

std::string describe(const std::optional<Origin>& origin, const Url& url) {
    if (!origin) {
        return url.scheme() + ":";
    }
    return origin->scheme + "://" + origin->host + ":" + std::to_string(origin->port);
}

}  // namespace

ServerOrigins::ServerOrigins(std::function<std::vector<Url>()> addresses)
    : addresses_(std::move(addresses)) {}

bool ServerOrigins::admits(std::string_view url, WebLoad load) const {
    const auto refuse = [load](const std::string& what) {
        LOG_WARN(std::string("Web view refused a ") +
                 (load == WebLoad::navigation ? "navigation" : "request") + " to " + what);
        return false;
    };
    auto parsed = Url::parse(url);
    if (!parsed || !parsed->isAbsolute()) {
        return refuse("an address it cannot read");
    }
    const std::string scheme = StringUtil::lowercased(parsed->scheme());
    if (scheme == "about" && (parsed->path() == "blank" || parsed->path() == "srcdoc")) {
        return true;
    }
    if (scheme == "data" && load == WebLoad::subresource) {
        return true;
    }
    if (scheme == "blob") {
        parsed = Url::parse(url.substr(url.find(':') + 1));
        if (!parsed) {
            return refuse("an address it cannot read");
        }
    }
    const auto origin = originOf(*parsed);
    if (origin) {
        for (const Url& address : addresses_()) {
            if (originOf(address) == origin) {
                return true;
            }
        }
    }
    return refuse(describe(origin, *parsed) + ": not the management server's");
}

}  // namespace corvane
