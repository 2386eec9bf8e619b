// The print server's web side: start page, the firmware update pages behind Basic authorization and
// the multipart uploads of firmware and web content.
#pragma once

#include "net_view.h"
#include "replies.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>
#include <thread>

namespace sim {

inline constexpr size_t kHttpHeaderLimit = 8192;

struct HttpRequest {
    std::string method, path;
    std::vector<std::pair<std::string, std::string>> headers; // names lower-cased
    Bytes body;
    const std::string* header(const std::string& lowerName) const;
};

enum class HttpParse { Incomplete, Done, Bad };

// Reads one request from the front of `in`: zero bytes before it are skipped, the header is bounded by
// kHttpHeaderLimit and the body by `bodyLimit`. On Done `used` is how many bytes it took.
HttpParse parseHttpRequest(const Bytes& in, size_t bodyLimit, HttpRequest& out, size_t& used, std::string& why);

// The part named `field` of a multipart/form-data body, read with RFC 2046 delimiters ("--" + boundary)
// or with delimiter lines that are the boundary itself (closing line boundary + "--").
std::optional<Bytes> multipartField(const Bytes& body, const std::string& contentType, const std::string& field);

struct HttpAnswer {
    int status = 200;
    std::string page;
    bool authenticate = false;
};

// What the print server answers; an upload is handed to `accept` (kind, bytes), which gives the reason
// the printer refuses it, or an empty text when it takes it.
using UploadSink = std::string (*)(void* context, const std::string& kind, const Bytes& data);
HttpAnswer httpAnswer(const HttpRequest& r, const State& st, const std::optional<std::string>& password,
                      const std::string& model, UploadSink accept, void* context);

class HttpServer {
public:
    HttpServer(Printer& printer, size_t bodyLimit) : printer_(printer), bodyLimit_(bodyLimit) {}
    ~HttpServer();
    bool start(int port, int& bound, std::string& error);
    void stop();
    void setView(NetView* view) { view_ = view; }

private:
    void run();
    void serve(int fd);
    NetView* view_ = nullptr;
    static std::string accepted(void* self, const std::string& kind, const Bytes& data);

    Printer& printer_;
    size_t bodyLimit_;
    int fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    // Each connection is served on its own thread, so that a slow client delays no other; the
    // answers, which change the printer, are given one at a time.
    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Connection> connections_;
    std::mutex answering_;
};

} // namespace sim
