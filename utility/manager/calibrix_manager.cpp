#include "calibrix_manager.h"

#include "setting_packets.h"

#include <vkr/machine.h>

#include <cstdio>
#include <cstring>

namespace calibrixmgr {
namespace {

constexpr uint8_t kStatusQuestion[] = {'s', 't', 0x01, 0x00, 0x01};
constexpr int kReplyRoom = 256;
constexpr int kDirectBufferSize = 1024;
constexpr int kQuickQuestions = 3;
constexpr int kBusyQuestions = 30;
constexpr DWORD kQuestionGapMs = 1000;
constexpr int kStateError = 0;
constexpr int kStateBusy = 3;
constexpr int kStateNotInitialized = 8;

struct ErrorResult {
    int error, result;
};
constexpr ErrorResult kPrinterErrors[] = {
    {0, 0},    {1, -41},  {2, -42},  {5, -43},  {4, -44},  {6, -45},  {65, -46},
    {26, -47}, {23, -48}, {10, -49}, {63, -50}, {34, -51}, {54, -52}, {16, -53},
};

// The second between status questions; the machine's setting "calibrixmgr_question_gap_ms" (1 to
// 1000) shortens it for tests that drive the program itself.
DWORD questionGapMs() { return vkr::machine::millisecondsSetting("calibrixmgr_question_gap_ms", kQuestionGapMs); }

int hexDigit(uint8_t c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::u16string widen(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

const std::string& modelOrDefault(const std::string& model, std::string& keep) {
    keep = model.empty() ? kDefaultModel : model;
    return keep;
}

// The text into a file beside the target, then renamed over it: a failed write keeps the earlier file.
bool replaceFile(const char16_t* path, const std::string& text) {
    const std::u16string temp = std::u16string(path) + u".new";
    HANDLE f = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    DWORD put = 0;
    const BOOL ok = WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &put, nullptr);
    const BOOL closed = CloseHandle(f);
    if (!ok || !closed || put != text.size() || !MoveFileExW(temp.c_str(), path, MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileW(temp.c_str());
        return false;
    }
    return true;
}

} // namespace

int SettingIdToIndex(int settingId) {
    for (const SlotInfo& s : kSlotTable)
        if (s.id == settingId)
            return s.slot;
    return -1;
}

int SettingIndexToId(int index) {
    return index >= 0 && index < kSlotCount ? kSlotTable[index].id : -1;
}

void BuildReadCommand(uint8_t code, uint8_t pc1, uint8_t pc2, uint8_t out[8]) {
    const uint8_t command[8] = {'t', 'p', 0x04, 0x00, 0x01, kTpGuard[0], kTpGuard[1], code};
    std::memcpy(out, command, sizeof command);
    if (pc1 || pc2) {
        out[5] = pc1;
        out[6] = pc2;
    }
}

int ParseSettingReply(const uint8_t* r, int n, uint8_t code, int32_t* value) {
    if (!r || !value || n < 8 || std::memcmp(r, "tp:01", 5) != 0)
        return kMgrNoReply;
    const int hi = hexDigit(r[5]), lo = hexDigit(r[6]);
    if (hi < 0 || lo < 0 || hi * 16 + lo != code || r[7] != ':')
        return kMgrNoReply;
    uint32_t v = 0;
    int at = 8;
    // Eight digits fill the value; a longer number is no reply of a setting.
    for (; at < n && hexDigit(r[at]) >= 0; ++at) {
        if (at - 8 >= 8)
            return kMgrNoReply;
        v = v * 16 + static_cast<uint32_t>(hexDigit(r[at]));
    }
    if (at == 8 || at >= n - 1 || r[at] != ';' || r[at + 1] != 0x0C)
        return kMgrNoReply;
    *value = static_cast<int32_t>(v);
    return kMgrOk;
}

int ParseStatusItems(const uint8_t* r, int n, PrinterState& out) {
    out = {};
    if (!r || n <= 10)
        return kMgrBadValue;
    if (n < 12)
        return kMgrOk;
    const int area = r[10] | (r[11] << 8);
    const int end = std::min(12 + area, n);
    for (int at = 12; at + 2 <= end;) {
        const int type = r[at], length = r[at + 1];
        if (at + 2 + length > end)
            break;
        if (length >= 1 && type == 1) {
            out.state = r[at + 2];
            out.hasState = true;
        } else if (length >= 1 && type == 2) {
            out.error = r[at + 2];
        }
        at += 2 + length;
    }
    return kMgrOk;
}

int PrinterErrorToResult(int error) {
    for (const ErrorResult& e : kPrinterErrors)
        if (e.error == error)
            return e.result;
    return kMgrNoPath;
}

CCalibrixManager::CCalibrixManager(const std::u16string& folder)
    : device_(std::make_unique<ManagerDevice>(&romwriter_, ManagerSettings::Read(folder))) {}

CCalibrixManager::~CCalibrixManager() {
    device_->DropSearchAndTransport();
    if (romwriter_.initialize && romwriter_.terminate && romwriter_.setProgressCallback && romwriter_.firmwareUpdate &&
        romwriter_.queryDevice && romwriter_.attach && romwriter_.detach)
        romwriter_.detach();
    device_->DeleteBdapiLock();
    if (romwriter_.module)
        FreeLibrary(romwriter_.module);
    romwriter_ = {};
    device_.reset();
    updateList_.clear();
}

int CCalibrixManager::ReadSetting(int slot, int32_t* value) {
    const ManagerSettings& s = device_->settings();
    uint8_t command[8];
    BuildReadCommand(kSlotTable[slot].readCode, s.pc1, s.pc2, command);
    uint8_t reply[kReplyRoom];
    int n = sizeof reply;
    if (int r = device_->Exchange(command, sizeof command, reply, &n); r != kMgrOk)
        return r;
    return ParseSettingReply(reply, n, kSlotTable[slot].readCode, value);
}

int CCalibrixManager::LoadSetting() {
    if (!device_->selected())
        return kMgrNoDevice;
    if (int r = device_->OpenDeviceChannel(); r != kMgrOk)
        return r;
    int r = kMgrOk;
    for (int slot = 0; slot < kSlotCount && r == kMgrOk; ++slot) {
        int32_t v = 0;
        if ((r = ReadSetting(slot, &v)) == kMgrOk) {
            slots_[slot] = {1, 0, v};
            backups_[slot].loaded = 1;
            backups_[slot].value = v;
        }
    }
    device_->CloseDeviceChannel();
    return r;
}

int CCalibrixManager::GetSettingValue(int settingId, int* value) {
    const int slot = SettingIdToIndex(settingId);
    if (!value || slot < 0)
        return kMgrBadValue;
    if (!slots_[slot].valid)
        return kMgrNotRead;
    *value = slots_[slot].value;
    return kMgrOk;
}

int CCalibrixManager::UpdateBackupValue(int settingId, int value) {
    const int slot = SettingIdToIndex(settingId);
    if (slot < 0)
        return kMgrBadValue;
    backups_[slot].updated = 1;
    backups_[slot].value = value;
    return kMgrOk;
}

int CCalibrixManager::ClearUpdateList() {
    packageList_.clear();
    directList_.clear();
    updateList_.clear();
    return kMgrOk;
}

int CCalibrixManager::SetUpdateList(int settingId, int value) {
    updateList_.push_back(std::make_unique<UpdateEntry>(UpdateEntry{settingId, value}));
    return kMgrOk;
}

int CCalibrixManager::SplitUpdateList() {
    packageList_.clear();
    directList_.clear();
    int result = kMgrOk;
    bool uninitialized = false;
    for (const auto& e : updateList_) {
        const int id = e->settingId;
        if (id == 512 || id == 529 || id == 530) {
            directList_.push_back(e.get());
        } else if (id == 513) {
            if (!uninitialized) {
                uint8_t initialized = 1;
                result = IsPrinterInitialized(&initialized);
                uninitialized = result == kMgrOk && initialized == 0;
            }
            (uninitialized ? directList_ : packageList_).push_back(e.get());
        } else {
            packageList_.push_back(e.get());
        }
    }
    return result;
}

int CCalibrixManager::UpdateCalibrix() {
    const int split = SplitUpdateList();
    if (packageList_.empty() && directList_.empty())
        return kMgrOk;
    if (split != kMgrOk)
        return split;

    // A value no packet carries is not sent; the others are, and the whole reports it.
    bool refused = false;
    if (!packageList_.empty()) {
        uint8_t initialized = 1;
        if (int r = IsPrinterInitialized(&initialized); r != kMgrOk)
            return r;
        if (!initialized)
            return kMgrNotInitialized;
        std::vector<PackageEntry> list;
        for (const UpdateEntry* e : packageList_)
            list.push_back({e->settingId, e->value});
        std::vector<PackageEntry> left;
        std::string model;
        int sent = SendSettingsPackage(romwriter_, initialized, const_cast<DeviceRecord*>(device_->selected()),
                                       modelOrDefault(device_->settings().applicationModel, model), list, &left);
        // An id the builder has no packet for (524) is left out as well, but silently.
        for (const PackageEntry& e : left)
            refused = refused || BuildSettingPacket(initialized, nullptr, e.value, 0, e.id - kFirstSettingId) != 0;
        // No entry left to send: the refused ones are reported below, ids without a packet not at all.
        if (sent == kMgrBadValue)
            sent = kMgrOk;
        LoadSetting();
        if (sent != kMgrOk)
            return sent;
    }
    if (!directList_.empty()) {
        const int direct = SendDirectCommands();
        if (direct == kMgrBadValue)
            refused = true;
        LoadSetting();
        if (direct != kMgrOk && direct != kMgrBadValue)
            return direct;
    }
    return refused ? kMgrBadValue : kMgrOk;
}

// kMgrBadValue when an entry's value was refused and everything else went through.
int CCalibrixManager::SendDirectCommands() {
    if (!device_->selected())
        return kMgrNoDevice;
    uint8_t initialized = 1;
    if (IsPrinterInitialized(&initialized) != kMgrOk)
        initialized = 1;
    std::vector<uint8_t> buffer(kDirectBufferSize);
    if (int r = device_->OpenDeviceChannel(); r != kMgrOk)
        return r;
    bool refused = false;
    for (const UpdateEntry* e : directList_) {
        if (!e) {
            device_->CloseDeviceChannel();
            return kMgrNoMemory;
        }
        if (e->settingId < kFirstSettingId || e->settingId > kLastSettingId)
            continue;
        const int index = e->settingId - kFirstSettingId;
        if (BuildSettingPacket(initialized, nullptr, e->value, 0, index) == 0)
            continue;
        const int n = BuildSettingPacket(initialized, buffer.data(), e->value, buffer.size(), index);
        if (n == 0) {
            refused = true;
            continue;
        }
        uint8_t reply[kReplyRoom];
        int replyLength = sizeof reply;
        if (int r = device_->Exchange(buffer.data(), n, reply, &replyLength); r != kMgrOk) {
            device_->CloseDeviceChannel();
            return r;
        }
    }
    device_->CloseDeviceChannel();
    const int waited = WaitForPrinter();
    return waited == kMgrOk && refused ? kMgrBadValue : waited;
}

int CCalibrixManager::AskStatus(uint8_t* reply, int* length) {
    *length = kReplyRoom;
    return device_->Exchange(kStatusQuestion, sizeof kStatusQuestion, reply, length);
}

int CCalibrixManager::QueryPrinterState(PrinterState& out) {
    uint8_t reply[kReplyRoom];
    int n = 0;
    if (int r = AskStatus(reply, &n); r != kMgrOk)
        return r;
    return ParseStatusItems(reply, n, out);
}

int CCalibrixManager::WaitForPrinter() {
    if (!device_->selected())
        return kMgrNoDevice;
    if (int r = device_->OpenDeviceChannel(); r != kMgrOk)
        return r;
    auto finish = [this](int result) {
        device_->CloseDeviceChannel();
        return result;
    };
    const DWORD gap = questionGapMs();
    PrinterState s;
    bool busy = false;
    for (int q = 0; q < kQuickQuestions && !busy; ++q) {
        if (int r = QueryPrinterState(s); r != kMgrOk)
            return finish(r);
        if (s.state == kStateError)
            return finish(PrinterErrorToResult(s.error));
        busy = s.state == kStateBusy;
        if (!busy && q + 1 < kQuickQuestions)
            Sleep(gap);
    }
    if (!busy)
        return finish(kMgrOk);
    for (int q = 0; q < kBusyQuestions; ++q) {
        if (q > 0)
            Sleep(gap);
        if (int r = QueryPrinterState(s); r != kMgrOk)
            return finish(r);
        if (s.state != kStateBusy)
            break;
    }
    if (s.state == kStateBusy)
        return finish(kMgrStillBusy);
    return finish(s.state == kStateError ? PrinterErrorToResult(s.error) : kMgrOk);
}

int CCalibrixManager::IsPrinterInitialized(uint8_t* initialized) {
    if (!initialized)
        return kMgrBadValue;
    *initialized = 1;
    if (!device_->selected())
        return kMgrNoDevice;
    if (int r = device_->OpenDeviceChannel(); r != kMgrOk)
        return r;
    uint8_t reply[kReplyRoom];
    int n = 0;
    int r = AskStatus(reply, &n);
    PrinterState s;
    if (r == kMgrOk && (r = ParseStatusItems(reply, n, s)) == kMgrOk) {
        if (s.hasState)
            *initialized = s.state == kStateNotInitialized ? 0 : 1;
        else
            r = kMgrNoItem;
    }
    device_->CloseDeviceChannel();
    return r;
}

int CCalibrixManager::SearchPort(const char16_t* target, const char16_t* devicePath, int kind) {
    return device_->SearchPort(target, devicePath, kind);
}

int CCalibrixManager::CheckPort(int kind) {
    return device_->CheckPort(kind);
}

int CCalibrixManager::SetCallbackWnd(HWND window) {
    callbackWnd_ = window;
    return kMgrOk;
}

int CCalibrixManager::SendPrnFile(const char16_t* path) {
    return device_->SendPrnFile(path);
}

int CCalibrixManager::GetDeviceInfo(char16_t* versionText, char16_t* serialText, int versionChars, int serialChars) {
    return device_->GetDeviceInfo(versionText, serialText, versionChars, serialChars);
}

std::string CCalibrixManager::BackupText(bool& lineMissing) const {
    struct DefaultEntry {
        int slot;
        int32_t value;
    };
    std::vector<DefaultEntry> defaults;
    for (const SlotInfo& s : kSlotTable)
        defaults.push_back({s.slot, s.factoryDefault});

    SYSTEMTIME now = {};
    GetLocalTime(&now);
    std::string model;
    char line[160];
    std::string text;
    auto add = [&](int n) {
        if (n > 0)
            text.append(line, static_cast<size_t>(std::min<int>(n, sizeof line - 1)));
        text += "\r\n";
    };
    add(std::snprintf(line, sizeof line, "[%s]", "Printer"));
    add(std::snprintf(line, sizeof line, "%s=%s", "Printer",
                      modelOrDefault(device_->settings().applicationModel, model).c_str()));
    add(std::snprintf(line, sizeof line, "%s=%02d%02d%04d", "Date", now.wMonth, now.wDay, now.wYear));
    add(std::snprintf(line, sizeof line, "%s=%04d", "Version", kBackupVersion));
    add(std::snprintf(line, sizeof line, "[%s]", "Setting"));
    lineMissing = false;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        int32_t value = 0;
        if (backups_[slot].loaded || backups_[slot].updated) {
            value = backups_[slot].value;
        } else {
            const DefaultEntry* d = nullptr;
            for (const DefaultEntry& e : defaults)
                if (e.slot == slot)
                    d = &e;
            if (!d) {
                lineMissing = true;
                continue;
            }
            value = d->value;
        }
        add(std::snprintf(line, sizeof line, "Setting%08x=%d", static_cast<unsigned>(SettingIndexToId(slot)), value));
    }
    return text;
}

int CCalibrixManager::Backup(const char16_t* path, uint8_t reloadFirst) {
    if (!path)
        return kMgrBadValue;
    if (reloadFirst == 1)
        if (int r = LoadSetting(); r != kMgrOk)
            return r;
    bool missing = false;
    const std::string text = BackupText(missing);
    if (!replaceFile(path, text))
        return kMgrBackupFile;
    return missing ? kMgrSlotMissing : kMgrOk;
}

int CCalibrixManager::Restore(const char16_t* path) {
    if (!path)
        return kMgrBadValue;
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return kMgrBackupFile;
    HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return kMgrBackupFile;
    CloseHandle(f);

    WCHAR printer[128] = {};
    GetPrivateProfileStringW(u"Printer", u"Printer", u"", printer, 128, path);
    std::string model;
    if (!printer[0] || widen(modelOrDefault(device_->settings().applicationModel, model)) != printer)
        return kMgrOtherBackup;
    if (static_cast<int>(GetPrivateProfileIntW(u"Printer", u"Version", kBackupVersion, path)) != kBackupVersion)
        return kMgrOtherBackup;

    ClearUpdateList();
    for (int slot = 0; slot < kSlotCount; ++slot) {
        char key[32];
        std::snprintf(key, sizeof key, "Setting%08x", static_cast<unsigned>(SettingIndexToId(slot)));
        const int value = static_cast<int>(GetPrivateProfileIntW(u"Setting", widen(key).c_str(), -1, path));
        if (value == -1)
            continue;
        if (int r = SetUpdateList(SettingIndexToId(slot), value); r != kMgrOk)
            return r;
    }
    return UpdateCalibrix();
}

} // namespace calibrixmgr
