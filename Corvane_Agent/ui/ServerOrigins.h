#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url/Url.h"

// What the agent's web views may load. The web engine runs in the root agent without Chromium's
// sandbox, which is acceptable only while it shows nothing but the management server's own pages:
// every navigation (redirects and frames included) and every request a page makes must be of one
// of the server's origins, that is scheme, host and port as a browser compares them. Anything else
// is refused and logged with its origin only (an address's path and query may carry tokens).
//
// Thread-safety: admits() may run on any thread; the address source is called on that thread.
namespace corvane {

enum class WebLoad { navigation, subresource };

class ServerOrigins {
  public:
    // The server's addresses (the server path, the store page...), read at every decision, so a
    // server that changes is followed. An address with no host allows nothing.
    explicit ServerOrigins(std::function<std::vector<Url>()> addresses);

    // True when `url` may be loaded as `load`: of one of the addresses' origins, or content that
    // loads nothing ("about:blank", "about:srcdoc", and "data:" within a page). A "blob:" address
    // is judged by the origin inside it.
    bool admits(std::string_view url, WebLoad load) const;

  private:
    std::function<std::vector<Url>()> addresses_;
};

}  // namespace corvane
