#include "replies.h"
#include "serial_item.h"

#include "maintenance.h"
#include "rcc_dialogue.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>

namespace fs = std::filesystem;

namespace sim {

namespace {

void append(Bytes& b, const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
}

std::string pair(int v) {
    char t[8];
    std::snprintf(t, sizeof t, "%02X", v & 0xFF);
    return t;
}

void item(Bytes& b, uint8_t type, const Bytes& data) {
    b.push_back(type);
    b.push_back(static_cast<uint8_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
}

// The ASCII form's ink quantity: the raw remain bytes that the binary form's decoder maps to special
// states have their own tokens.
std::string quantity(int remain) {
    switch (remain) {
    case 0x6E:
        return "NA";
    case 0x72:
        return "RE";
    case 0x77:
        return "WE";
    case 0x69:
        return "CI";
    default:
        return pair(remain);
    }
}

} // namespace

std::string hex(const uint8_t* p, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += (i ? " " : "") + pair(p[i]);
    return s;
}

Bytes statusReply(const State& st, ReplyForm form) {
    Bytes b;
    if (form == ReplyForm::Hbm) {
        append(b, "hbm");
        b.insert(b.end(), {0xFE, 0x01, static_cast<uint8_t>(st.shortStatus >= 0 ? st.shortStatus : st.status)});
        return b;
    }
    if (form == ReplyForm::Ascii) {
        std::string s = "@BDC ST\r\nST:" + pair(st.status) + ";";
        if (st.error >= 0)
            s += "ER:" + pair(st.error) + ";";
        if (!st.inks.empty()) {
            s += "IQ:";
            for (const auto& i : st.inks)
                s += quantity(i.remain);
            s += ";";
        }
        if (!st.warnings.empty()) {
            s += "WR:";
            for (size_t i = 0; i < st.warnings.size(); ++i)
                s += (i ? "," : "") + pair(st.warnings[i]);
            s += ";";
        }
        if (st.rc >= 0)
            s += "RC:" + pair(st.rc) + ";";
        if (st.item3 >= 0)
            s += "TP:" + pair(st.item3) + ";";
        if (st.tc >= 0)
            s += "TC:" + pair(st.tc >> 8) + pair(st.tc) + ";";
        if (st.device.version)
            s += "RV:" + *st.device.version + ";";
        if (!st.inks.empty()) {
            s += "INK:";
            for (size_t i = 0; i < st.inks.size(); ++i)
                s += (i ? "," : "") + pair(st.inks[i].code >> 8) + pair(st.inks[i].code);
            s += ";";
        }
        append(b, s);
        b.push_back(st.asciiEnd);
        return b;
    }
    Bytes items;
    auto one = [&](uint8_t type, int v) {
        if (v >= 0)
            item(items, type, {static_cast<uint8_t>(v)});
    };
    one(1, st.status);
    one(2, st.error);
    one(3, st.item3);
    if (!st.warnings.empty())
        item(items, 4, st.warnings);
    if (st.hasItem6)
        item(items, 6, st.item6);
    if (!st.tanks.empty())
        item(items, 13, st.tanks);
    if (st.hasCartridgeFlags)
        item(items, 14, st.cartridgeFlags);
    if (!st.inks.empty()) {
        Bytes d{static_cast<uint8_t>(st.inkEntrySize)};
        for (const auto& i : st.inks) {
            d.insert(d.end(), {static_cast<uint8_t>(i.code), static_cast<uint8_t>(i.colour),
                               static_cast<uint8_t>(i.remain)});
            if (st.inkEntrySize == 4)
                d.push_back(static_cast<uint8_t>(i.extra < 0 ? 0 : i.extra));
        }
        item(items, 15, d);
    }
    if (st.item25) {
        Bytes d{static_cast<uint8_t>(st.item25->sub)};
        for (int k = 0; k < 4; ++k)
            d.push_back(static_cast<uint8_t>(st.item25->value >> (8 * k)));
        d.insert(d.end(), st.item25->text.begin(), st.item25->text.end());
        item(items, 25, d);
    }
    bool stateHas31 = st.hasItem31 || st.noItem31;
    for (const auto& e : st.extras)
        stateHas31 = stateHas31 || e.type == 0x1F;
    if (st.hasItem31)
        item(items, 31, st.item31);
    else if (const std::string serial = serialItemText(); !stateHas31 && !serial.empty())
        item(items, 31, Bytes(serial.begin(), serial.end()));
    if (st.hasLogoCheck)
        item(items, 36, st.logoCheck);
    one(37, st.item37);
    if (st.device.version)
        item(items, 8, Bytes(st.device.version->begin(), st.device.version->end()));
    for (const auto& x : st.extras)
        item(items, x.type, x.data);
    append(b, "@BDC ST2\r\n");
    b.push_back(static_cast<uint8_t>(items.size()));
    b.push_back(static_cast<uint8_t>(items.size() >> 8));
    b.insert(b.end(), items.begin(), items.end());
    return b;
}

Bytes cartridgeReply(const Slot& slot) {
    if (slot.raw)
        return *slot.raw;
    std::string s = "@BDC PS\r\nII:" + pair(slot.version.value_or(1)) + ";";
    auto field = [&](const char* key, const std::optional<int>& v, bool wide) {
        if (v)
            s += std::string(key) + ":" + (wide ? pair(*v >> 8) : "") + pair(*v) + ";";
    };
    field("PDY", slot.pdy, false);
    field("PDM", slot.pdm, false);
    field("IC1", slot.ic1, true);
    field("IC2", slot.ic2, true);
    field("IK1", slot.ik1, false);
    field("IK2", slot.ik2, false);
    if (slot.log)
        s += "LOG:" + *slot.log + ";";
    Bytes b(s.begin(), s.end());
    b.push_back(slot.end);
    return b;
}

std::vector<ChannelEntry> channelList(const State& st, Connection c) {
    if (st.channels)
        return *st.channels;
    switch (c) {
    case Connection::Network:
        return {{0x00000004, 0x8007}};
    case Connection::Legacy:
        return {{0x02000001, 0x0004}};
    case Connection::Usb:
        break;
    }
    return {{0x10000005, 0x0007}, {0x10010003, 0x0004}};
}

Bytes channelEntries(const std::vector<ChannelEntry>& list) {
    Bytes b;
    for (const auto& e : list) {
        for (int k = 0; k < 4; ++k)
            b.push_back(static_cast<uint8_t>(e.channel >> (8 * k)));
        b.insert(b.end(), {static_cast<uint8_t>(e.mode), static_cast<uint8_t>(e.mode >> 8), 0, 0});
    }
    return b;
}

std::string channelsText(const std::vector<ChannelEntry>& list) {
    std::string s;
    for (const auto& e : list) {
        char t[32];
        std::snprintf(t, sizeof t, "%s0x%08X:0x%04X", s.empty() ? "" : ",", e.channel, e.mode);
        s += t;
    }
    return s;
}

std::string deviceId(const State& st, const std::string& model, Connection c) {
    if (st.deviceId)
        return *st.deviceId;
    std::string mdl = model;
    if (st.fault("wrong-model"))
        mdl = model == "VK-R2200" ? "VK-R2210" : "VK-R2200";
    std::string cmd = "BDC,ESCPR";
    if (c == Connection::Network && st.d4)
        cmd += ",D4";
    return "MFG:Orvex;MDL:" + mdl + ";CMD:" + cmd + ";CLS:PRINTER;";
}

std::string usbDeviceId(const State& st, const std::string& model, const DeviceModel& device) {
    if (st.deviceId)
        return *st.deviceId;
    std::string id = deviceId(st, model, Connection::Usb);
    size_t cls = id.find(";CLS:");
    if (st.device.packetMode && cls != std::string::npos && id.find(",D4") == std::string::npos)
        id.insert(cls, ",D4");
    return id + firmwareId(device, st);
}

std::optional<std::vector<uint8_t>> brsReply(const std::vector<uint8_t>& c, const State& st,
                                             const std::vector<uint8_t>& file, bool ownPacket, std::string& note) {
    const int version = st.brs.version;
    if (c.size() < 2 || c[0] != 'b' || c[1] != 'z')
        return std::nullopt;
    if (c.size() != (version == 2 ? 8u : 6u) || c[2] != (version == 2 ? 4 : 2) || c[3] != 0)
        return std::vector<uint8_t>{'b', 'z', ':', 'N', 'A', ';', 0x0C};
    auto fault = [&](const char* name) { return st.fault(name) && st.fault(name)->value; };
    auto u16 = [](std::vector<uint8_t>& b, size_t v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    };
    const size_t block = c[4] | c[5] << 8;
    const size_t asked = version == 2 ? static_cast<size_t>(c[6] | c[7] << 8) : 0;
    size_t max = static_cast<size_t>(st.brs.maxData);
    if (version == 1 && ownPacket && max > 254)
        max = 254;
    if (version == 2 && asked && max > asked)
        max = asked;
    const size_t count = (file.size() + max - 1) / max;
    const bool last = block == count;
    note = "block " + std::to_string(block);
    std::vector<uint8_t> r{'b', 'z', ':'};
    u16(r, last && fault("brs-wrong-block") ? block + 1 : block);
    if (version == 2)
        u16(r, block == 0 && fault("brs-echo") ? asked + 1 : asked);
    r.push_back(':');
    if (block > count || (last && fault("brs-na"))) {
        r.insert(r.end(), {'N', 'A', ';', 0x0C});
        return r;
    }
    u16(r, last && block > 0 && fault("brs-count-change") ? count + 1 : count);
    if (version == 2)
        u16(r, max);
    r.push_back(';');
    if (block == 0) {
        r.push_back(0x0C);
        return r;
    }
    const size_t from = (block - 1) * max, n = std::min(max, file.size() - from);
    r.insert(r.end(), {'s', 'z', ':'});
    u16(r, last && fault("brs-oversize") ? max + 1 : n);
    r.insert(r.end(), {';', 'd', 't', ':'});
    const size_t keep = last && fault("brs-cut") ? n / 2 : n;
    r.insert(r.end(), file.begin() + static_cast<long>(from), file.begin() + static_cast<long>(from + keep));
    if (keep < n)
        return r;
    r.push_back(';');
    if (!(last && fault("brs-no-ff")))
        r.push_back(0x0C);
    return r;
}

Bytes commandReply(const Bytes& c, const State& st, RjForm form, std::string& note) {
    std::string name = c.size() >= 2 ? std::string(c.begin(), c.begin() + 2) : std::string(c.begin(), c.end());
    auto reply = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    if (name == "st" && c.size() >= 5)
        return statusReply(st, st.reply);
    if (auto m = maintenanceReply(c, st, note))
        return *m;
    if (name == "ii" && c.size() >= 6 && c[2] == 2 && c[5] >= 1 && c[5] <= 4) {
        note = "slot " + std::to_string(c[5]);
        return cartridgeReply(st.slots[c[5] - 1u]);
    }
    if (name == "ex" && c.size() >= 10) {
        note = "replacement";
        return reply("ex:OK;");
    }
    if (name == "tp" && c.size() >= 9) {
        note = c[8] ? "tp on" : "tp off";
        return reply("tp:0007:" + st.tpReply + ";");
    }
    if ((name == "pj" || name == "pe" || name == "pr") && c.size() >= 5)
        return reply(name + ":01:");
    if (name == "rj" && c.size() >= 10) {
        uint32_t job = c[6] | c[7] << 8 | c[8] << 16 | static_cast<uint32_t>(c[9]) << 24;
        const char* forms[] = {"local", "d4", "network"};
        note = std::string("rj form=") + forms[static_cast<int>(form)] + " job=" + std::to_string(job) +
               " type=" + std::to_string(c[5]) + " table=" + hex(c.data() + 10, c.size() - 10);
        return reply("rj:" + st.rjReply + ";");
    }
    return reply(name + ":NA;");
}

Printer::Printer(PrinterConfig config, StateSource source) : config_(std::move(config)), source_(std::move(source)) {
    if (config_.device) {
        firmware_ = std::make_unique<FirmwareStore>(*config_.device, config_.out);
        std::string error;
        source_.refresh(error);
        firmware_->start(source_.state());
        firmware_->onSettings([this](const Bytes& block) { takeWrite(remoteBlockWrites(block)); });
    }
}

void Printer::takeWrite(const SettingWrite& w) {
    if (w.refused)
        return;
    {
        std::lock_guard lock(writesMutex_);
        for (const auto& [item, value] : w.items)
            pendingWrites_[item] = value;
        // The automatic adjustments (gap 03, mark 04) keep the printer busy for a number of questions.
        if (w.sensor == 3 || w.sensor == 4)
            sensorBusyLeft_ = sensorBusy_;
    }
    if (writeListener_)
        writeListener_(w);
}

State Printer::state() {
    std::lock_guard lock(mutex_);
    std::string error;
    if (!source_.refresh(error))
        std::fprintf(stderr, "printer-sim: %s\n", error.c_str());
    State st = source_.state();
    // The running firmware's version is the flash's unless the state names one.
    if (firmware_) {
        if (!st.device.version)
            st.device.version = firmware_->version();
        st.device.voidImage = firmware_->voidImageVersion();
        // After a cut power the printer runs its loader until a whole update came.
        if (firmware_->loader() && st.device.modeDigit < 0)
            st.device.modeDigit = 0;
        // The component table names what was taken last.
        std::string flash = firmware_->takenVersion(), web = firmware_->webVersion();
        for (auto& [name, version] : st.net.components) {
            std::string n;
            for (char c : name)
                n += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (!flash.empty() && (n == "firmware" || n == "image" || n == "main"))
                version = flash;
            else if (!web.empty() && n == "web")
                version = web;
        }
        // A print server's firmware version ("HH.LL") is what its status block and ping then report.
        if (flash.size() == 5 && flash[2] == '.' && std::isxdigit(static_cast<unsigned char>(flash[0])) &&
            std::isxdigit(static_cast<unsigned char>(flash[1])) && std::isxdigit(static_cast<unsigned char>(flash[3])) &&
            std::isxdigit(static_cast<unsigned char>(flash[4])))
            st.net.firmwareVersion = static_cast<uint16_t>(std::stoul(flash.substr(0, 2) + flash.substr(3), nullptr, 16));
        if (st.device.busyForMs > 0 && firmware_->upFor() < st.device.busyForMs)
            st.status = st.device.busyStatus;
        else if (st.device.loaderStatus >= 0 && loaderBusySince_ &&
                 std::chrono::steady_clock::now() - *loaderBusySince_ < std::chrono::milliseconds(st.device.loaderPrepareMs))
            st.status = st.device.loaderStatus; // what the printer says while its loader prepares
    } else if (config_.device && !st.device.version) {
        st.device.version = config_.device->version;
    }
    if (cleaningReads_ > 0)
        st.status = 7;
    if (cleaningReads_ > 0 && aidSeconds_ > 0) {
        st.tc = aidSeconds_;
        st.extras.push_back({0x0C, {static_cast<uint8_t>(aidSeconds_), static_cast<uint8_t>(aidSeconds_ >> 8)}});
    }
    if (settings_.empty())
        settings_ = config_.settings;
    if (st.settings != fileSettings_) {
        for (const auto& [item, value] : st.settings)
            settings_[item] = value;
        fileSettings_ = st.settings;
    }
    {
        std::lock_guard writes(writesMutex_);
        for (const auto& [item, value] : pendingWrites_)
            settings_[item] = value;
        pendingWrites_.clear();
        sensorBusy_ = st.sensorBusy;
        if (sensorBusyLeft_ > 0)
            st.tpReply = "BUSY";
    }
    st.settings = settings_;
    if (rsCleared_ && st.rsClears >= 0)
        st.status = 4, st.error = -1;
    autoRuns_.decorate(st);
    return st;
}

std::string Printer::deviceId(const State& st) const {
    return config_.onUsb && config_.device ? usbDeviceId(st, config_.model, *config_.device)
                                           : sim::deviceId(st, config_.model, config_.connection);
}

void Printer::keepSettings(const std::map<int, int>& settings) {
    std::lock_guard lock(mutex_);
    for (const auto& [item, value] : settings)
        settings_[item] = value;
}

Bytes Printer::command(const Bytes& bytes, const std::string& where, const State& st, RjForm form) {
    std::string note;
    std::unique_lock lock(mutex_);
    std::optional<Bytes> dialogue;
    if (config_.device) {
        DeviceFacts facts{&*config_.device, config_.model, {}, nullptr, {}, false};
        dialogue = dialogueReply(bytes, st, facts, where.rfind("snmp", 0) != 0, loaderBusySince_);
    }
    lock.unlock();
    std::optional<Bytes> brs;
    if (!dialogue && bytes.size() >= 2 && bytes[0] == 'b' && bytes[1] == 'z') {
        const fs::path file = st.brs.file.empty() ? config_.brsFile : fs::path(st.brs.file);
        std::ifstream in(file, std::ios::binary);
        const Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const bool ownPacket = where.size() >= 5 && where.compare(where.size() - 5, 5, "/snmp") == 0;
        brs = brsReply(bytes, st, data, ownPacket, note);
    }
    std::optional<SettingWrite> write;
    if (!dialogue && !brs)
        write = settingWrite(bytes.data(), bytes.size());
    Bytes reply;
    if (write) {
        const std::string head(bytes.begin(), bytes.begin() + 2);
        std::string text = head + (write->refused ? ":NA;" : ":OK;");
        // The sensor adjustment's start answers for item 80, and starts only on a printer that can.
        if (write->sensor >= 0 && !write->refused) {
            text = head + ":0050:" + st.tpReply + ";";
            if (st.tpReply == "OK")
                autoRuns_.startSensor(st.autoRuns);
        }
        reply.assign(text.begin(), text.end());
        reply.push_back(0x0C);
        note = write->refused ? "guard refused" : "setting write";
        takeWrite(*write);
    } else if (dialogue || brs) {
        reply = dialogue ? *dialogue : *brs;
    } else {
        // The questions after an automatic sensor adjustment answer busy until it is done.
        State here = st;
        if (bytes.size() >= 2 && bytes[0] == 's' && bytes[1] == 't') {
            std::lock_guard writes(writesMutex_);
            if (sensorBusyLeft_ > 0) {
                here.status = 3;
                --sensorBusyLeft_;
            }
        }
        reply = commandReply(bytes, here, form, note);
    }
    lock.lock();
    std::string name = bytes.size() >= 2 ? std::string(bytes.begin(), bytes.begin() + 2) : "?";
    for (char& ch : name)
        if (ch < 0x21 || ch > 0x7E)
            ch = '?';
    ++commands_[name];
    if (note == "replacement")
        ++replacements_;
    if (note == "read 80")
        autoRuns_.sensorRead();
    if (note == "rs")
        autoRuns_.clearError();
    if (note == "rs" && st.rsClears >= 0 && !rsCleared_ && rsReads_ < 0)
        rsReads_ = st.rsClears;
    log(where, bytes, reply, note);
    return reply;
}

void Printer::record(const std::string& where, const Bytes& bytes, const Bytes& reply, const std::string& note) {
    std::lock_guard lock(mutex_);
    log(where, bytes, reply, note);
}

void Printer::log(const std::string& where, const Bytes& bytes, const Bytes& reply, const std::string& note) {
    if (config_.out.empty())
        return;
    std::error_code ec;
    fs::create_directories(config_.out, ec);
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    std::ofstream f(config_.out / "commands.log", std::ios::app);
    f << stamp << '\t' << where << '\t' << hex(bytes) << '\t' << hex(reply);
    if (!note.empty())
        f << '\t' << note;
    f << '\n';
}

void Printer::count(const std::string& request) {
    std::lock_guard lock(mutex_);
    ++requests_[request];
    // Each status read of a running cleaning uses one of the reads it lasts.
    if (request == "status")
        autoRuns_.statusRead(cleaningReads_ > 0);
    if (request == "status" && cleaningReads_ > 0)
        --cleaningReads_;
    if (request == "status" && rsReads_ > 0 && --rsReads_ == 0)
        rsCleared_ = true;
}

void Printer::startCleaning(long reads, int seconds) {
    std::lock_guard lock(mutex_);
    cleaningReads_ = reads;
    aidSeconds_ = seconds;
}

void Printer::startAidCheck(long reads, int seconds) {
    std::lock_guard lock(mutex_);
    cleaningReads_ = reads;
    aidSeconds_ = seconds;
}

void Printer::faultApplied(const std::string& fault) {
    std::lock_guard lock(mutex_);
    ++faults_[fault];
}

void Printer::refused(const std::string& kind, const std::string& why) {
    std::lock_guard lock(mutex_);
    ++refused_[kind];
    if (!config_.quiet)
        std::fprintf(stderr, "printer-sim: refused %s: %s\n", kind.c_str(), why.c_str());
}

std::string Printer::summaryJson() {
    std::lock_guard lock(mutex_);
    auto block = [](const std::map<std::string, long>& m) {
        std::string s = "{";
        for (const auto& [k, v] : m)
            s += (s.size() > 1 ? ", \"" : "\"") + k + "\": " + std::to_string(v);
        return s + "}";
    };
    std::string s = "{\n  \"status\": {\n";
    s += "    \"requests\": " + block(requests_) + ",\n";
    s += "    \"commands\": " + block(commands_) + ",\n";
    s += "    \"faults\": " + block(faults_) + ",\n";
    s += "    \"replacements\": " + std::to_string(replacements_) + ",\n";
    s += "    \"refused\": " + block(refused_) + ",\n";
    s += "    \"snmp_refused\": " + std::to_string(refused_.count("snmp") ? refused_.at("snmp") : 0) + "\n  }\n}\n";
    return s;
}

bool Printer::writeSummary(std::string& error) {
    if (config_.out.empty())
        return true;
    std::string json = summaryJson();
    std::error_code ec;
    fs::create_directories(config_.out, ec);
    fs::path tmp = config_.out / ".summary.json.tmp", final = config_.out / "summary.json";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << json;
        if (!f.flush()) {
            error = "cannot write " + tmp.string();
            return false;
        }
    }
    fs::rename(tmp, final, ec);
    if (ec) {
        error = "cannot write " + final.string() + ": " + ec.message();
        return false;
    }
    return true;
}

} // namespace sim
