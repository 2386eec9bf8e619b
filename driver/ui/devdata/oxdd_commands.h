// The command classes of the device-data interface and the table that names them.
#pragma once

#include "devdata/dev_command.h"
#include "devdata/oxdd_records.h"

#include <cstdint>
#include <string>

struct OxddCommandRow {
    int32_t id;
    int32_t level;
};

inline constexpr OxddCommandRow kOxddCommands[] = {
    {60, 2},  {61, 3},  {213, 2}, {351, 1}, {500, 3}, {501, 3}, {502, 3}, {503, 3}, {504, 3},
    {505, 3}, {506, 3}, {507, 3}, {508, 3}, {600, 3}, {601, 3}, {602, 3}, {603, 3}, {1024, 2},
};

// The command object of `id` over `record`, or null for an id without class or without memory.
CCommand* CreateOxddCommand(uint8_t* record, int32_t id);

// 351: the measurement unit of the settings.
class CCmUIUnit : public CDevCommand {
public:
    using CDevCommand::CDevCommand;

protected:
    int32_t DoSetData(void* data) override;
    int32_t DoGetData(void* data) override;
};

// 504-507: every operation is refused.
class CCmNoOperation : public CDevCommand {
public:
    using CDevCommand::CDevCommand;
};
using CCmQuality = CCmNoOperation;
using CCmAutoCut = CCmNoOperation;
using CCmAutoCutNum = CCmNoOperation;
using CCmMediaPosition = CCmNoOperation;

// 508: the printer's head cleaning state through the maintenance module.
class CCmHeadCleaning : public CDevCommand {
public:
    using CDevCommand::CDevCommand;

protected:
    int32_t DoSetData(void* data) override;
    int32_t DoGetData(void* data) override;
    int32_t DoGetRange(void* data) override;
};

// 60: the DEVMODE's media type and the media types the settings allow.
class CCmMedia : public CDevCommand {
public:
    using CDevCommand::CDevCommand;

protected:
    int32_t DoGetData(void* data) override;
    int32_t DoGetRange(void* data) override;
};

// 61: the model's media forms with the size limits of each.
class CCmMediaType : public CDevCommand {
public:
    using CDevCommand::CDevCommand;

protected:
    int32_t DoGetRange(void* data) override;
};

// 213 and 1024: texts of the settings in single-byte or wide characters.
class CCmStrng : public CDevCommand {
public:
    using CDevCommand::CDevCommand;

protected:
    int32_t DoGetData(void* data) override;
    // The text's number and its length in bytes for one request; 0 or the request's failure.
    // A saved setting's or user media's name comes back in `direct` instead of a number.
    virtual int32_t ResolveText(int32_t kind, int32_t value, UINT* id, int32_t* chars,
                                std::u16string* direct);
    virtual bool Wide() const { return false; }
};

class CCmStrgW : public CCmStrng {
public:
    using CCmStrng::CCmStrng;

protected:
    bool Wide() const override { return true; }
};

// 500 and 501: the current saved setting and the list of saved settings.
class CCmFavorite : public CDevCommand {
public:
    using CDevCommand::CDevCommand;

protected:
    int32_t DoGetData(void* data) override;
    int32_t DoGetRange(void* data) override;
    virtual bool Wide() const { return false; }
};

class CCmFavoriteW : public CCmFavorite {
public:
    using CCmFavorite::CCmFavorite;

protected:
    int32_t DoGetRange(void* data) override { return CDevCommand::DoGetRange(data); }
    bool Wide() const override { return true; }
};

// 600 and 601: the settings transfer file written to and read from a path.
class CCmDriverSettings : public CDevCommand {
public:
    using CDevCommand::CDevCommand;
    int32_t ImportData(void* data) override;
    int32_t ExportData(void* data) override;

protected:
    int32_t DoImportData(void* data) override;
    int32_t DoExportData(void* data) override;
    virtual bool Wide() const { return false; }

private:
    int32_t Run(const std::u16string& path, bool exporting);
};

class CCmDriverSettingsW : public CCmDriverSettings {
public:
    using CCmDriverSettings::CCmDriverSettings;

protected:
    bool Wide() const override { return true; }
};

// 502: the user media layouts: select, describe, list, add and delete.
class CCmMediaLayout : public CDevCommand {
public:
    using CDevCommand::CDevCommand;
    int32_t GetData(void* data) override { return data ? CDevCommand::GetData(data) : kOxddBadArgument; }
    int32_t GetRange(void* data) override { return data ? CDevCommand::GetRange(data) : kOxddBadArgument; }
    int32_t AddData(void* data) override { return data ? CDevCommand::AddData(data) : kOxddBadArgument; }

protected:
    int32_t DoSetData(void* data) override;
    int32_t DoGetData(void* data) override;
    int32_t DoGetRange(void* data) override;
    int32_t DoAddData(void* data) override;
    int32_t DoDeleteData(void* data) override;
    virtual bool Wide() const { return false; }

    void ApplyPaperHandling();
    void ApplyFollowUpRule(int entry);

private:
    int32_t describeCurrent(OxddMediaLayout* layout);
};

// 503: adding a layout with a wide name is all it offers; the rest answers before any settings object.
class CCmMediaLayoutW : public CCmMediaLayout {
public:
    using CCmMediaLayout::CCmMediaLayout;
    int32_t SetData(void*) override { return NotSupported(); }
    int32_t GetData(void*) override { return NotSupported(); }
    int32_t GetRange(void*) override { return NotSupported(); }
    int32_t DeleteData(void*) override { return NotSupported(); }

protected:
    bool Wide() const override { return true; }
};

// 602 and 603: the printer's media position detection and operating mode in a printer-settings file.
class CCmCalibrixs : public CDevCommand {
public:
    using CDevCommand::CDevCommand;
    int32_t ImportData(void* data) override;
    int32_t ExportData(void* data) override;

protected:
    int32_t DoImportData(void* data) override;
    int32_t DoExportData(void* data) override;
    virtual bool Wide() const { return false; }
};

class CCmCalibrixsW : public CCmCalibrixs {
public:
    using CCmCalibrixs::CCmCalibrixs;

protected:
    bool Wide() const override { return true; }
};
