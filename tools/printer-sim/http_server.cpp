#include "http_server.h"

#include <algorithm>
#include <chrono>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sim {

namespace {

std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trimmed(const std::string& s) {
    size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

size_t find(const Bytes& hay, const std::string& needle, size_t from = 0) {
    if (from > hay.size())
        return std::string::npos;
    auto it = std::search(hay.begin() + static_cast<long>(from), hay.end(), needle.begin(), needle.end());
    return it == hay.end() ? std::string::npos : static_cast<size_t>(it - hay.begin());
}

std::string base64(const std::string& s) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < s.size(); i += 3) {
        uint32_t v = static_cast<uint8_t>(s[i]) << 16;
        if (i + 1 < s.size())
            v |= static_cast<uint8_t>(s[i + 1]) << 8;
        if (i + 2 < s.size())
            v |= static_cast<uint8_t>(s[i + 2]);
        out += t[v >> 18 & 63];
        out += t[v >> 12 & 63];
        out += i + 1 < s.size() ? t[v >> 6 & 63] : '=';
        out += i + 2 < s.size() ? t[v & 63] : '=';
    }
    return out;
}

std::string page(const std::string& title, const std::string& body) {
    return "<HTML><HEAD><TITLE>" + title + "</TITLE></HEAD><BODY>" + body + "</BODY></HTML>";
}

} // namespace

const std::string* HttpRequest::header(const std::string& name) const {
    for (const auto& h : headers)
        if (h.first == name)
            return &h.second;
    return nullptr;
}

HttpParse parseHttpRequest(const Bytes& in, size_t bodyLimit, HttpRequest& out, size_t& used, std::string& why) {
    size_t start = 0;
    while (start < in.size() && in[start] == 0)
        ++start;
    size_t end = find(in, "\r\n\r\n", start);
    if (end == std::string::npos) {
        if (in.size() - start > kHttpHeaderLimit) {
            why = "request header too long";
            return HttpParse::Bad;
        }
        return HttpParse::Incomplete;
    }
    if (end - start > kHttpHeaderLimit) {
        why = "request header too long";
        return HttpParse::Bad;
    }
    std::string head(in.begin() + static_cast<long>(start), in.begin() + static_cast<long>(end));
    out = {};
    size_t eol = head.find("\r\n");
    std::string line = head.substr(0, eol);
    size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1 || line.compare(sp2 + 1, 5, "HTTP/") != 0) {
        why = "bad request line";
        return HttpParse::Bad;
    }
    out.method = line.substr(0, sp1);
    out.path = line.substr(sp1 + 1, sp2 - sp1 - 1);
    if (out.path.empty() || out.path[0] != '/') {
        why = "bad request path";
        return HttpParse::Bad;
    }
    for (size_t at = eol; at != std::string::npos && at < head.size();) {
        size_t next = head.find("\r\n", at + 2);
        std::string h = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
        at = next;
        if (h.empty())
            continue;
        size_t colon = h.find(':');
        if (colon == std::string::npos || colon == 0) {
            why = "bad header line";
            return HttpParse::Bad;
        }
        out.headers.emplace_back(lower(trimmed(h.substr(0, colon))), trimmed(h.substr(colon + 1)));
    }
    size_t length = 0;
    if (const std::string* cl = out.header("content-length")) {
        if (cl->empty() || cl->size() > 12 || cl->find_first_not_of("0123456789") != std::string::npos) {
            why = "bad Content-Length";
            return HttpParse::Bad;
        }
        length = std::stoull(*cl);
        if (length > bodyLimit) {
            why = "body too large";
            return HttpParse::Bad;
        }
    } else if (out.method == "POST") {
        why = "POST without Content-Length";
        return HttpParse::Bad;
    }
    size_t bodyAt = end + 4;
    if (in.size() - bodyAt < length)
        return HttpParse::Incomplete;
    out.body.assign(in.begin() + static_cast<long>(bodyAt), in.begin() + static_cast<long>(bodyAt + length));
    used = bodyAt + length;
    return HttpParse::Done;
}

std::optional<Bytes> multipartField(const Bytes& body, const std::string& contentType, const std::string& field) {
    size_t b = lower(contentType).find("boundary=");
    if (lower(contentType).rfind("multipart/form-data", 0) != 0 || b == std::string::npos)
        return std::nullopt;
    std::string boundary = contentType.substr(b + 9);
    if (size_t semi = boundary.find(';'); semi != std::string::npos)
        boundary.resize(semi);
    if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"')
        boundary = boundary.substr(1, boundary.size() - 2);
    if (boundary.empty() || boundary.size() > 200)
        return std::nullopt;
    // The body starts with the first delimiter, which names the dialect.
    std::string delimiter;
    for (const std::string& d : {"--" + boundary, boundary})
        if (delimiter.empty() && find(body, d + "\r\n") == 0)
            delimiter = d;
    if (delimiter.empty())
        return std::nullopt;
    // The closing delimiter must end the body (a trailing CR LF allowed): a body cut short or running
    // past it does not match its Content-Length.
    std::string closing = "\r\n" + delimiter + "--";
    size_t close = find(body, closing);
    if (close == std::string::npos)
        return std::nullopt;
    size_t after = close + closing.size();
    if (!(after == body.size() || (after + 2 == body.size() && body[after] == '\r' && body[after + 1] == '\n')))
        return std::nullopt;
    std::string next = "\r\n" + delimiter + "\r\n";
    for (size_t at = delimiter.size() + 2; at <= close;) {
        size_t partEnd = find(body, next, at);
        if (partEnd == std::string::npos || partEnd > close)
            partEnd = close;
        size_t headEnd = find(body, "\r\n\r\n", at);
        if (headEnd == std::string::npos || headEnd > partEnd)
            return std::nullopt;
        std::string head = lower(std::string(body.begin() + static_cast<long>(at), body.begin() + static_cast<long>(headEnd)));
        if (head.find("content-disposition: form-data") != std::string::npos &&
            head.find("name=\"" + lower(field) + "\"") != std::string::npos)
            return Bytes(body.begin() + static_cast<long>(headEnd + 4), body.begin() + static_cast<long>(partEnd));
        at = partEnd + next.size();
    }
    return std::nullopt;
}

HttpAnswer httpAnswer(const HttpRequest& r, const State& st, const std::optional<std::string>& password,
                      const std::string& model, UploadSink accept, void* context) {
    std::string path = r.path.substr(0, r.path.find('?'));
    const NetState& net = st.net;
    auto failure = [](int status, const std::string& text) {
        return HttpAnswer{status, page("Error", "Error: " + text), false};
    };
    if (path == "/" && r.method == "GET") {
        if (st.fault("http-refresh") || net.updatePage == UpdatePage::Refresh)
            return {200, "<HTML><HEAD><META HTTP-EQUIV=\"refresh\" CONTENT=\"1;URL=/\"></HEAD><BODY>Please wait"
                         "</BODY></HTML>"};
        if (st.fault("http-404-start") || net.updatePage == UpdatePage::NotFound)
            return {404, page("404 Not Found", "404 Not Found")};
        if (net.updatePage == UpdatePage::VersionCheck)
            return {200, page(model + " Version Check", "Version Check: firmware update mode")};
        return {200, page(model, model + " print server")};
    }
    struct Route {
        const char* path;
        const char* method;
        const char* field; // none: a page
        const char* kind;
    };
    static constexpr Route routes[] = {
        {"/firmwareupdate/", "GET", nullptr, nullptr},
        {"/dnver.htm", "GET", nullptr, nullptr},
        {"/firmwareupdate/checknew", "POST", "f", "firmware-check"},
        {"/firmwareupdate/writenew", "POST", "f", "firmware"},
        {"/data_check.cgi", "POST", "fname", "firmware-check"},
        {"/update.cgi", "POST", "fname", "firmware"},
        {"/cgi_page_down", "POST", "fname", "web"},
    };
    const Route* route = nullptr;
    for (const auto& x : routes)
        if (path == x.path)
            route = &x;
    if (!route)
        return {404, page("404 Not Found", "404 Not Found")};
    if (r.method != route->method)
        return failure(405, "method not allowed");
    const std::string* auth = r.header("authorization");
    bool authorized = !password || (auth && *auth == "Basic " + base64(":" + *password));
    if (st.fault("http-401") || !authorized)
        return {401, page("401 Unauthorized", "Authorization required"), true};
    if (!route->field)
        return {200, page(model + " Firmware Update", "Firmware Update: version " + model)};
    const std::string* type = r.header("content-type");
    auto part = type ? multipartField(r.body, *type, route->field) : std::nullopt;
    if (!part)
        return failure(400, "no upload in field " + std::string(route->field));
    if (st.fault("http-error-page"))
        return failure(200, "update failed");
    std::string refused = accept(context, route->kind, *part);
    if (!refused.empty())
        return failure(200, "update failed: " + refused);
    return {200, page("Update", std::string(route->kind) + " taken: " + std::to_string(part->size()) + " bytes")};
}

HttpServer::~HttpServer() {
    stop();
}

bool HttpServer::start(int port, int& bound, std::string& error) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        return false;
    }
    bound = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
    return true;
}

void HttpServer::stop() {
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
    for (auto& c : connections_)
        c.thread.join();
    connections_.clear();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void HttpServer::run() {
    while (!stopping_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0)
            continue;
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        if (FirmwareStore* fw = printer_.firmware(); fw && fw->offline()) {
            ::close(c); // restarting: the web side is down
            continue;
        }
        std::erase_if(connections_, [](Connection& k) {
            if (!*k.done)
                return false;
            k.thread.join();
            return true;
        });
        auto done = std::make_shared<std::atomic<bool>>(false);
        connections_.push_back({std::thread([this, c, done] {
                                    serve(c);
                                    ::close(c);
                                    *done = true;
                                }),
                                done});
    }
}

std::string HttpServer::accepted(void* self, const std::string& kind, const Bytes& data) {
    auto* s = static_cast<HttpServer*>(self);
    s->printer_.count("http-upload-" + kind);
    FirmwareStore* fw = s->printer_.firmware();
    if (!fw)
        return {};
    // The check path only reads the block; the write and web paths take it.
    State st = s->printer_.state();
    Verdict v = judgeStream(data, fw->context(st), true);
    bool web = kind == "web";
    if (v.outcome == Verdict::Taken && web != (v.kind == StreamKind::WebBlock)) {
        v.outcome = Verdict::Refused;
        v.reason = web ? "not a web block" : "a web block on the firmware path";
    }
    if (v.outcome != Verdict::Taken) {
        fw->refused("http", v.reason);
        return v.reason;
    }
    if (kind != "firmware-check")
        fw->commit(v, "http", st);
    return {};
}

void HttpServer::serve(int fd) {
    // One request has this long from its first wait to its last byte, however its bytes trickle in.
    constexpr auto kRequestLimit = std::chrono::seconds(30);
    Bytes in;
    uint8_t buf[16384];
    auto requestEnd = std::chrono::steady_clock::now() + kRequestLimit;
    for (;;) {
        HttpRequest r;
        size_t used = 0;
        std::string why;
        HttpParse state = parseHttpRequest(in, bodyLimit_, r, used, why);
        if (state == HttpParse::Incomplete) {
            // Zero padding after a request is not a request.
            if (!in.empty() && std::all_of(in.begin(), in.end(), [](uint8_t b) { return b == 0; }))
                in.clear();
            pollfd p{fd, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                requestEnd - std::chrono::steady_clock::now());
            const int wait = static_cast<int>(std::clamp<long long>(left.count(), 0, 3000));
            if (stopping_ || wait == 0 || ::poll(&p, 1, wait) <= 0) {
                if (!in.empty()) {
                    state = HttpParse::Bad;
                    why = "request cut short";
                } else
                    return;
            } else {
                ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) {
                    if (in.empty())
                        return;
                    state = HttpParse::Bad;
                    why = "request cut short";
                } else {
                    in.insert(in.end(), buf, buf + n);
                    continue;
                }
            }
        }
        std::unique_lock answering(answering_);
        HttpAnswer a;
        bool keep = false;
        if (state == HttpParse::Bad) {
            printer_.refused("http", why);
            a = {400, page("400 Bad Request", "Error: " + why)};
        } else {
            in.erase(in.begin(), in.begin() + static_cast<long>(used));
            State st = printer_.state();
            std::string perr;
            auto password = adminPassword(st.net, perr);
            if (!perr.empty())
                printer_.refused("http", perr);
            for (const char* f : {"http-refresh", "http-401", "http-error-page", "http-404-start"})
                if (st.fault(f))
                    printer_.faultApplied(f);
            a = httpAnswer(r, st, password, printer_.config().model, accepted, this);
            if (view_ && password && r.header("authorization"))
                view_->login("http", a.status != 401);
            if (a.status == 400)
                printer_.refused("http", "upload without its field");
            printer_.count("http-" + r.method + " " + r.path.substr(0, 64) + " " + std::to_string(a.status));
            const std::string* conn = r.header("connection");
            keep = conn && lower(*conn) == "keep-alive";
        }
        static const std::pair<int, const char*> reasons[] = {
            {200, "OK"}, {400, "Bad Request"}, {401, "Unauthorized"}, {404, "Not Found"}, {405, "Method Not Allowed"}};
        const char* reason = "OK";
        for (const auto& x : reasons)
            if (x.first == a.status)
                reason = x.second;
        std::string head = "HTTP/1.1 " + std::to_string(a.status) + " " + reason +
                           "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(a.page.size()) +
                           (a.authenticate ? "\r\nWWW-Authenticate: Basic realm=\"print server\"" : "") +
                           (keep ? "\r\nConnection: Keep-Alive" : "\r\nConnection: close") + "\r\n\r\n";
        std::string all = head + a.page;
        answering.unlock();
        if (::send(fd, all.data(), all.size(), MSG_NOSIGNAL) < 0 || !keep)
            return;
        requestEnd = std::chrono::steady_clock::now() + kRequestLimit;
    }
}

} // namespace sim
