// The parameter record of one job: the file's entries that match the job's keys, stored item by item,
// with the items that the file's version does not carry cleared again.
#include <cstring>

#include "qc_memory.h"
#include "qc_param_file.h"

namespace {

// An entry key holding this value matches whatever the job has. The two one-byte keys use 0xFF for
// the same purpose, so each key must be compared with the wildcard of its own width.
constexpr uint16_t ANY16 = 0xFFFF;
constexpr uint8_t ANY8 = 0xFF;

// Reads N values from v, so the caller must have that many available, and narrows each to the
// item's type. The present flag marks this one item, while hasItems marks the record as a whole.
template <typename T, int N> void put(QCParamRecord* r, QCItem<T, N>& item, const int32_t* v) {
    item.present = 1;
    for (int i = 0; i < N; ++i)
        item.value[i] = T(v[i]);
    r->hasItems = 1;
}

// Replaces the old values rather than summing with them, so a later entry of the same tag wins.
// Adjust fields have no present flag of their own; only hasItems shows that something was stored.
void add(QCParamRecord* r, int32_t* to, const int32_t* v, int n) {
    for (int i = 0; i < n; ++i)
        to[i] = v[i];
    r->hasItems = 1;
}

// Null means that the tag is not a plain one-value item, and store() then goes on to its other
// groups.
QCItem<uint16_t, 1>* singleItem(QCParamRecord* r, uint16_t tag) {
    switch (tag) {
    case 0x1201: return &r->reserved1;
    case 0x1202: return &r->reserved2;
    case 0x1203: return &r->reserved3;
    case 0x1204: return &r->reserved4;
    case 0x1205: return &r->highLow;
    case 0x1206: return &r->sCurveCoefficient;
    case 0x1207: return &r->cbCoefficient;
    case 0x120C: return &r->satuStd;
    case 0x120D: return &r->greenCoefficient;
    case 0x120E: return &r->skyCoefficient;
    case 0x120F: return &r->skinCoefficient;
    case 0x1210: return &r->redCoefficient;
    case 0x1211: return &r->sharpnessLevelStd;
    case 0x1212: return &r->sharpnessThresStd;
    case 0x1213: return &r->yStdLimit;
    case 0x2204: return &r->okaoConfidenceThres;
    case 0x2205: return &r->reserved6;
    case 0x2207: return &r->reserved8;
    case 0x2208: return &r->reserved9;
    case 0x2209: return &r->okaoThreshold;
    default: return nullptr;
    }
}

// The adjust fields of tags 0x1301-0x130E and 0x1311: field and value count.
struct Adjust {
    // A null pointer here marks a tag that has no adjust field.
    int32_t* to;
    int n;
};
Adjust adjustOf(QCParamRecord* r, uint16_t tag) {
    switch (tag) {
    case 0x1301: return {r->shadowAdjust, 4};
    case 0x1302: return {r->highlightAdjust, 4};
    case 0x1303: return {&r->contrastAdjust, 1};
    case 0x1304: return {&r->brightnessAdjust, 1};
    case 0x1305: return {r->toneShiftAdjust, 4};
    case 0x1306: return {r->toneOffsetAdjust, 4};
    case 0x1307: return {r->saturationAdjust, 4};
    case 0x1308: return {&r->sharpnessAdjust, 1};
    case 0x1309: return {&r->sharpnessThresholdAdjust, 1};
    case 0x130A: return {r->memGreenAdjust, 4};
    case 0x130B: return {r->memSkyAdjust, 4};
    case 0x130C: return {r->memSkinAdjust, 4};
    case 0x130D: return {r->memRedAdjust, 4};
    case 0x130E: return {&r->gammaAdjust, 1};
    // The three file values go to elements 1 to 3; element 0 is not written from the file.
    case 0x1311: return {r->channelMixAdjust + 1, 3};
    default: return {nullptr, 0};
    }
}

void QCParamFile_PutHsbAdjustList(QCParamRecord* r, const QCHsbAdjustList& list) {
    r->hsbAdjustCount = list.count;
    for (int i = 0; i < list.count && i < QCPF_MAX_HSB; ++i) {
        const QCHsbAdjustSub& s = list.subs[i];
        // The record's order differs from the sub-record's: the three shifts come first, then the
        // hue, saturation and brightness bounds. Widening to int32_t lets the whole row be copied
        // at once.
        const int32_t v[15] = {s.hueShift,  s.saturationShift, s.brightnessShift, s.infH1Size, s.minH,
                               s.maxH,      s.infH2Size,       s.infS1Size,       s.minS,      s.maxS,
                               s.infS2Size, s.infB1Size,       s.minB,            s.maxB,      s.infB2Size};
        std::memcpy(r->hsbAdjust[i], v, sizeof v);
    }
    r->hasItems = 1;
}

// The file numbers its curves from 0 and the record from 1, so file curve 0 lands in record curve
// 1. Record curve 0 is left as it was.
void QCParamFile_PutToneCurves(QCParamRecord* r, const QCToneCurveList& list) {
    for (int k = 1; k <= 3; ++k) {
        r->curvePointCount[k] = list.counts[k - 1];
        for (int j = 0; j < list.counts[k - 1] && j < QCPF_MAX_POINTS; ++j) {
            r->curveInput[k][j] = list.pairs[k - 1][j][0];
            r->curveOutput[k][j] = list.pairs[k - 1][j][1];
        }
    }
    r->hasItems = 1;
}

// Stores one entry's values; the values were checked before.
void store(const QCParamFileReader* reader, const QCParamFileEntry* e, QCParamRecord* r) {
    const uint16_t tag = e->tag;
    // The tag must be a known one, because its index goes straight into the field table.
    // QCParamFile_ApplyEntries drops entries with a negative index before it calls here.
    const QCParamTagDesc& d = QCParamFile_TagDesc(QCParamFile_TagIndex(tag));
    // Nine slots match the largest field list a tag descriptor can hold. Slots beyond the tag's
    // own field count stay zero.
    int32_t v[9] = {};
    for (int i = 0; i < d.fieldCount; ++i)
        v[i] = QCParamFile_EntryValue(reader, e, i);
    // The exact-tag lookups run first and the range tests take what they leave. For example 0x120C
    // is a single item, while 0x1208 to 0x120B are groups of four values.
    if (QCItem<uint16_t, 1>* item = singleItem(r, tag)) {
        put(r, *item, v);
    } else if (Adjust a = adjustOf(r, tag); a.to) {
        add(r, a.to, v, a.n);
    } else if (tag >= 0x1208 && tag <= 0x120B) {
        // The array order must follow the tag order, since the offset picks the item: 0x120A minus
        // 0x1208 is 2, which is skinStd.
        QCItem<uint16_t, 4>* items[] = {&r->greenStd, &r->skyStd, &r->skinStd, &r->redStd};
        put(r, *items[tag - 0x1208], v);
    } else if (tag >= 0x1214 && tag <= 0x1217) {
        QCItem<int16_t, 4>* items[] = {&r->filmGreen, &r->filmSky, &r->filmSkin, &r->filmRed};
        put(r, *items[tag - 0x1214], v);
    } else if (tag >= 0x1218 && tag <= 0x121F) {
        QCZoneItem& z = r->zones[tag - 0x1218];
        z.present = 1;
        z.value[0] = uint16_t(v[0]), z.value[1] = uint16_t(v[1]);
        for (int i = 0; i < 6; ++i)
            z.bytes[i] = uint8_t(v[2 + i]);
        r->hasItems = 1;
    } else if (tag >= 0x1220 && tag <= 0x1247) {
        // The forty tags 0x1220 to 0x1247 map to consecutive elements, so 0x1230 fills element 16.
        QCHsbAttributeItem& h = r->hsbAttributes[tag - 0x1220];
        h.present = 1;
        h.hue1 = uint16_t(v[0]), h.saturation1 = uint8_t(v[1]), h.brightness1 = uint8_t(v[2]);
        h.hue2 = uint16_t(v[3]), h.saturation2 = uint8_t(v[4]), h.brightness2 = uint8_t(v[5]);
        h.hueCoefficient = uint16_t(v[6]), h.saturationCoefficient = uint8_t(v[7]);
        h.brightnessCoefficient = uint8_t(v[8]);
        r->hasItems = 1;
    } else if (tag == 0x1250 || tag == 0x1251) {
        put(r, tag == 0x1250 ? r->reservedPair1 : r->reservedPair2, v);
    } else if (tag == 0x1260) {
        put(r, r->faceRgbTarget, v);
    } else if (tag >= 0x1261 && tag <= 0x1267) {
        QCFaceZoneItem& f = r->faceZones[tag - 0x1261];
        f.present = 1;
        f.hue = uint16_t(v[0]), f.saturation = uint8_t(v[1]), f.brightness = uint8_t(v[2]);
        for (int i = 0; i < 4; ++i)
            f.distance[i] = uint8_t(v[3 + i]);
        f.coefficient = uint8_t(v[7]);
        r->hasItems = 1;
    } else if (tag == 0x130F) {
        // List tags keep their data in the reader's lists and carry only an index. An index
        // outside the list stores nothing and leaves hasItems alone.
        if (e->hsbListIndex >= 0 && e->hsbListIndex < reader->lists.hsbCount)
            QCParamFile_PutHsbAdjustList(r, reader->lists.hsb[e->hsbListIndex]);
    } else if (tag == 0x1310) {
        if (e->curveListIndex >= 0 && e->curveListIndex < reader->lists.curveCount)
            QCParamFile_PutToneCurves(r, reader->lists.curves[e->curveListIndex]);
    } else if (tag == 0x2201) {
        // One entry fills four separate items, each with its own present flag. Passing v + i gives
        // put() the single value that belongs to item i.
        QCItem<int32_t, 1>* items[] = {&r->faceBrightnessSMin, &r->faceBrightnessSMax, &r->faceCbSMin,
                                       &r->faceCbSMax};
        for (int i = 0; i < 4; ++i)
            put(r, *items[i], v + i);
    } else if (tag == 0x2202) {
        put(r, r->faceBrightnessCoefficient, v);
        put(r, r->reserved5, v + 1);
        put(r, r->faceCbLowCoefficient, v + 2);
    } else if (tag == 0x2203) {
        put(r, r->faceWhiteThres, v);
    } else if (tag == 0x2206) {
        put(r, r->gammaLevel, v);
        put(r, r->reserved7, v + 1);
    }
}

// The first layout's checks: the field table's ranges, and those of the HSB sub-records.
bool firstLayoutValuesFit(const QCParamFileReader* reader, const QCParamFileEntry* e) {
    const QCParamTagDesc& d = QCParamFile_TagDesc(QCParamFile_TagIndex(e->tag));
    for (int i = 0; i < d.fieldCount; ++i) {
        const int32_t v = QCParamFile_EntryValue(reader, e, i);
        // Both bounds are inclusive, and one value out of range rejects the whole entry, so a
        // record never receives part of it.
        if (v < d.fields[i].minimum || v > d.fields[i].maximum)
            return false;
    }
    if (e->tag == 0x130F) {
        // Unlike store(), which passes over a bad list index, this check makes it a reason to
        // reject the entry.
        if (e->hsbListIndex < 0 || e->hsbListIndex >= reader->lists.hsbCount)
            return false;
        const QCHsbAdjustList& list = reader->lists.hsb[e->hsbListIndex];
        // This has to come before the loop, which would otherwise run past the eight sub-records
        // that the list has room for.
        if (list.count > QCPF_MAX_HSB)
            return false;
        for (int i = 0; i < list.count; ++i) {
            const QCHsbAdjustSub& s = list.subs[i];
            // Hue bounds may reach 360, hue shifts run from -180 to 180, and the other two shifts
            // from -100 to 100. A hue shift of 181 in one sub-record therefore drops the entire
            // list.
            if (s.infH1Size > 360 || s.minH > 360 || s.maxH > 360 || s.infH2Size > 360 || s.hueShift < -180 ||
                s.hueShift > 180 || s.saturationShift < -100 || s.saturationShift > 100 ||
                s.brightnessShift < -100 || s.brightnessShift > 100)
                return false;
        }
    }
    if (e->tag == 0x1310) {
        if (e->curveListIndex < 0 || e->curveListIndex >= reader->lists.curveCount)
            return false;
        for (uint8_t n : reader->lists.curves[e->curveListIndex].counts)
            if (n > QCPF_MAX_POINTS)
                return false;
    }
    return true;
}

// A key's value alone cannot show whether it was supplied, since 0 is an ordinary value; the set
// flags do. One missing flag makes QCParamFile_ApplyEntries return QCPF_ERR_KEYS.
bool allSet(const QCMatchKeys& k) {
    return k.jobKey1.set && k.jobKey2.set && k.colorSpaceKind.set && k.colorInfo.set && k.correctionMode.set &&
           k.fileKey.set;
}

// The six compared keys in the order the newer layout's choice weighs them, with their "any" value.
struct KeyView {
    uint16_t value, any;
};
// key2 takes no part in matching. The order here is also the order of precedence between two
// matching entries, so swapping elements changes which entry is chosen; it must also agree with
// the job array in QCParamFile_MatchKeys.
void comparedKeys(const QCParamFileEntry* e, KeyView out[6]) {
    out[0] = {e->key1, ANY16}, out[1] = {e->key3, ANY16}, out[2] = {e->key4, ANY8};
    out[3] = {e->key5, ANY8}, out[4] = {e->key6, ANY16}, out[5] = {e->key7, ANY16};
}

// Clears the whole item, so its present flag goes together with its values.
template <typename T, int N> void clearItem(QCItem<T, N>& item) {
    std::memset(&item, 0, sizeof item);
}

} // namespace

int QCParamRecord_Clear(QCParamRecord* record) {
    if (!record)
        return QCPF_ERR_ARG;
    std::memset(record, 0, sizeof *record);
    return 0;
}

int QCParamFile_MatchKeys(const QCMatchKeys* keys, const QCParamFileEntry* e) {
    if (!keys || !e)
        return QCPF_ERR_ARG;
    // Signed job values are compared by their bit patterns, cut to the width of the entry's key. A
    // colour-space kind of -1 thus compares as 255.
    const uint16_t job[6] = {uint16_t(keys->jobKey1.value),        uint16_t(keys->jobKey2.value),
                             uint8_t(keys->colorSpaceKind.value),  uint8_t(keys->colorInfo.value),
                             uint16_t(keys->correctionMode.value), uint16_t(keys->fileKey.value)};
    KeyView k[6];
    comparedKeys(e, k);
    // Only the entry can hold a wildcard. An entry with key1 5 and the rest "any" matches every
    // job whose first key is 5, and a single specific key that differs is enough to refuse.
    for (int i = 0; i < 6; ++i)
        if (k[i].value != k[i].any && k[i].value != job[i])
            return QCPF_NO_MATCH;
    return 0;
}

int QCParamRecord_ClearByVersion(const QCParamFileReader* reader, QCParamRecord* r) {
    // A reader is valid only while self points to itself, which a null, unprepared or byte-copied
    // reader fails.
    if (!reader || reader->self != reader)
        return QCPF_ERR_SELF;
    if (!r)
        return QCPF_ERR_ARG;
    const int v = QCParamFile_Version(reader->header.version);
    // The three blocks are cumulative, so their conditions must not become else-branches. Version
    // 100 passes through all of them, 115 only through the last, and 121 clears nothing.
    if (v <= 100) {
        clearItem(r->yStdLimit);
        clearItem(r->filmGreen), clearItem(r->filmSky), clearItem(r->filmSkin), clearItem(r->filmRed);
        std::memset(r->zones, 0, sizeof r->zones);
        std::memset(r->hsbAttributes, 0, sizeof r->hsbAttributes);
        std::memset(r->hsbAdjust, 0, sizeof r->hsbAdjust);
        r->hsbAdjustCount = 0;
        std::memset(r->channelMixAdjust, 0, sizeof r->channelMixAdjust);
        std::memset(r->curvePointCount, 0, sizeof r->curvePointCount);
        std::memset(r->curveInput, 0, sizeof r->curveInput);
        std::memset(r->curveOutput, 0, sizeof r->curveOutput);
    }
    if (v <= 110) {
        clearItem(r->reservedPair1), clearItem(r->reservedPair2), clearItem(r->faceRgbTarget);
        std::memset(r->faceZones, 0, sizeof r->faceZones);
    }
    if (v <= 120) {
        clearItem(r->faceBrightnessSMin), clearItem(r->faceBrightnessSMax);
        clearItem(r->faceCbSMin), clearItem(r->faceCbSMax);
        clearItem(r->faceBrightnessCoefficient), clearItem(r->reserved5), clearItem(r->faceCbLowCoefficient);
        clearItem(r->faceWhiteThres), clearItem(r->okaoThreshold), clearItem(r->okaoConfidenceThres);
        clearItem(r->reserved6), clearItem(r->gammaLevel), clearItem(r->reserved7);
        clearItem(r->reserved8), clearItem(r->reserved9);
    }
    return 0;
}

int QCParamFile_ApplyEntries(QCParamFileReader* reader, QCParamRecord* record) {
    if (!reader || reader->self != reader)
        return QCPF_ERR_SELF;
    if (!allSet(reader->matchKeys))
        return QCPF_ERR_KEYS;
    if (!record)
        return QCPF_ERR_ARG;
    // Versions below 121 use the first layout, where file order decides between matching entries.
    // From 121 on, the most specific entry of each tag is picked instead.
    const bool first = QCParamFile_Version(reader->header.version) < 121;
    // One candidate for each tag index; null means that no entry has matched yet.
    const QCParamFileEntry* chosen[QCPF_TAGS] = {};
    for (uint32_t i = 0; i < reader->entryCount; ++i) {
        const QCParamFileEntry* e = &reader->entries[i];
        const int index = QCParamFile_TagIndex(e->tag);
        // The index test also guards the use of index on the chosen array below. A failed key
        // match is not an error here, only a reason to pass the entry over.
        if (!e->inUse || index < 0 || QCParamFile_MatchKeys(&reader->matchKeys, e) != 0)
            continue;
        // An entry whose values do not fit is skipped whole, so what an earlier entry of the same
        // tag stored stays in force.
        if (first) {
            // Later entries overwrite what earlier ones stored.
            if (firstLayoutValuesFit(reader, e))
                store(reader, e, record);
            continue;
        }
        // A reference, so that assigning to c replaces the candidate in the array itself.
        const QCParamFileEntry*& c = chosen[index];
        if (!c) {
            c = e;
            continue;
        }
        // Both match: where they first differ one of them is "any" there, and the specific one wins.
        KeyView kc[6], kn[6];
        comparedKeys(c, kc);
        comparedKeys(e, kn);
        // The first differing key settles the choice and later keys are not weighed. If c has key1
        // "any" and key3 5, and e has key1 7 and key3 "any", e wins on key1. Entries with equal
        // keys leave the earlier one in place.
        for (int k = 0; k < 6; ++k)
            if (kc[k].value != kn[k].value) {
                if (kc[k].value == kc[k].any)
                    c = e;
                break;
            }
    }
    // Storing waits until all entries have been compared, so a candidate that loses never touches
    // the record.
    if (!first)
        for (const QCParamFileEntry* e : chosen)
            if (e)
                store(reader, e, record);
    // Runs last because store() does not look at the version and may have filled items that this
    // version does not carry.
    return QCParamRecord_ClearByVersion(reader, record);
}

int QCParamFile_LoadRecordFrom(const QCSessionParams* params, const QCCorrSettings* settings,
                               QCParamRecord* record, const QCParamSource* source) {
    // Emptied before any check, so each early return below leaves the caller with an empty record
    // instead of old contents.
    if (record)
        std::memset(record, 0, sizeof *record);
    // Missing parameters or a negative job key count as a job without correction data: the result
    // is success with an empty record, and no file is read.
    if (!params || params->jobKey1 < 0 || params->jobKey2 < 0)
        return 0;
    if (!settings)
        return QCPF_ERR_ARG;
    auto* reader = static_cast<QCParamFileReader*>(QCSys_AllocLocked(sizeof(QCParamFileReader)));
    if (!reader)
        return QCPF_ERR_MEMORY;
    QCParamFile_InitReader(reader);
    // Without this, QCParamFile_ApplyEntries would refuse the reader with QCPF_ERR_SELF.
    reader->self = reader;
    reader->block = reader;
    QCMatchKeys& k = reader->matchKeys;
    // Every key gets its set flag, which allSet() demands before entries are applied. The colour
    // information is reduced to 0 or 1, so any non-zero setting matches entries with key5 equal to
    // 1.
    k.jobKey1 = {1, int16_t(params->jobKey1)};
    k.jobKey2 = {1, int16_t(params->jobKey2)};
    k.colorSpaceKind = {1, int8_t(params->colorSpaceKind)};
    k.colorInfo = {1, int16_t(settings->colorInfo != 0 ? 1 : 0)};
    k.correctionMode = {1, int16_t(settings->customScene)};
    k.fileKey = {1, int16_t(settings->fileKey)};
    // A null source means reading from the path in the session parameters.
    int rc = source ? QCParamFile_ReadSource(reader, source) : QCParamFile_Read(reader, params->paramFilePath);
    if (rc == 0) {
        // A null record is reported only after a successful read, so a read error takes precedence
        // over QCPF_ERR_ARG.
        if (!record) {
            rc = QCPF_ERR_ARG;
        } else {
            QCParamRecord_Clear(record);
            rc = QCParamFile_ApplyEntries(reader, record);
            // Nothing of a file that could not be applied whole is used.
            if (rc)
                QCParamRecord_Clear(record);
        }
    }
    // From the reader's initialisation on, every path comes through here. The result of the
    // release is not used, so the caller still sees the error of the read or of the matching.
    QCParamFile_ReleaseReader(reader);
    return rc;
}

int QCParamFile_LoadRecord(const QCSessionParams* params, const QCCorrSettings* settings,
                           QCParamRecord* record) {
    return QCParamFile_LoadRecordFrom(params, settings, record, nullptr);
}
