#include "console_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

namespace consoletest {

int connect_from(int port, const std::string& from, int receive_buffer) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &source.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string read_reply(int fd, const std::string& until, std::chrono::milliseconds patience) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[8192];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
        if (!until.empty() && got.find(until) != std::string::npos) break;
    }
    return got;
}

Response parse(const std::string& raw) {
    Response r;
    if (raw.rfind("HTTP/1.1 ", 0) == 0) r.status = std::atoi(raw.c_str() + 9);
    const size_t end = raw.find("\r\n\r\n");
    r.headers = raw.substr(0, end);
    for (char& c : r.headers) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (end != std::string::npos) r.body = raw.substr(end + 4);
    return r;
}

std::string request_text(const Request& r) {
    std::string text = r.method + " " + r.path + " HTTP/1.1\r\n";
    if (!r.host.empty()) text += "Host: " + r.host + "\r\n";
    text += "Connection: close\r\n";
    bool typed = false;
    for (const std::string& h : r.headers) {
        text += h + "\r\n";
        typed = typed || h.rfind("Content-Type", 0) == 0;
    }
    if (r.method == "POST") {
        if (!typed && !r.body.empty()) text += "Content-Type: application/json\r\n";
        text += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    }
    return text + "\r\n" + r.body;
}

Response send_request(int port, const Request& r, std::chrono::milliseconds patience) {
    const int fd = connect_from(port, r.from);
    if (fd < 0) return Response{};
    const std::string text = request_text(r);
    send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    const Response response = parse(read_reply(fd, "", patience));
    close(fd);
    return response;
}

Response request(int port, const std::string& method, const std::string& path, const std::string& body,
                 const std::vector<std::string>& headers) {
    Request r;
    r.method = method;
    r.path = path;
    r.body = body;
    r.headers = headers;
    return send_request(port, r);
}

Login log_in(int port, const std::string& name, const std::string& password, const std::string& from) {
    Login login;
    Request r;
    r.method = "POST";
    r.path = "/console/api/login";
    r.body = "{\"name\":\"" + name + "\",\"password\":\"" + password + "\"}";
    r.from = from;
    login.response = send_request(port, r);
    const size_t at = login.response.headers.find("set-cookie: console_session=");
    if (at != std::string::npos) {
        const size_t from_at = at + std::strlen("set-cookie: ");
        login.cookie = "Cookie: " + login.response.headers.substr(from_at, login.response.headers.find(';', from_at) - from_at);
    }
    login.csrf = "X-CSRF-Token: " + field(login.response.body, "csrf");
    return login;
}

std::string field(const std::string& json, const std::string& name) {
    const std::string key = "\"" + name + "\":\"";
    const size_t at = json.find(key);
    if (at == std::string::npos) return std::string();
    return json.substr(at + key.size(), json.find('"', at + key.size()) - at - key.size());
}

}  // namespace consoletest
