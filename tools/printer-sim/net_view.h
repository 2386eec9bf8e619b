// The network view of <out>/device.json: addresses, services and what the host learned, rewritten by
// rename whenever it changes. The administrator password itself never appears, only whether one is set
// and how the last login went.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace sim {

class NetView {
public:
    explicit NetView(std::filesystem::path out) : out_(std::move(out)) {}
    void set(const std::string& key, const std::string& value); // written as a JSON string
    // A login by the device protocol ("udp") or the web side ("http"): matched or not.
    void login(const std::string& how, bool matched);
    std::string json();
    // Members of device.json that another part owns (JSON text without braces), and a rewrite when
    // they changed.
    void setExtra(std::function<std::string()> extra);
    void refresh();

private:
    void write();
    std::string text() const;

    std::filesystem::path out_;
    std::mutex mutex_;
    std::map<std::string, std::string> values_;
    std::map<std::string, long> logins_;
    std::function<std::string()> extra_;
};

} // namespace sim
