// Where `tavorne serve` listens: --listen ADDR:PORT (ADDR an IPv4 address, [IPv6] or
// localhost) and --port P (0 asks for any free port). 127.0.0.1:8470 by default. Only
// a loopback address is allowed without --allow-remote.
#pragma once

#include <string>

namespace tavorne::cli {
class Arguments;
}

namespace tavorne::serve {

struct ListenAddress {
    std::string host = "127.0.0.1";  // as given to the socket (IPv6 without brackets)
    int port = 8470;
    bool loopback = true;

    // host:port for a URL ("[::1]:8470" for IPv6).
    std::string authority(int actualPort) const;
};

inline constexpr int kDefaultPort = 8470;

// The address asked for; UsageError for a malformed one, and for one off the loopback
// without --allow-remote.
ListenAddress listenAddressOf(const cli::Arguments& args);

}  // namespace tavorne::serve
