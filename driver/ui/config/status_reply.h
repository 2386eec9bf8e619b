// The printer's status reply as the driver reads it: the binary "@BDC ST2" form and the text "@BDC ST"
// form, walked into the fields the driver's pages and the pre-print query look at.
#pragma once

#include <windows.h>

#include <memory>

// Four values filled from the model configuration; the parse uses the ink slot count and the ID rows.
struct StatusLayout {
    DWORD reserved;
    DWORD inkSlots;
    DWORD idRows;
    DWORD zero;
};
static_assert(sizeof(StatusLayout) == 16);

// Counted byte lists hold their count in byte 0, counted int lists in element 0; a null pointer is a
// list that was never filled (or whose memory ran out).
struct StatusReplyFields {
    DWORD stPresent = 0;
    BYTE stValue = 0;
    DWORD erPresent = 0;
    BYTE erValue = 0;
    DWORD wrPresent = 0;
    std::unique_ptr<BYTE[]> wrCodes;
    DWORD ppPresent = 0;
    BYTE ppFirst = 0;
    BYTE ppSecond = 0;
    DWORD cdPresent = 0;
    BYTE cdLast = 0;
    DWORD aiPresent = 0;
    std::unique_ptr<BYTE[]> aiIds;
    DWORD rcPresent = 0;
    std::unique_ptr<BYTE[]> rcList;
    DWORD inkPresent = 0;
    std::unique_ptr<LONG[]> inkCodes;
    DWORD iqPresent = 0;
    std::unique_ptr<BYTE[]> iqLevels;
    std::unique_ptr<LONG[]> iqFlags;
    DWORD sbPresent = 0;
    std::unique_ptr<char[]> sbText;
    DWORD sbSize = 0;
    DWORD record21Present = 0;
    std::unique_ptr<BYTE[]> record21List;
    DWORD record24Present = 0;
    BYTE record24Value = 0;
    DWORD record27Present = 0;
    std::unique_ptr<BYTE[]> record27List;
    DWORD record28Present = 0;
    BYTE record28Value = 0;
    DWORD record29Present = 0;
    BYTE record29Value = 0;
    DWORD record31Present = 0;
    std::unique_ptr<char[]> record31Text;
    DWORD record31Size = 0;
    DWORD record32Present = 0;
    std::unique_ptr<BYTE[]> record32Block;
    DWORD record36Present = 0;
    std::unique_ptr<BYTE[]> record36List;
    DWORD record40Present = 0;
    DWORD record40Value = 0;
    DWORD record41Present = 0;
    std::unique_ptr<BYTE[]> record41List;
    DWORD record42Present = 0;
    std::unique_ptr<BYTE[]> record42List;
};

// iqFlags bits per ink slot.
enum : LONG {
    kInkStateRefill = 0x01,
    kInkStateWarning = 0x02,
    kInkStateNotAvailable = 0x04,
    kInkStateCartridge = 0x08,
    kInkStateLevel = 0x10,
};

// The parse half of the printer status reader: the reply buffer, the walk state and the kept fields.
class CStatusReply : public StatusReplyFields {
public:
    CStatusReply() = default;
    CStatusReply(const CStatusReply&) = delete;
    CStatusReply& operator=(const CStatusReply&) = delete;

    // 0 usable, -1 not.
    LONG ParseReply();

    // Takes a copy of n reply bytes into a fresh buffer of n + 1 bytes; false when memory runs out.
    bool SetReply(const void* data, LONG n);
    void SetLayout(const StatusLayout* layout);

    const BYTE* Reply() const { return reply_.get(); }
    LONG ReplyLength() const { return replyLength_; }
    WORD ReplyKind() const { return replyKind_; }
    const StatusLayout* Layout() const { return layout_.get(); }

protected:
    LONG ParseBinaryReply();
    LONG ParseTextReply();
    // Offset of the first record of the given type inside the body and its data length, or -1.
    LONG FindBinaryRecord(BYTE type, LONG* dataLength) const;

    std::unique_ptr<BYTE[]> reply_;
    LONG replyLength_ = 0;
    LONG bodyOffset_ = -1;
    LONG bodyLength_ = 0;
    LONG cursor_ = 0;
    WORD replyKind_ = 0;
    std::unique_ptr<StatusLayout> layout_;

private:
    const BYTE* body() const { return reply_.get() + bodyOffset_; }
    bool checkBinaryRecords(LONG limit) const;
    bool handleBinaryRecord(BYTE type, const BYTE* data, LONG d);
    LONG finishParse();
    // Text walk helpers; each checks the body's length before it reads.
    bool hexPair(LONG at, BYTE* out) const;
    bool hexWord(LONG at, WORD* out) const;
    bool matchText(LONG at, const char* text, bool ignoreCase) const;
    bool takeSemicolon();
    LONG entryCount(LONG at, LONG width) const;
    bool textST(BYTE* value, DWORD* present);
    bool textWR();
    bool textIQ();
    bool textPP();
    bool textCD();
    bool textAI();
    bool textRC();
    bool textINK();
    bool textSB();
};
