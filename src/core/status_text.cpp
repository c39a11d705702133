// ZelStatusText: the words for every StatusCode a host can see, from one table.
#include <cstddef>
#include <cstdint>

#include "zel2.h"

namespace {

// Shared by two tables keyed differently: kNamed holds whole status codes, kPhases holds only the
// high byte of a marked code. A lookup must pass the matching form.
struct Named {
    StatusCode code;
    const char* text;
};

// The named codes: the library's own and the controller statuses it gives a name.
constexpr Named kNamed[] = {
    {ZEL_OK, "success"},
    {ZEL_ERR_COUNT, "count above 4"},
    {ZEL_BUSY, "transport busy: no reply yet"},
    {ZEL_REPEAT_SEGMENT, "controller asks for the segment again"},
    {ZEL_LAST_SEGMENT, "last segment"},
    {ZEL_ERR_SEGMENT, "segment number not echoed"},
    {ZEL_MORE, "segment moved, more to come"},
    {ZEL_ERR_NEGATIVE, "negative reply"},
    {ZEL_SCRIPT_END, "script file ended"},
    {ZEL_ERR_TOO_MANY_SEGMENTS, "too many segments"},
    {ZEL_ERR_REPLY, "reply contradicts its room"},
    {ZEL_ERR_NO_TRANSFER, "no transfer in progress"},
    {ZEL_ERR_ARGUMENT, "argument beyond the message room, or a required address that is null"},
    {ZEL_ERR_LOCAL_FILE, "local file error"},
};

// The phase marks: the step whose code sits in the low byte.
constexpr Named kPhases[] = {
    {PHASE_HEADER_BLOCK, "header block read failed"},
    {PHASE_OPEN_DOWNLOAD, "download open failed"},
    {PHASE_SEGMENT, "download segment failed"},
    {PHASE_CLOSE_DOWNLOAD, "download close failed"},
    {PHASE_OPEN_UPLOAD, "upload open failed"},
    {PHASE_UPLOAD_SEGMENT, "upload segment failed"},
};

// Linear search, first match wins. Null means the code has no entry, and ZelStatusText relies on
// that to fall through to its next test.
const char* findText(const Named* table, std::size_t count, unsigned code) {
    for (std::size_t i = 0; i < count; ++i)
        if (table[i].code == code) return table[i].text;
    return nullptr;
}

// Appends to the host's buffer as far as it reaches; counts every character.
class Writer {
public:
    // A null text or a size of 0 is accepted: nothing is stored, yet the length is still counted.
    Writer(char* text, uint16_t size) : text_(text), size_(size) {}

    void add(const char* s) {
        while (*s != '\0') put(*s++);
    }
    // Digits come out lowest first, so 305 is gathered as 5, 0, 3 and then written backwards. Ten
    // places hold the largest 32-bit value, 4294967295, and the do loop makes 0 print as one
    // digit.
    void addDecimal(unsigned value) {
        char digits[10];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n > 0) put(digits[--n]);
    }
    // Four digits with leading zeros, so 0x1A2 gives "0x01A2"; bits above the low 16 are dropped.
    void addHex16(unsigned value) {
        add("0x");
        for (int shift = 12; shift >= 0; shift -= 4) put("0123456789ABCDEF"[(value >> shift) & 0xF]);
    }
    // Ends the text and returns its full length without the terminator. With size 8 and a
    // 12-character text, 7 characters are stored, the zero goes to index 7 and 12 is returned, so
    // a result of size or more tells the host that the text was cut.
    uint16_t finish() {
        if (size_ != 0 && text_ != nullptr) text_[length_ < size_ ? length_ : size_ - 1u] = '\0';
        return static_cast<uint16_t>(length_);
    }

private:
    // The last place is kept for the terminator. Adding 1 to the length, not taking 1 from the
    // size, keeps the test right for size 0.
    void put(char c) {
        if (text_ != nullptr && length_ + 1u < size_) text_[length_] = c;
        ++length_;
    }

    char* text_;
    std::size_t size_;
    std::size_t length_ = 0;
};

// The step's own code in the low byte of a marked code.
void describeStep(Writer& out, unsigned code) {
    // These codes must all stay in kNamed: findText's result goes straight to add, which reads
    // through it without a null test.
    switch (code) {
        case ZEL_REPEAT_SEGMENT:
        case ZEL_LAST_SEGMENT:
        case ZEL_ERR_SEGMENT:
        case ZEL_ERR_NEGATIVE:
            out.add(findText(kNamed, sizeof kNamed / sizeof kNamed[0], code));
            return;
        default:
            out.add("controller status ");
            out.addDecimal(code);
    }
}

}  // namespace

uint16_t ZEL_CALL ZelStatusText(StatusCode code, char* text, uint16_t size) {
    Writer out(text, size);
    const unsigned high = code >> 8;
    const unsigned low = code & 0xFFu;
    // The whole code is tried before its two bytes are, so a named code keeps its own text
    // whatever its high byte is.
    if (const char* named = findText(kNamed, sizeof kNamed / sizeof kNamed[0], code)) {
        // Must come before the phase lookup, which would otherwise word this as a failed close
        // with controller status 0.
        out.add(named);
    } else if (high == PHASE_CLOSE_DOWNLOAD && low == 0) {
        out.add("download aborted: sequence closed");
    } else if (const char* phase = findText(kPhases, sizeof kPhases / sizeof kPhases[0], high)) {
        out.add(phase);
        out.add(": ");
        describeStep(out, low);
    } else if (code <= 0xFF) {
        out.add("controller status ");
        out.addDecimal(code);
    } else {
        out.add("transport failure ");
        out.addHex16(code);
    }
    return out.finish();
}
