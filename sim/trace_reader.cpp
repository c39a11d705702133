#include "trace_reader.hpp"

#include <algorithm>
#include <iterator>
#include <cstring>
#include <system_error>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace zelsim {
namespace {

// Digits only, at most max; no sign, no space, no leading +.
std::optional<uint64_t> decimal(std::string_view text, uint64_t max) {
    // UINT64_MAX has 20 digits, so longer text is refused unread. Leading zeros are accepted
    // within that length.
    if (text.empty() || text.size() > 20) return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<uint64_t>(c - '0');
        // Tests for overflow before multiplying. With max 255 and value 25, digit 5 gives 250 / 10
        // = 25 and passes, while digit 6 gives 249 / 10 = 24 and is refused. max must be at least
        // 9, or max - digit would wrap; the smallest one passed here is 12.
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day) {
    // The year is taken to start in March, so that a leap day is its last day and shifts no month
    // after it.
    year -= month <= 2;
    // Division rounds toward zero, so a negative year is moved down first: January of year 0
    // becomes year -1, which belongs to era -1 as year 399 of it.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    // Counts days from 1 March, which is day 0. For 24 December the month index is 9, (153 * 9 +
    // 2) / 5 is 275, and 275 + 24 - 1 gives 298.
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 years has 146097 days, and 1970-01-01 is day 719468 counted from 1 March of
    // year 0.
    return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

// 2026-12-24T03:30:00.123456Z, as the trace writes it.
std::optional<int64_t> timeOf(std::string_view text) {
    // The length is tested first, which keeps the fixed positions after it within the text.
    if (text.size() != 27 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != '.' || text[26] != 'Z')
        return std::nullopt;
    const auto part = [&](std::size_t at, std::size_t count, uint64_t max) { return decimal(text.substr(at, count), max); };
    // Second 60 is let through for a leap second and gives the same time as second 0 of the next
    // minute.
    const auto year = part(0, 4, 9999), month = part(5, 2, 12), day = part(8, 2, 31), hour = part(11, 2, 23),
               minute = part(14, 2, 59), second = part(17, 2, 60), micros = part(20, 6, 999999);
    // decimal has an upper limit only, so a month or day of 0 is caught here.
    if (!year || !month || !day || !hour || !minute || !second || !micros || *month == 0 || *day == 0)
        return std::nullopt;
    const int64_t days = daysFromCivil(static_cast<int64_t>(*year), static_cast<unsigned>(*month),
                                       static_cast<unsigned>(*day));
    const int64_t seconds = days * 86400 + static_cast<int64_t>(*hour * 3600 + *minute * 60 + *second);
    return seconds * 1000000 + static_cast<int64_t>(*micros);
}

// %XX for a byte, as the process line writes its exe=.
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        const int high = i + 1 < text.size() ? hexDigit(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hexDigit(text[i + 2]) : -1;
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high << 4 | low);
        i += 2;
    }
    return out;
}

// The fields of one line, in the order the trace writes them.
class Fields {
public:
    explicit Fields(std::string_view line) : line_(line) {}

    // The next field if it is name=..., else nothing (and the field stays).
    std::optional<std::string_view> take(std::string_view name) {
        if (at_ >= line_.size()) return std::nullopt;
        std::size_t end = line_.find(' ', at_);
        if (end == std::string_view::npos) end = line_.size();
        const std::string_view field = line_.substr(at_, end - at_);
        // The size test comes first so that the index of the = sign is within the field. Testing
        // for that sign keeps a longer name from matching: take("time") leaves timeout=5 in place.
        if (field.size() <= name.size() || field.substr(0, name.size()) != name || field[name.size()] != '=')
            return std::nullopt;
        // Skips exactly one space, so a second one makes an empty field that no name matches.
        // After the last field at_ may be one past the size, which is why the end is tested with
        // >=.
        at_ = end + 1;
        return field.substr(name.size() + 1);
    }
    // The field that comes next, for a problem's words.
    std::string next() const {
        if (at_ >= line_.size()) return "the line's end";
        std::size_t end = line_.find(' ', at_);
        if (end == std::string_view::npos) end = line_.size();
        // At most 40 characters are quoted, and bytes outside printable ASCII become question
        // marks, so a damaged line still gives a short, readable reason.
        std::string field(line_.substr(at_, std::min<std::size_t>(end - at_, 40)));
        for (char& c : field)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
        return "\"" + field + "\"";
    }
    bool done() const noexcept { return at_ >= line_.size(); }

private:
    std::string_view line_;
    std::size_t at_ = 0;
};

struct LineReader {
    std::string problem;

    // Returns false so that a caller can record the reason and give up in one statement.
    bool fail(std::string reason) {
        problem = std::move(reason);
        return false;
    }

    // Takes name= and reads its value, which must be from 0 to max. value is written only on
    // success, and max must fit in T because the result is cast to it.
    template <typename T>
    bool number(Fields& fields, const char* name, uint64_t max, T& value) {
        const auto text = fields.take(name);
        if (!text) return fail(std::string("a line that does not read: ") + name + "= expected, not " + fields.next());
        const auto read = decimal(*text, max);
        if (!read) return fail(std::string("a line that does not read: ") + name + "=" + std::string(text->substr(0, 20)) +
                               " is no number from 0 to " + std::to_string(max));
        value = static_cast<T>(*read);
        return true;
    }

    // room is in bytes, and the length is checked against it before bytes is resized. An empty
    // field is valid and gives no bytes.
    bool hex(std::string_view name, std::string_view text, std::size_t room, Operation operation,
             std::vector<uint8_t>& bytes) {
        if (text.size() % 2 != 0)
            return fail("a hex field of odd length: " + std::string(name) + "= has " + std::to_string(text.size()) +
                        " digits");
        if (text.size() / 2 > room)
            return fail("a hex field longer than its operation's room: " + std::string(name) + "= holds " +
                        std::to_string(text.size() / 2) + " bytes, and op=" +
                        std::to_string(static_cast<unsigned>(operation)) + " carries at most " + std::to_string(room));
        bytes.resize(text.size() / 2);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const int high = hexDigit(text[2 * i]), low = hexDigit(text[2 * i + 1]);
            if (high < 0 || low < 0)
                return fail("a line that does not read: " + std::string(name) + "= holds a character that is no hex digit");
            // The first digit is the high half: 4E gives 4 << 4 | 14, which is 0x4E.
            bytes[i] = static_cast<uint8_t>(high << 4 | low);
        }
        return true;
    }

    bool time(Fields& fields, TraceLine& line) {
        if (const auto time = fields.take("time")) {
            line.time = timeOf(*time);
            line.timeText = std::string(*time);
            if (!line.time) return fail("a line that does not read: time= is not of the form 2026-12-24T03:30:00.123456Z");
        }
        return true;
    }

    // process pid=N exe=PATH time=T: a process's first call.
    bool process(std::string_view text, TraceLine& line) {
        line.process = true;
        Fields fields(text.substr(8));
        if (!number(fields, "pid", UINT64_MAX, line.pid)) return false;
        const auto exe = fields.take("exe");
        if (!exe) return fail("a line that does not read: exe= expected, not " + fields.next());
        const auto decoded = percentDecoded(*exe);
        if (!decoded) return fail("a line that does not read: exe= holds a % that is not followed by two hex digits");
        line.exe = *decoded;
        if (!time(fields, line)) return false;
        if (!fields.done()) return fail("a line that does not read: " + fields.next() + " after the process's fields");
        return true;
    }

    // masked=A-B,C-D: ranges within the bytes, in order.
    bool masked(std::string_view text, TraceLine& line) {
        std::size_t at = 0;
        while (at <= text.size()) {
            std::size_t comma = text.find(',', at);
            if (comma == std::string_view::npos) comma = text.size();
            const std::string_view range = text.substr(at, comma - at);
            const std::size_t dash = range.find('-');
            const auto first = dash == std::string_view::npos ? std::nullopt : decimal(range.substr(0, dash), 0xFFFF);
            const auto last = dash == std::string_view::npos ? std::nullopt : decimal(range.substr(dash + 1), 0xFFFF);
            if (!first || !last || *last < *first || *last >= line.bytes.size() ||
                (!line.masked.empty() && *first <= line.masked.back().second))
                return fail("a line that does not read: masked= holds no ranges A-B of the bytes, in order");
            line.masked.emplace_back(static_cast<uint32_t>(*first), static_cast<uint32_t>(*last));
            at = comma + 1;
        }
        return true;
    }

    bool read(std::string_view text, TraceLine& line) {
        if (text.substr(0, 8) == "process ") return process(text, line);
        Fields fields(text);
        if (!time(fields, line)) return false;
        if (const auto duration = fields.take("dur")) {
            const auto value = decimal(*duration, INT64_MAX);
            if (!value) return fail("a line that does not read: dur= is no number of microseconds");
            line.duration = static_cast<int64_t>(*value);
        }
        unsigned op = 0;
        if (!number(fields, "link", UINT32_MAX, line.link) || !number(fields, "op", 255, op)) return false;
        if (std::find(std::begin(kOrdinals), std::end(kOrdinals), op) == std::end(kOrdinals)) {
            std::string known;
            for (std::size_t i = 0; i < std::size(kOrdinals); ++i)
                known += (i == 0 ? "" : i + 1 == std::size(kOrdinals) ? " and " : ", ") + std::to_string(kOrdinals[i]);
            return fail("an unknown operation: op=" + std::to_string(op) + " (the trace knows " + known + ")");
        }
        line.operation = static_cast<Operation>(op);
        const bool timed = line.operation == Operation::sendTimeout || line.operation == Operation::receiveTimeout;
        if (timed) {
            uint32_t timeout = 0;
            if (!number(fields, "timeout", UINT32_MAX, timeout)) return false;
            line.timeout = timeout;
        }
        if (line.send()) {
            const std::size_t room = sendRoom(line.operation);
            if (const auto request = fields.take("request")) {
                line.record = TraceLine::Record::bytes;
                if (!hex("request", *request, room, line.operation, line.bytes)) return false;
                if (const auto ranges = fields.take("masked"); ranges && !masked(*ranges, line)) return false;
            } else if (const auto length = fields.take("length")) {
                const auto value = decimal(*length, 0xFFFF);
                if (!value) return fail("a line that does not read: length= is no number from 0 to 65535");
                if (*value <= room)
                    return fail("a line that does not read: length=" + std::to_string(*value) + " is within op=" +
                                std::to_string(op) + "'s room, where request= is written");
                line.record = TraceLine::Record::length;
                line.length = static_cast<uint32_t>(*value);
            } else if (const auto null = fields.take("record")) {
                if (*null != "null") return fail("a line that does not read: record= is only ever null");
                line.record = TraceLine::Record::null;
            } else {
                return fail("a line that does not read: a send needs request=, length= or record=, not " + fields.next());
            }
        } else {
            if (!number(fields, "busy", UINT64_MAX, line.busy)) return false;
            if (const auto reply = fields.take("reply")) {
                line.record = TraceLine::Record::bytes;
                if (!hex("reply", *reply, kReceiveRoom, line.operation, line.bytes)) return false;
                if (const auto ranges = fields.take("masked"); ranges && !masked(*ranges, line)) return false;
            } else if (const auto null = fields.take("record")) {
                if (*null != "null") return fail("a line that does not read: record= is only ever null");
                line.record = TraceLine::Record::null;
            }
        }
        if (!number(fields, "result", 0xFFFF, line.result)) return false;
        if (!fields.done()) return fail("a line that does not read: " + fields.next() + " after result=");
        if (!line.send()) {
            if (line.result == 6) return fail("a line that does not read: a busy answer (result=6) writes no line");
            if ((line.result == 0) != (line.record != TraceLine::Record::none))
                return fail(line.result == 0 ? "a line that does not read: a receive that returns 0 shows its reply="
                                             : "a line that does not read: a receive shows reply= only when it returns 0");
        }
        return true;
    }
};


}  // namespace

std::string TraceLine::text() const {
    if (process) return "process pid=" + std::to_string(pid) + " exe=" + percentEncoded(exe);
    std::string line = "link=" + std::to_string(link) + " op=" + std::to_string(static_cast<unsigned>(operation));
    if (timeout) line += " timeout=" + std::to_string(*timeout);
    if (!send()) line += " busy=" + std::to_string(busy);
    switch (record) {
        case Record::bytes: line += (send() ? " request=" : " reply=") + hexText(bytes.data(), bytes.size()); break;
        case Record::length: line += " length=" + std::to_string(length); break;
        case Record::null: line += " record=null"; break;
        case Record::none: break;
    }
    if (!masked.empty()) {
        line += " masked=";
        for (std::size_t i = 0; i < masked.size(); ++i)
            line += (i ? "," : "") + std::to_string(masked[i].first) + "-" + std::to_string(masked[i].second);
    }
    return line + " result=" + std::to_string(result);
}

std::string TraceLine::fullText() const {
    if (process) return text() + (timeText.empty() ? "" : " time=" + timeText);
    std::string head = timeText.empty() ? "" : "time=" + timeText + " ";
    if (duration) head += "dur=" + std::to_string(*duration) + " ";
    return head + text();
}

bool readTraceLine(std::string_view text, TraceLine& line, std::string& reason) {
    LineReader reader;
    reader.read(text, line);
    reason = std::move(reader.problem);
    return reason.empty();
}

std::optional<std::vector<TraceLine>> readTrace(std::string_view text, TraceProblem& problem) {
    std::vector<TraceLine> lines;
    std::size_t number = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        ++number;
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        // A trace copied through a Windows editor ends its lines with CR LF.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        TraceLine read;
        read.number = number;
        std::string reason;
        if (!readTraceLine(line, read, reason)) {
            problem = {number, reason};
            return std::nullopt;
        }
        lines.push_back(std::move(read));
    }
    return lines;
}

// ---- Reading a file a line at a time ---------------------------------------------

namespace {

constexpr std::size_t kBuffer = 1 << 16;

int seekTo(std::FILE* file, uint64_t offset) {
#if defined(_WIN32)
    return _fseeki64(file, static_cast<long long>(offset), SEEK_SET);
#else
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET);
#endif
}

}  // namespace

TraceFile::~TraceFile() {
    if (owned_ && file_ != nullptr) std::fclose(file_);
}

bool TraceFile::open(const std::filesystem::path& file, TraceProblem& problem) {
    const auto refuse = [&](std::string reason) {
        problem_ = {0, std::move(reason)};
        problem = problem_;
        return false;
    };
    if (file == "-") {
#if defined(_WIN32)
        (void)_setmode(_fileno(stdin), _O_BINARY);
#endif
        file_ = stdin;
        owned_ = false;
    } else {
        std::error_code ec;
        const auto status = std::filesystem::status(file, ec);
        if (!ec && std::filesystem::is_directory(status)) return refuse("is a directory, not a trace");
        if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
            !std::filesystem::is_fifo(status) && !std::filesystem::is_character_file(status))
            return refuse("is not a file that a trace can be read from");
        set_ = {file};
        if (std::filesystem::is_regular_file(status)) {
            // The files a bounded recording rotated, oldest first.
            for (unsigned i = 1;; ++i) {
                std::filesystem::path older = file;
                older += "." + std::to_string(i);
                if (!std::filesystem::is_regular_file(older, ec)) break;
                set_.insert(set_.begin(), older);
            }
        }
        for (const auto& part : set_) {
            starts_.push_back(size_);
            if (std::filesystem::is_regular_file(part, ec)) size_ += static_cast<uint64_t>(std::filesystem::file_size(part, ec));
        }
        if (!openPart(0)) return refuse(set_.size() > 1 ? "cannot be opened for reading: " + set_[0].string()
                                                        : std::string("cannot be opened for reading"));
        owned_ = true;
    }
    buffer_.resize(kBuffer);
    if (!fill() && failed()) {
        problem = problem_;
        return false;
    }
    if (end_ - at_ >= 3 && std::memcmp(buffer_.data() + at_, "\xEF\xBB\xBF", 3) == 0)
        return refuse("begins with a UTF-8 byte-order mark, which an editor added: save it without one");
    if (at_ == end_ && eof_) return refuse("is empty: it holds no line of a trace");
    return true;
}

// Moves the unread part to the front and reads on behind it.
bool TraceFile::fill() {
    if (eof_) return false;
    if (at_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + at_, end_ - at_);
        end_ -= at_;
        at_ = 0;
    }
    if (end_ == buffer_.size()) buffer_.resize(std::min(buffer_.size() * 2, kMaxTraceLine + 2));
    if (end_ == buffer_.size()) return false;
    while (true) {
        const std::size_t read = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
        end_ += read;
        if (read != 0) return true;
        if (std::ferror(file_)) return fail(0, "cannot be read");
        // The next file of a set: each ends at a line boundary.
        if (owned_ && part_ + 1 < set_.size()) {
            if (!openPart(part_ + 1)) return fail(0, "cannot be read: " + set_[part_ + 1].string());
            continue;
        }
        eof_ = true;
        return false;
    }
}

bool TraceFile::openPart(std::size_t index) {
    if (file_ != nullptr && owned_) std::fclose(file_);
#if defined(_WIN32)
    file_ = _wfopen(set_[index].c_str(), L"rb");
#else
    file_ = std::fopen(set_[index].c_str(), "rb");
#endif
    part_ = index;
    return file_ != nullptr;
}

bool TraceFile::nextText(std::string_view& text, std::size_t& number) {
    if (failed()) return false;
    while (true) {
        const void* found = std::memchr(buffer_.data() + at_, '\n', end_ - at_);
        if (found == nullptr && !eof_) {
            if (end_ - at_ > kMaxTraceLine) return fail(number_ + 1, "a line longer than any line a trace writes");
            fill();
            if (failed()) return false;
            continue;
        }
        if (at_ == end_) return false;  // the end
        const char* begin = buffer_.data() + at_;
        const std::size_t length =
            found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - begin) : end_ - at_;
        ++number_;
        const std::size_t consumed = found != nullptr ? length + 1 : length;
        at_ += consumed;
        offset_ += consumed;
        std::string_view line(begin, length);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        if (line.size() > kMaxTraceLine) return fail(number_, "a line longer than any line a trace writes");
        if (std::memchr(line.data(), '\0', line.size()) != nullptr)
            return fail(number_, "a line that holds a NUL byte: a file cut short by a crash, or no trace");
        text = line;
        number = number_;
        return true;
    }
}

bool TraceFile::next(TraceLine& line) {
    std::string_view text;
    std::size_t number = 0;
    if (!nextText(text, number)) return false;
    line = TraceLine{};
    line.number = number;
    std::string reason;
    if (!readTraceLine(text, line, reason)) return fail(number, std::move(reason));
    return true;
}

bool TraceFile::seek(uint64_t offset, std::size_t number) {
    if (!owned_) return false;
    std::size_t part = 0;
    while (part + 1 < starts_.size() && starts_[part + 1] <= offset) ++part;
    if (part != part_ && !openPart(part)) return false;
    if (file_ == nullptr || seekTo(file_, offset - starts_[part]) != 0) return false;
    at_ = end_ = 0;
    eof_ = false;
    offset_ = offset;
    number_ = number;
    problem_ = {};
    return true;
}

}  // namespace zelsim
