/*
 * Works out the host and port to listen on from --listen and --port, and whether the host is a
 * loopback address. The host is tested as text, without a name lookup, and the result decides
 * whether --allow-remote is required.
 */
#include "ListenAddress.h"

#include <optional>

#include "Arguments.h"
#include "UsageError.h"

namespace tavorne::serve {

namespace {

bool isIpv4(const std::string& text, int& firstByte) {
    int parts = 0;
    std::size_t i = 0;
    // The loop also runs at i == size, so that a trailing dot, as in "1.2.3.", meets an empty part
    // and fails.
    while (i <= text.size()) {
        std::size_t j = i;
        int value = 0;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9' && j - i < 3) value = value * 10 + (text[j++] - '0');
        if (j == i || value > 255) return false;
        if (parts == 0) firstByte = value;
        ++parts;
        if (j == text.size()) break;
        if (text[j] != '.') return false;
        i = j + 1;
    }
    return parts == 4;
}

bool isIpv6(const std::string& text) {
    // 39 is the longest plain form: eight groups of four digits and seven colons.
    if (text.empty() || text.size() > 39) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':')) return false;
    }
    return text.find(':') != std::string::npos;
}

}  // namespace

// Takes the port as an argument because the member may be 0, which is not the port in use.
std::string ListenAddress::authority(int actualPort) const {
    const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return shown + ":" + std::to_string(actualPort);
}

ListenAddress listenAddressOf(const cli::Arguments& args) {
    ListenAddress a;
    std::optional<int> listenPort;
    if (const auto listen = args.value("listen")) {
        // The last colon is the separator, so "[::1]:80" splits into "[::1]" and 80.
        const std::size_t colon = listen->rfind(':');
        if (colon == std::string::npos) throw cli::UsageError("--listen must be ADDR:PORT, not '" + *listen + "'");
        std::string host = listen->substr(0, colon);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        int firstByte = -1;
        if (host == "localhost") {
            host = "127.0.0.1";
        } else if (isIpv4(host, firstByte)) {
            a.loopback = firstByte == 127;
        } else if (isIpv6(host)) {
            // Only this spelling counts as loopback; a longer form of the same address needs
            // --allow-remote.
            a.loopback = host == "::1";
        } else {
            throw cli::UsageError("--listen takes an IPv4 address, [IPv6 address] or localhost, not '" + host + "'");
        }
        a.host = host;
        listenPort = static_cast<int>(cli::parseNumber(listen->substr(colon + 1), 0, 65535, "the port of --listen"));
    }
    // --port wins over the port in --listen, which must still be a valid number.
    if (const auto port = args.value("port")) {
        a.port = static_cast<int>(cli::parseNumber(*port, 0, 65535, "--port"));
    } else if (listenPort) {
        a.port = *listenPort;
    }
    if (!a.loopback && !args.has("allow-remote")) {
        throw cli::UsageError("--listen " + a.host +
                              " is not a loopback address: add --allow-remote to serve the queue to other machines "
                              "(every request then needs the token printed at start)");
    }
    return a;
}

}  // namespace tavorne::serve
