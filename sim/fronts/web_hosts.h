// Which names the browser front answers to. A page is served, and a call opened, only for a
// Host the host serves: the address the connection came to, by number (and `localhost` when that
// is a loopback address), the names of --web-origin and the names on --web-cert's certificate.
// So a site whose name is made to resolve to the host's address (DNS rebinding) is answered with
// 421 and gets neither the page nor a call, though the browser thinks it is that site's.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// The name in a Host header ("name", "name:port", "[v6]:port"), lower case, with no port and no
// trailing dot; empty when it is no such thing.
std::string host_name_of(std::string_view host);

// The scheme ("http", "https") and the name of an origin ("scheme://name[:port]"); nothing when
// it is no such thing.
struct OriginParts {
    std::string scheme;
    std::string name;
    int port = 0;  // as given, or the scheme's own (80, 443); 0 when neither says
};
std::optional<OriginParts> origin_parts(std::string_view origin);

// Whether `name` is one of `served` (each a name, or "*.rest" for one label before rest).
bool name_served(const std::vector<std::string>& served, const std::string& name);

// The DNS names a certificate (PEM) is for, and its common name, lower case; empty when it
// cannot be read.
std::vector<std::string> certificate_names(const std::string& pem_path);

// Why the certificate and key (PEM) cannot serve TLS (one cannot be read, or the key is not the
// certificate's); nothing when they can.
std::optional<std::string> tls_files_unfit(const std::string& certificate, const std::string& key);

// The local address of a connected socket, by number ("127.0.0.1", "::1"), and whether it is a
// loopback address; empty when it cannot be told.
std::string local_address_of(int fd, bool& loopback);
// The port the connection on `fd` came to; 0 when it cannot be told.
int local_port_of(int fd);

}  // namespace sim
