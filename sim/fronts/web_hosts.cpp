/*
 * Brings the host names that requests, origins and certificates carry to one lowercase form, so
 * that they can be matched by plain comparison, and answers what a TLS certificate, its key and a
 * connected socket say of themselves. A Host value goes through host_name_of, which origin_parts
 * also uses for the name inside an origin; the result is what name_served expects to be given.
 * Refusal is told by value, as an empty string, an empty list, nullopt or zero, so callers must
 * test for it. No state is kept between calls.
 */
#include "sim/fronts/web_hosts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace sim {

namespace {

// A host name is at most 253 characters (RFC 1035); anything longer is no name served.
constexpr size_t kLongestName = 253;

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The ':' is for IPv6 literals: in host_name_of only a bracketed name can still hold one here, as
// the other branch cuts at the first colon.
bool name_character(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_' || c == ':' || c == '*';
}

}  // namespace

// Drops port, brackets and one trailing dot: "Example.COM.:80" gives "example.com" and
// "[::1]:8080" gives "::1". An empty result means the text is no usable name.
std::string host_name_of(std::string_view host) {
    std::string_view name = host;
    if (!name.empty() && name.front() == '[') {
        const size_t close = name.find(']');
        if (close == std::string_view::npos) return std::string();
        const std::string_view after = name.substr(close + 1);
        if (!after.empty() && after.front() != ':') return std::string();
        name = name.substr(1, close - 1);
    } else {
        const size_t colon = name.find(':');
        if (colon != std::string_view::npos) {
            const std::string_view port = name.substr(colon + 1);
            // An IPv6 address without brackets fails here: "::1" splits at its first colon and
            // leaves ":1", which is not all digits. An empty port, as in "host:", passes.
            if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::string();
            name = name.substr(0, colon);
        }
    }
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (name.empty() || name.size() > kLongestName || !std::all_of(name.begin(), name.end(), name_character)) {
        return std::string();
    }
    return lowered(name);
}

std::optional<OriginParts> origin_parts(std::string_view origin) {
    const size_t at = origin.find("://");
    if (at == std::string_view::npos || at == 0) return std::nullopt;
    const std::string_view where = origin.substr(at + 3);
    OriginParts parts{lowered(origin.substr(0, at)), host_name_of(where), 0};
    if (parts.name.empty()) return std::nullopt;
    // host_name_of took only digits after the last ':' of the name (or of an IPv6 literal's ']').
    const size_t bracket = where.rfind(']');
    // The last colon starts a port only when it stands after the bracket; in "[::1]" it belongs to
    // the address.
    const size_t colon = where.rfind(':');
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        const std::string_view digits = where.substr(colon + 1);
        // Five digits at most keep the sum below within an int. The empty port that host_name_of
        // lets through is refused here.
        if (digits.empty() || digits.size() > 5) return std::nullopt;
        for (const char c : digits) parts.port = parts.port * 10 + (c - '0');
    } else {
        parts.port = parts.scheme == "https" ? 443 : parts.scheme == "http" ? 80 : 0;
    }
    return parts;
}

// The comparison is exact, so both sides must already be lowercase.
bool name_served(const std::vector<std::string>& served, const std::string& name) {
    for (const std::string& s : served) {
        if (s == name) return true;
        if (s.size() > 2 && s.compare(0, 2, "*.") == 0) {
            const size_t dot = name.find('.');
            // A wildcard stands for exactly one label: "*.example.com" takes "a.example.com",
            // whose rest from the first dot is ".example.com", but neither "example.com" (".com")
            // nor "a.b.example.com" (".b.example.com").
            if (dot != std::string::npos && dot > 0 && name.compare(dot, std::string::npos, s, 1, std::string::npos) == 0) {
                return true;
            }
        }
    }
    return false;
}

// Reads the first certificate in the file only. The list is empty when there is none to read, and
// may hold a name twice when the common name repeats an alternative one.
std::vector<std::string> certificate_names(const std::string& pem_path) {
    std::vector<std::string> names;
    std::FILE* file = std::fopen(pem_path.c_str(), "re");
    if (file == nullptr) return names;
    X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (certificate == nullptr) return names;
    // A decoded copy that this function owns and must free; null when the certificate has no such
    // extension, which the loop's condition allows for.
    auto* alternatives =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; alternatives != nullptr && i < sk_GENERAL_NAME_num(alternatives); ++i) {
        const GENERAL_NAME* entry = sk_GENERAL_NAME_value(alternatives, i);
        if (entry->type != GEN_DNS) continue;
        const auto* text = reinterpret_cast<const char*>(ASN1_STRING_get0_data(entry->d.dNSName));
        // ASN.1 strings carry their own length, so the text is taken by length and not up to a
        // zero.
        names.push_back(lowered(std::string_view(text, static_cast<size_t>(ASN1_STRING_length(entry->d.dNSName)))));
    }
    GENERAL_NAMES_free(alternatives);
    // The common name: up to a name's length and its zero.
    char common[kLongestName + 1] = {};
    if (X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, common, sizeof common) > 0) {
        names.push_back(lowered(common));
    }
    X509_free(certificate);
    return names;
}

// Nullopt means that both files were read and belong together; otherwise the text says which file
// is at fault.
std::optional<std::string> tls_files_unfit(const std::string& certificate, const std::string& key) {
    std::FILE* file = std::fopen(certificate.c_str(), "re");
    X509* x509 = file != nullptr ? PEM_read_X509(file, nullptr, nullptr, nullptr) : nullptr;
    if (file != nullptr) std::fclose(file);
    if (x509 == nullptr) return certificate + " cannot be read as a PEM certificate";
    file = std::fopen(key.c_str(), "re");
    EVP_PKEY* private_key = file != nullptr ? PEM_read_PrivateKey(file, nullptr, nullptr, nullptr) : nullptr;
    if (file != nullptr) std::fclose(file);
    std::optional<std::string> unfit;
    if (private_key == nullptr) {
        unfit = key + " cannot be read as a PEM private key (without a passphrase)";
    } else if (X509_check_private_key(x509, private_key) != 1) {
        unfit = key + " is not the key of " + certificate;
    }
    // Reached with a null key when it could not be read; OpenSSL's free functions accept that.
    EVP_PKEY_free(private_key);
    X509_free(x509);
    // What OpenSSL noted of the failures is nobody's now.
    ERR_clear_error();
    return unfit;
}

// For an accepted connection this is the address the caller reached, even when the listener is
// bound to all addresses. On failure the text is empty and loopback stays false.
std::string local_address_of(int fd, bool& loopback) {
    loopback = false;
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return std::string();
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        const bool mapped = IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr);
        loopback = IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr) || (mapped && v6->sin6_addr.s6_addr[12] == 127);
        // An IPv4 caller of a dual-stack listener asked for the address as IPv4 writes it.
        if (mapped) {
            inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text, sizeof text);
        } else {
            inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        }
        return text;
    }
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    loopback = (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    return text;
}

// Zero when the socket cannot be asked.
int local_port_of(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

}  // namespace sim
