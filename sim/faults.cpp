#include "faults.hpp"

#include <fstream>
#include <iterator>

namespace zelsim {
namespace {

// The message in loadFaultPlan states this limit as 1 MiB, so the two must change together.
constexpr std::size_t kMaxPlanFileBytes = 1 << 20;

// A fixed set of characters, independent of the locale; std::isspace would also be undefined for
// the negative values a plain char can hold.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The returned views point into text, so its characters must outlive them.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> found;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isSpace(text[i])) ++i;
        const std::size_t begin = i;
        while (i < text.size() && !isSpace(text[i])) ++i;
        // Blanks at the end of the text leave begin equal to i, and that empty word is not kept.
        if (i > begin) found.push_back(text.substr(begin, i - begin));
    }
    return found;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

int digitValue(char c, unsigned base) {
    int value = -1;
    if (c >= '0' && c <= '9') value = c - '0';
    else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
    // A digit too large for the base counts as no digit: 'a' is 10 in base 16 but -1 in base 10.
    return value >= 0 && static_cast<unsigned>(value) < base ? value : -1;
}

std::optional<uint64_t> digits(std::string_view text, unsigned base) {
    // Without this, an empty text would read as 0.
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        const int digit = digitValue(c, base);
        // Tests for overflow before multiplying, since afterwards the value would already have
        // wrapped. In base 10, after 1844674407370955161 a digit 5 still fits and gives
        // UINT64_MAX, while a digit 6 is refused.
        if (digit < 0 || value > (UINT64_MAX - static_cast<uint64_t>(digit)) / base) return std::nullopt;
        value = value * base + static_cast<uint64_t>(digit);
    }
    return value;
}

// Decimal, or hexadecimal after 0x.
std::optional<uint64_t> number(std::string_view text) {
    // A bare "0x" has nothing after the prefix, falls through to decimal and fails there on the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return digits(text.substr(2), 16);
    return digits(text, 10);
}

// One or two hexadecimal digits, with or without 0x.
std::optional<uint8_t> hexByte(std::string_view text) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    // The prefix is gone by now, so 0x3B and 3B both pass and 123 does not. At most two digits
    // remain, so the cast below loses nothing.
    if (text.size() > 2) return std::nullopt;
    const auto value = digits(text, 16);
    if (!value) return std::nullopt;
    return static_cast<uint8_t>(*value);
}

// In quotes, for a problem's one line: a control byte shows as \xHH, so that
// a stray one in a plan neither cuts the line short (the debug output ends at
// a zero) nor acts on a terminal.
std::string quoted(std::string_view text) {
    static const char hexDigits[] = "0123456789ABCDEF";
    std::string shown = "\"";
    for (const char c : text) {
        // A plain char may be negative, which would make the shift below give a wrong index. Bytes
        // from 0x80 up pass unchanged, so UTF-8 text stays readable.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            shown += c;
        } else {
            shown += "\\x";
            shown += hexDigits[byte >> 4];
            shown += hexDigits[byte & 0xF];
        }
    }
    return shown + "\"";
}

}  // namespace

// Classifies a request by its first byte and, for F5, by a service number. That number is byte 1,
// unless byte 1 is 00 or 06, in which case it is byte 2: F5 46 gives service 46, and F5 00 12
// gives 12. A request too short to hold the number keeps the default service, and an empty one
// keeps all the defaults.
RequestKind RequestKind::of(std::span<const uint8_t> request) noexcept {
    RequestKind kind;
    if (request.empty()) return kind;
    kind.code = request[0];
    if (request[0] == 0xF5 && request.size() >= 2) {
        if (request[1] != 0x00 && request[1] != 0x06) kind.service = request[1];
        else if (request.size() >= 3) kind.service = request[2];
    }
    return kind;
}

uint64_t RequestCounts::of(uint8_t code, std::optional<uint8_t> service) const noexcept {
    if (service) {
        const auto found = byService.find(static_cast<uint16_t>(code << 8 | *service));
        return found == byService.end() ? 0 : found->second;
    }
    const auto found = byCode.find(code);
    return found == byCode.end() ? 0 : found->second;
}

ExchangeCount countExchange(uint32_t link, uint64_t& exchanges, RequestCounts& requests,
                            std::span<const uint8_t> request) {
    ExchangeCount count;
    count.link = link;
    count.exchange = ++exchanges;
    count.kind = RequestKind::of(request);
    if (count.kind.code) {
        count.ofCode = ++requests.byCode[*count.kind.code];
        if (count.kind.service)
            count.ofService = ++requests.byService[static_cast<uint16_t>(*count.kind.code << 8 | *count.kind.service)];
    }
    count.seen = &requests;
    return count;
}

std::optional<FaultPlan::Rule> FaultPlan::parseRule(std::string_view text, std::string& problem) {
    const auto tokens = words(text);
    std::size_t at = 0;
    // The word after tokens[at], read as a number within [low, high].
    auto value = [&](uint64_t low, uint64_t high, const char* what,
                     std::string label = {}) -> std::optional<uint64_t> {
        const std::string word = label.empty() ? std::string(tokens[at]) : label;
        if (at + 1 >= tokens.size()) {
            problem = quoted(word) + " needs " + what;
            return std::nullopt;
        }
        const std::string_view given = tokens[at + 1];
        const auto read = number(given);
        if (!read || *read < low || *read > high) {
            problem = quoted(word) + " needs " + what + ", not " + quoted(given);
            return std::nullopt;
        }
        at += 2;
        return read;
    };

    Rule rule;
    if (at < tokens.size() && tokens[at] == "link") {
        const auto link = value(0, UINT32_MAX, "a link number");
        if (!link) return std::nullopt;
        rule.link = static_cast<uint32_t>(*link);
    }
    if (at >= tokens.size()) {
        problem = "a rule begins with exchange, every, from, request or after";
        return std::nullopt;
    }
    const std::string_view pick = tokens[at];
    if (pick == "exchange" || pick == "every" || pick == "from") {
        rule.pick = pick == "exchange" ? Pick::exchange : pick == "every" ? Pick::every : Pick::from;
        const auto n = value(1, UINT64_MAX, "an exchange count from 1");
        if (!n) return std::nullopt;
        rule.n = *n;
    } else if (pick == "request" || pick == "after") {
        rule.pick = pick == "request" ? Pick::request : Pick::after;
        if (at + 1 >= tokens.size()) {
            problem = quoted(pick) + " needs a request code in hexadecimal, such as 3B or F5:46";
            return std::nullopt;
        }
        const std::string_view kind = tokens[at + 1];
        const std::size_t colon = kind.find(':');
        const auto code = hexByte(kind.substr(0, colon));
        const auto service = colon == std::string_view::npos ? std::optional<uint8_t>(0) : hexByte(kind.substr(colon + 1));
        if (!code || !service) {
            problem = quoted(pick) + " needs a request code in hexadecimal, such as 3B or F5:46, not " + quoted(kind);
            return std::nullopt;
        }
        if (colon != std::string_view::npos && *code != 0xF5) {
            problem = "only the service requests (F5) have a service number, not " + quoted(kind);
            return std::nullopt;
        }
        rule.code = *code;
        if (colon != std::string_view::npos) rule.service = *service;
        ++at;
        const auto n = value(1, UINT64_MAX, "a request count from 1", std::string(pick) + " " + std::string(kind));
        if (!n) return std::nullopt;
        rule.n = *n;
    } else {
        problem = "a rule begins with exchange, every, from, request or after, not " + quoted(pick);
        return std::nullopt;
    }

    if (at >= tokens.size()) {
        problem = "the rule does nothing: name an action after " + quoted(pick);
        return std::nullopt;
    }
    FaultEffects& effects = rule.effects;
    while (at < tokens.size()) {
        const std::string_view action = tokens[at];
        auto once = [&](bool taken) {
            if (taken) problem = quoted(action) + " twice in one rule";
            return !taken;
        };
        // A failure code a host could take for anything but busy or success.
        const char* code = "a failure code from 1 to 65535 but 6 (busy: use \"busy\")";
        if (action == "send-error" || action == "receive-error") {
            auto& target = action == "send-error" ? effects.sendError : effects.receiveError;
            if (!once(target.has_value())) return std::nullopt;
            const auto failure = value(1, 0xFFFF, code);
            if (!failure) return std::nullopt;
            if (*failure == 6) {
                problem = quoted(action) + " needs " + code + ", not 6";
                return std::nullopt;
            }
            target = static_cast<uint16_t>(*failure);
        } else if (action == "negative" || action == "status") {
            auto& target = action == "negative" ? effects.negative : effects.status;
            if (!once(target.has_value())) return std::nullopt;
            const auto status = value(0, 0xFF, "a status from 0 to 255");
            if (!status) return std::nullopt;
            target = static_cast<uint8_t>(*status);
        } else if (action == "cut" || action == "echo") {
            auto& target = action == "cut" ? effects.cut : effects.echo;
            if (!once(target.has_value())) return std::nullopt;
            const auto count = value(0, 0xFFFF, action == "cut" ? "a byte count from 0 to 65535" : "a segment number from 0 to 65535");
            if (!count) return std::nullopt;
            target = static_cast<uint16_t>(*count);
        } else if (action == "busy") {
            if (!once(effects.busy.has_value())) return std::nullopt;
            const auto count = value(0, UINT32_MAX, "a count of busy answers");
            if (!count) return std::nullopt;
            effects.busy = static_cast<uint32_t>(*count);
        } else if (action == "delay") {
            if (!once(effects.delay.has_value())) return std::nullopt;
            const auto ms = value(0, kMaxDelayMilliseconds, "milliseconds from 0 to 60000");
            if (!ms) return std::nullopt;
            effects.delay = static_cast<uint32_t>(*ms);
        } else {
            problem = "no action " + quoted(action) +
                      " (send-error, receive-error, negative, status, cut, echo, busy, delay)";
            return std::nullopt;
        }
    }
    if (effects.sendError && (effects.receiveError || effects.negative || effects.status || effects.cut ||
                              effects.echo || effects.busy)) {
        problem = "\"send-error\" leaves no reply for another action to change";
        return std::nullopt;
    }
    if (effects.negative && effects.status) {
        problem = "\"negative\" and \"status\" are two replies: choose one";
        return std::nullopt;
    }
    return rule;
}

std::optional<FaultPlan> FaultPlan::parse(std::string_view text, const std::string& where, std::string& problem) {
    FaultPlan plan;
    std::size_t lineNumber = 0;
    // Decides whether a problem names a line: a plan without a newline, as a setting usually is,
    // gets no line number.
    const bool lines = text.find('\n') != std::string_view::npos;
    while (!text.empty()) {
        ++lineNumber;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // The comment is cut off before the line is split, so a semicolon after # starts no rule:
        // "every 2 busy 1 # a; b" is one rule. Without a #, find returns npos and substr keeps the
        // whole line.
        line = line.substr(0, line.find('#'));
        while (true) {
            const std::size_t semicolon = line.find(';');
            const std::string_view piece = trimmed(line.substr(0, semicolon));
            // Blank lines, comment lines and a semicolon at the end all leave empty pieces, which
            // are skipped. A text with nothing else gives a plan without rules, not a failure.
            if (!piece.empty()) {
                std::string wrong;
                auto rule = parseRule(piece, wrong);
                if (!rule) {
                    problem = "fault plan " + where + (lines ? " line " + std::to_string(lineNumber) : "") +
                              ", rule " + quoted(piece) + ": " + wrong;
                    // Rules already read are dropped with the plan, so a caller never gets part of
                    // one.
                    return std::nullopt;
                }
                plan.rules_.push_back(std::move(*rule));
            }
            if (semicolon == std::string_view::npos) break;
            line = line.substr(semicolon + 1);
        }
    }
    return plan;
}

bool FaultPlan::picks(const Rule& rule, const ExchangeCount& count) noexcept {
    if (rule.link && *rule.link != count.link) return false;
    switch (rule.pick) {
        case Pick::exchange: return count.exchange == rule.n;
        case Pick::every: return count.exchange % rule.n == 0;
        case Pick::from: return count.exchange >= rule.n;
        case Pick::request:
            if (count.kind.code != rule.code) return false;
            if (!rule.service) return count.ofCode == rule.n;
            return count.kind.service == rule.service && count.ofService == rule.n;
        case Pick::after: {
            // The N-th such request came before this exchange: the link is down from there.
            if (count.seen == nullptr) return false;
            const bool oneOfThem = count.kind.code == rule.code && (!rule.service || count.kind.service == rule.service);
            return count.seen->of(rule.code, rule.service) - (oneOfThem ? 1 : 0) >= rule.n;
        }
    }
    return false;
}

// Merges field by field: a later rule replaces only the effects it names. If "negative 32 cut 4"
// and then "status 7" both apply, the total is status 7 with cut 4.
FaultEffects FaultPlan::effects(const ExchangeCount& count) const {
    FaultEffects total;
    for (const Rule& rule : rules_) {
        if (!picks(rule, count)) continue;
        const FaultEffects& e = rule.effects;
        if (e.sendError) total.sendError = e.sendError;
        if (e.receiveError) total.receiveError = e.receiveError;
        // Setting either of these two clears the other, so the total never asks for two different
        // replies.
        if (e.negative) total.negative = e.negative, total.status.reset();
        if (e.status) total.status = e.status, total.negative.reset();
        if (e.cut) total.cut = e.cut;
        if (e.echo) total.echo = e.echo;
        if (e.busy) total.busy = e.busy;
        if (e.delay) total.delay = e.delay;
    }
    return total;
}

std::optional<FaultPlan> loadFaultPlan(const char* setting, std::string& problem) {
    // An unset or empty setting means a plan without rules, which is a success; an empty optional
    // is kept for errors.
    if (setting == nullptr || *setting == '\0') return FaultPlan{};
    const std::string_view text(setting);
    if (text.front() != '@') return FaultPlan::parse(text, "ZEL2_SIM_FAULTS", problem);

    const std::string path(text.substr(1));
    std::ifstream in(path, std::ios::binary);
    // A setting of just "@" names no file and is reported like one that cannot be opened.
    if (path.empty() || !in) {
        problem = "fault plan file " + quoted(path) + " (ZEL2_SIM_FAULTS) cannot be opened";
        return std::nullopt;
    }
    std::string content;
    char buffer[4096];
    // The last, shorter block makes read fail yet still delivers bytes, so gcount is checked as
    // well; otherwise the end of the file would be lost.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        content.append(buffer, static_cast<std::size_t>(in.gcount()));
        // Checked after each block, so an oversized file is given up early instead of being read
        // whole into memory.
        if (content.size() > kMaxPlanFileBytes) {
            problem = "fault plan file " + quoted(path) + " is larger than 1 MiB";
            return std::nullopt;
        }
    }
    // The loop ends in the same way at the end of the file and on a read error. Only bad tells
    // them apart, and it keeps a partly read plan from being used.
    if (in.bad()) {
        problem = "fault plan file " + quoted(path) + " cannot be read";
        return std::nullopt;
    }
    // A byte order mark, as some Windows editors begin a file with, is no rule.
    const std::string_view bom = "\xEF\xBB\xBF";
    // Left in place, the mark would stick to the first word, and a rule such as "every 2 busy 1"
    // would be refused for an unknown beginning.
    const std::string_view rules = std::string_view(content).starts_with(bom)
                                       ? std::string_view(content).substr(bom.size())
                                       : std::string_view(content);
    return FaultPlan::parse(rules, quoted(path), problem);
}

}  // namespace zelsim
