#include "net_view.h"
#include "firmware.h"

#include <fstream>

namespace sim {

void NetView::set(const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex_);
    values_[key] = value;
    write();
}

void NetView::login(const std::string& how, bool matched) {
    std::lock_guard lock(mutex_);
    ++logins_[how + (matched ? "-matched" : "-refused")];
    values_["last-login-" + how] = matched ? "matched" : "refused";
    write();
}

void NetView::setExtra(std::function<std::string()> extra) {
    std::lock_guard lock(mutex_);
    extra_ = std::move(extra);
}

void NetView::refresh() {
    std::lock_guard lock(mutex_);
    write();
}

std::string NetView::json() {
    std::lock_guard lock(mutex_);
    return text();
}

std::string NetView::text() const {
    std::string s = "{\n  \"network\": {";
    bool first = true;
    auto add = [&](const std::string& k, const std::string& v) {
        s += (first ? "\n    " : ",\n    ") + jsonQuoted(k) + ": " + v;
        first = false;
    };
    for (const auto& [k, v] : values_)
        add(k, jsonQuoted(v));
    for (const auto& [k, v] : logins_)
        add(k, std::to_string(v));
    s += "\n  }";
    if (extra_)
        s += ",\n  " + extra_();
    return s + "\n}\n";
}

void NetView::write() {
    if (out_.empty())
        return;
    std::string s = text();
    std::error_code ec;
    std::filesystem::create_directories(out_, ec);
    std::filesystem::path tmp = out_ / ".device.json.tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << s;
        if (!f.flush())
            return;
    }
    std::filesystem::rename(tmp, out_ / "device.json", ec);
}

} // namespace sim
