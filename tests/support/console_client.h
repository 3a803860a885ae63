// A script's or an outsider's HTTP/1.1 requests to the host's web ports (the sysop's console, the
// callers' page), on real sockets from any loopback address (127.x stands for many machines), one
// connection a request unless kept open.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace consoletest {

using namespace std::chrono_literals;

struct Response {
    int status = 0;       // 0: no answer (refused, or closed without one)
    std::string headers;  // lower case
    std::string body;
};

// A connection to 127.0.0.1:`port` from `from` (any 127.x); -1 when refused. `receive_buffer`: the
// socket's own, set before the connect so that it holds (0: the system's).
int connect_from(int port, const std::string& from = "127.0.0.1", int receive_buffer = 0);
// Reads until the host closes, `until` has come, or `patience` has passed.
std::string read_reply(int fd, const std::string& until = "", std::chrono::milliseconds patience = 20s);
Response parse(const std::string& raw);

struct Request {
    std::string method = "GET";
    std::string path;
    std::string body;  // a POST's, sent as application/json unless a header types it
    std::vector<std::string> headers;
    std::string from = "127.0.0.1";
    std::string host = "127.0.0.1";  // the Host header; empty: none
};
// The request's text as it goes on the wire, Connection: close.
std::string request_text(const Request& r);
Response send_request(int port, const Request& r, std::chrono::milliseconds patience = 20s);
// The same from 127.0.0.1, for the many tests that need only these.
Response request(int port, const std::string& method, const std::string& path, const std::string& body = "",
                 const std::vector<std::string>& headers = {});

struct Login {
    std::string cookie;  // "Cookie: console_session=..."
    std::string csrf;    // "X-CSRF-Token: ..."
    Response response;
};
Login log_in(int port, const std::string& name, const std::string& password, const std::string& from = "127.0.0.1");

// A string field of a flat JSON answer, as the host writes it (no escapes looked at).
std::string field(const std::string& json, const std::string& name);

}  // namespace consoletest
