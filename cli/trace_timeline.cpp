// trace timeline: a trace drawn as one self-contained HTML page, one lane per
// link, each exchange where its time puts it, each transfer a bar that opens
// to its exchanges, refusals and failures in colour with their meaning on
// hover, process starts and idle gaps marked. Nothing in the page is fetched:
// the picture is inline SVG, with a few lines of inline script that open the
// bars. The trace is read twice, a line at a time: once for its span, its
// links and its idle gaps, once to draw. Where one column of the drawing
// holds several exchanges, they are drawn as one element, so the page holds
// at most kMaxElements elements whatever the trace's size, and the memory is
// that of a few lines and of one drawn column per lane.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <queue>
#include <string>
#include <vector>

#include "../host/files.hpp"
#include "common.hpp"
#include "local_files.hpp"
#include "trace_exchanges.hpp"
#include "trace_transfers.hpp"
#include "traces.hpp"

namespace zel2cli {
namespace {

constexpr std::size_t kMaxElements = 20000;  // elements of the whole page, at most
constexpr std::size_t kMaxLanes = 64;        // links drawn; the others are named in the page's facts
constexpr std::size_t kMaxGaps = 24;         // idle gaps drawn narrowed
constexpr int kGapWidth = 24;                // pixels of a narrowed gap
constexpr int kLeft = 96;                    // the lanes' labels
constexpr int kTop = 34;                     // the time axis
constexpr int kLaneHeight = 46;
constexpr std::size_t kTitleRoom = 400;      // characters of a hover text

struct TimelineOptions {
    TraceOptions trace;
    std::string output;
    int width = 1200;
};

// ---- Text ------------------------------------------------------------------------

std::string escaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default:
                // Control bytes do not belong in the page; a trace's texts are ASCII.
                out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
        }
    }
    return out;
}

std::string hover(std::string text) {
    if (text.size() > kTitleRoom) text = text.substr(0, kTitleRoom - 3) + "...";
    return "<title>" + escaped(text) + "</title>";
}

std::string number(double value, int decimals = 1) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// A span of microseconds as people read it: "850 us", "12.3 ms", "4.2 s", "3 h 12 min".
std::string spanText(double us) {
    if (us < 1000) return number(us, 0) + " us";
    if (us < 1e6) return number(us / 1000, us < 1e4 ? 3 : 1) + " ms";
    if (us < 600e6) return number(us / 1e6, us < 1e7 ? 3 : 1) + " s";
    const auto minutes = static_cast<long long>(us / 60e6);
    if (minutes < 600) return std::to_string(minutes) + " min";
    return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
}

std::string plural(uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// ---- The scale ------------------------------------------------------------------------

// Where a time (microseconds, or a line number in a trace without times)
// falls in the drawing: linear, but for the longest idle gaps, each drawn
// kGapWidth pixels wide.
class Scale {
public:
    struct Gap {
        int64_t from, to;
    };
    void set(int64_t first, int64_t last, std::vector<Gap> gaps, int width) {
        first_ = first;
        width_ = width;
        std::sort(gaps.begin(), gaps.end(), [](const Gap& a, const Gap& b) { return a.from < b.from; });
        gaps_ = std::move(gaps);
        double active = static_cast<double>(std::max<int64_t>(last - first, 1));
        for (const Gap& gap : gaps_) active -= static_cast<double>(gap.to - gap.from);
        perPixel_ = std::max(active, 1.0) / (width - static_cast<double>(kGapWidth) * static_cast<double>(gaps_.size()));
    }
    // Pixels from the drawing's left edge, 0 to width.
    double at(int64_t t) const {
        double x = 0;
        int64_t from = first_;
        for (const Gap& gap : gaps_) {
            if (t < gap.from) break;
            x += static_cast<double>(gap.from - from) / perPixel_;
            if (t < gap.to) return clamp(x + kGapWidth * static_cast<double>(t - gap.from) / static_cast<double>(gap.to - gap.from));
            x += kGapWidth;
            from = gap.to;
        }
        return clamp(x + static_cast<double>(t - from) / perPixel_);
    }
    // The time at a pixel; in a narrowed gap, its start.
    int64_t time(double x) const {
        int64_t from = first_;
        double left = 0;
        for (const Gap& gap : gaps_) {
            const double gapAt = left + static_cast<double>(gap.from - from) / perPixel_;
            if (x < gapAt) break;
            if (x < gapAt + kGapWidth) return gap.from;
            left = gapAt + kGapWidth;
            from = gap.to;
        }
        return from + static_cast<int64_t>((x - left) * perPixel_);
    }
    const std::vector<Gap>& gaps() const { return gaps_; }
    double perPixel() const { return perPixel_; }

private:
    double clamp(double x) const { return std::clamp(x, 0.0, static_cast<double>(width_)); }
    int64_t first_ = 0;
    int width_ = 1;
    double perPixel_ = 1;
    std::vector<Gap> gaps_;
};

// ---- The first reading: span, links, gaps ------------------------------------------

struct Survey {
    bool timed = true;  // every exchange drawn has its times
    std::optional<int64_t> firstTime, lastTime;
    std::size_t firstLine = SIZE_MAX, lastLine = 0;
    std::string firstText, lastText;  // time= of the first and the last line drawn
    std::map<uint32_t, uint64_t> links;  // link -> exchanges
    uint64_t exchanges = 0, processes = 0, refusals = 0, failures = 0;
    std::map<std::string, uint64_t> results;  // transfers by result
    uint64_t transfers = 0;
    // The longest idle stretches between exchanges, shortest on top.
    std::priority_queue<std::pair<int64_t, int64_t>, std::vector<std::pair<int64_t, int64_t>>,
                        std::greater<std::pair<int64_t, int64_t>>>
        gaps;  // (length, start)
    std::optional<int64_t> busyUntil;
};

// The exchange's stretch in the drawing's units: microseconds, or lines.
std::pair<int64_t, int64_t> stretch(const Exchange& exchange, bool timed) {
    if (!timed) {
        const auto first = static_cast<int64_t>(exchange.line());
        return {first, static_cast<int64_t>(exchange.lastLine()) + 1};
    }
    const int64_t start = exchange.start().value_or(0);
    return {start, std::max(start, exchange.end().value_or(start))};
}

std::pair<int64_t, int64_t> stretch(const Transfer& t, bool timed) {
    if (!timed) return {static_cast<int64_t>(t.firstLine), static_cast<int64_t>(t.lastLine) + 1};
    const int64_t start = t.start.value_or(0);
    return {start, std::max(start, t.end.value_or(start))};
}

bool hasTimes(const Exchange& exchange) {
    for (const zelsim::TraceLine* line : {exchange.send, exchange.receive, exchange.processLine ? &*exchange.processLine : nullptr})
        if (line != nullptr && !line->time) return false;
    return true;
}

bool survey(const std::string& file, const TraceOptions& options, const TraceFilter& filter, Survey& s,
            std::string& problem) {
    Exchanges exchanges;
    if (!exchanges.open(file, problem)) return false;
    Transfers transfers(options);
    Exchange exchange;
    const auto note = [&s](std::size_t first, std::size_t last, const std::optional<int64_t>& start,
                           const std::optional<int64_t>& end, const std::string& text) {
        s.firstLine = std::min(s.firstLine, first);
        s.lastLine = std::max(s.lastLine, last);
        if (start && (!s.firstTime || *start < *s.firstTime)) {
            s.firstTime = start;
            s.firstText = text;
        }
        if (end && (!s.lastTime || *end > *s.lastTime)) s.lastTime = end;
    };
    const auto drain = [&] {
        Transfer t;
        while (transfers.takeEnded(t)) {
            if (!t.kept) continue;
            ++s.transfers;
            ++s.results[t.resultName()];
            note(t.firstLine, t.lastLine, t.start, t.end, t.startText);
        }
    };
    while (exchanges.next(exchange)) {
        const bool kept = filter.keeps(exchange);
        const uint64_t id = transfers.place(exchange, kept);
        drain();
        if (!kept) continue;
        s.timed = s.timed && hasTimes(exchange);
        if (exchange.process()) {
            ++s.processes;
            note(exchange.line(), exchange.line(), exchange.start(), exchange.start(), exchange.first().timeText);
            continue;
        }
        ++s.exchanges;
        ++s.links[exchange.link()];
        const ExchangeOutcome outcome = describeOutcome(exchange, options);
        s.refusals += outcome.refused;
        s.failures += outcome.failed;
        if (id == 0)
            note(exchange.line(), exchange.lastLine(), exchange.start(), exchange.end(), exchange.first().timeText);
        // An idle stretch: the time from the last reply of any link to this send.
        if (const auto start = exchange.start()) {
            if (s.busyUntil && *start > *s.busyUntil) {
                s.gaps.emplace(*start - *s.busyUntil, *s.busyUntil);
                if (s.gaps.size() > kMaxGaps) s.gaps.pop();
            }
            const int64_t end = std::max(*start, exchange.end().value_or(*start));
            if (!s.busyUntil || end > *s.busyUntil) s.busyUntil = end;
        }
    }
    transfers.finish();
    drain();
    if (!exchanges.problem().empty()) {
        problem = exchanges.problem();
        return false;
    }
    return true;
}

// The gaps worth narrowing: the longest ones, each of which would otherwise
// take more than twice a narrowed gap's width, together at most half the drawing.
std::vector<Scale::Gap> narrowed(Survey& s, int64_t first, int64_t last, int width) {
    std::vector<std::pair<int64_t, int64_t>> longest;
    while (!s.gaps.empty()) {
        longest.push_back(s.gaps.top());
        s.gaps.pop();
    }
    std::sort(longest.rbegin(), longest.rend());
    std::vector<Scale::Gap> chosen;
    double active = static_cast<double>(std::max<int64_t>(last - first, 1));
    for (const auto& [length, from] : longest) {
        const std::size_t count = chosen.size() + 1;
        if (static_cast<double>(count * kGapWidth) > width / 2.0) break;
        const double rest = active - static_cast<double>(length);
        const double perPixel = std::max(rest, 1.0) / (width - static_cast<double>(count * kGapWidth));
        if (static_cast<double>(length) / perPixel < 2.0 * kGapWidth) break;
        chosen.push_back({from, from + length});
        active = rest;
    }
    return chosen;
}

// ---- The page ---------------------------------------------------------------------

// The output: written as an upload is, into a part file of a private folder,
// moved over OUT only once all of it is there.
class Page {
public:
    explicit Page(const std::string& path) : file_(path) {}
    bool open(std::string& problem) { return file_.open(problem); }
    void put(const std::string& text) { file_.write(text); }
    // An element's markup, counted (a title within it counts as one more).
    void element(const std::string& markup, std::size_t elements) {
        put(markup);
        elements_ += elements;
    }
    bool commit(std::string& problem) { return file_.commit(problem); }
    std::size_t elements() const { return elements_; }
    uint64_t bytes() const { return file_.bytes(); }

private:
    OutputFile file_;
    std::size_t elements_ = 0;
};

std::string rect(const std::string& cls, double x, double y, double w, double h, const std::string& extra = {}) {
    return "<rect class=\"" + cls + "\" x=\"" + number(x) + "\" y=\"" + number(y) + "\" width=\"" +
           number(std::max(w, 1.0)) + "\" height=\"" + number(h) + "\"" + extra + ">";
}

// What an exchange or a stretch of them came to, for its colour.
struct Marks {
    uint64_t exchanges = 0, transfers = 0, refused = 0, failed = 0;
    std::size_t firstLine = SIZE_MAX, lastLine = 0;
    std::string firstBad;  // the first refusal or failure, described
    void add(const Marks& other) {
        exchanges += other.exchanges;
        transfers += other.transfers;
        refused += other.refused;
        failed += other.failed;
        firstLine = std::min(firstLine, other.firstLine);
        lastLine = std::max(lastLine, other.lastLine);
        if (firstBad.empty()) firstBad = other.firstBad;
    }
    std::string colour() const { return refused != 0 ? " refused" : failed != 0 ? " failed" : ""; }
    std::string text(const std::string& what) const {
        std::string out = what + ", lines " + std::to_string(firstLine) + "-" + std::to_string(lastLine);
        if (refused != 0) out += "; " + plural(refused, "refusal", "refusals");
        if (failed != 0) out += "; " + plural(failed, "failure", "failures");
        if (!firstBad.empty()) out += "; the first: " + firstBad;
        return out;
    }
};

// One column stretch of a lane, or of a transfer's opened row: one item
// drawn as it is, or several drawn as one.
struct Cell {
    int firstColumn = 0, lastColumn = 0;
    double x1 = 0, y = 0, height = 0;
    Marks marks;
    std::string single;  // the markup of the one item, while there is one
    std::size_t singleElements = 0;
    bool alone = true;
};

// A row's markup as it is drawn: the page's, or a transfer's opened row's.
struct Row {
    std::optional<Cell> pending;
    std::string markup;      // a transfer's row only: kept until the transfer ends
    std::size_t elements = 0;
    int floorColumn = 0;     // a transfer's row begins no further left than the transfer
};

class Drawing {
public:
    Drawing(Page& page, const Scale& scale, const TraceOptions& options, bool timed, int width, int column)
        : page_(page), scale_(scale), options_(options), timed_(timed), width_(width), column_(column) {}

    void lane(uint32_t link, std::size_t index) { lanes_[link].index = index; }
    bool drawn(uint32_t link) const { return lanes_.count(link) != 0; }

    // An exchange outside any transfer.
    void exchange(const Exchange& exchange) {
        Lane& lane = lanes_.at(exchange.link());
        const auto [start, end] = stretch(exchange, timed_);
        const ExchangeOutcome outcome = describeOutcome(exchange, options_);
        const double x0 = scale_.at(start), x1 = scale_.at(end), y = top(lane) + 6;
        const Marks marks = marksOf(exchange, outcome);
        place(lane.row, false, x0, x1, y, 18, marks, 2, [&] {
            return rect("ex" + marks.colour(), kLeft + x0, y, x1 - x0, 18,
                        " data-line=\"" + std::to_string(exchange.line()) + "\"") +
                   hover(describe(exchange, outcome)) + "</rect>";
        });
    }

    // An exchange of a transfer under way, into the row the transfer opens to.
    void within(uint64_t id, const Exchange& exchange) {
        if (!drawn(exchange.link())) return;
        const Lane& lane = lanes_.at(exchange.link());
        Row& row = opened_[id];
        const auto [start, end] = stretch(exchange, timed_);
        const ExchangeOutcome outcome = describeOutcome(exchange, options_);
        const double x0 = scale_.at(start), x1 = scale_.at(end), y = top(lane) + 28;
        if (!row.pending && row.markup.empty()) row.floorColumn = columnOf(x0);
        const Marks marks = marksOf(exchange, outcome);
        place(row, true, x0, x1, y, 12, marks, 2, [&] {
            return rect("seg" + marks.colour() + (outcome.again ? " again" : ""), kLeft + x0, y, x1 - x0, 12) +
                   hover(describe(exchange, outcome)) + "</rect>";
        });
    }

    // A transfer at its end: a bar, and the row of its exchanges, shut.
    void transfer(const Transfer& t) {
        Row row;
        if (const auto found = opened_.find(t.id); found != opened_.end()) {
            row = std::move(found->second);
            opened_.erase(found);
        }
        if (!t.kept || !drawn(t.link)) return;
        flush(row, true);
        Lane& lane = lanes_.at(t.link);
        const auto [start, end] = stretch(t, timed_);
        const double x0 = scale_.at(start), x1 = scale_.at(end), y = top(lane) + 6;
        Marks marks;
        marks.transfers = 1;
        marks.exchanges = t.exchanges;
        marks.firstLine = t.firstLine;
        marks.lastLine = t.lastLine;
        marks.refused = t.result == Transfer::Result::refused;
        marks.failed = t.result == Transfer::Result::failed || t.result == Transfer::Result::unfinished;
        if (t.result != Transfer::Result::done)
            marks.firstBad = std::string(t.kindName()) + " of " + t.program + ": " + t.outcome;
        place(lane.row, false, x0, x1, y, 18, marks, 4 + row.elements, [&] { return barOf(t, x0, x1, y, row); });
    }

    static std::string barOf(const Transfer& t, double x0, double x1, double y, const Row& row) {
        std::string text = std::string(t.kindName()) + " of " + t.program + ", link " + std::to_string(t.link) +
                           ": " + plural(t.segments, "segment", "segments") +
                           (t.resends != 0 ? " (" + std::to_string(t.resends) + " resent)" : "") + ", " +
                           plural(t.bytes, "byte", "bytes") + " -> " +
                           (t.result == Transfer::Result::done ? std::string("done") : t.outcome) + " [";
        if (const auto time = t.milliseconds(); time && *time >= 0) text += millisecondsText(*time) + ", ";
        text += "lines " + std::to_string(t.firstLine) + "-" + std::to_string(t.lastLine) + "]";
        if (!t.startText.empty()) text += " at " + t.startText;
        text += "; click to open its exchanges";
        return "<g class=\"transfer " + std::string(t.resultName()) + "\" data-transfer=\"" + std::to_string(t.id) +
               "\">" + rect("bar", kLeft + x0, y, x1 - x0, 18) + hover(text) +
               "</rect><g class=\"segments\" display=\"none\">" + row.markup + "</g></g>";
    }

    // A process's first call: a line across every lane, those close together drawn as one.
    void process(const Exchange& exchange) {
        const zelsim::TraceLine& line = *exchange.processLine;
        const int64_t at = timed_ ? line.time.value_or(0) : static_cast<int64_t>(line.number);
        const double x = scale_.at(at);
        const int column = columnOf(x) / 4;
        if (process_ && column <= process_->column) {
            ++process_->count;
            return;
        }
        flushProcess();
        process_ = Process{column, x, 1,
                           "process " + std::to_string(line.pid) + " " + line.exe +
                               (line.timeText.empty() ? "" : " began at " + line.timeText) + " (line " +
                               std::to_string(line.number) + ")"};
    }

    void finish() {
        for (auto& [link, lane] : lanes_) flush(lane.row, false);
        flushProcess();
    }

private:
    struct Lane {
        std::size_t index = 0;
        Row row;
    };
    struct Process {
        int column;
        double x;
        uint64_t count;
        std::string first;
    };

    double top(const Lane& lane) const { return kTop + static_cast<double>(lane.index) * kLaneHeight; }
    int columnOf(double x) const { return std::min(static_cast<int>(x) / column_, (width_ - 1) / column_); }

    static Marks marksOf(const Exchange& exchange, const ExchangeOutcome& outcome) {
        Marks marks;
        marks.exchanges = 1;
        marks.firstLine = exchange.line();
        marks.lastLine = exchange.lastLine();
        marks.refused = outcome.refused;
        marks.failed = outcome.failed;
        if (outcome.refused || outcome.failed)
            marks.firstBad =
                "line " + std::to_string(exchange.line()) + ", " + requestOf(exchange).text + " -> " + outcome.text;
        return marks;
    }

    static std::string describe(const Exchange& exchange, const ExchangeOutcome& outcome) {
        std::string text = "line " + std::to_string(exchange.line()) + ", link " + std::to_string(exchange.link()) +
                           ": " + requestOf(exchange).text + " -> " + outcome.text;
        if (const auto time = milliseconds(exchange); time && *time >= 0) text += " [" + millisecondsText(*time) + "]";
        if (!exchange.first().timeText.empty()) text += " at " + exchange.first().timeText;
        return text;
    }

    // Puts an item into a row: into the pending cell when it begins in a
    // column the cell reaches (the cell is then drawn as one element), else
    // after the pending cell is drawn. The cells of a row never share a
    // column, so a row of C columns holds at most C cells. An item's markup
    // is made only when it begins a cell.
    template <typename Markup>
    void place(Row& row, bool opened, double x0, double x1, double y, double height, const Marks& marks,
               std::size_t elements, const Markup& markup) {
        const int first = std::max(columnOf(x0), row.floorColumn), last = std::max(columnOf(x1), first);
        if (row.pending && first <= row.pending->lastColumn) {
            Cell& cell = *row.pending;
            cell.lastColumn = std::max(cell.lastColumn, last);
            cell.x1 = std::max(cell.x1, x1);
            cell.marks.add(marks);
            cell.alone = false;
            cell.single.clear();
            return;
        }
        flush(row, opened);
        row.pending = Cell{first, last, x1, y, height, marks, markup(), elements, true};
    }

    void flush(Row& row, bool opened) {
        if (!row.pending) return;
        const Cell& cell = *row.pending;
        std::string markup = cell.single;
        std::size_t elements = cell.singleElements;
        if (!cell.alone) {
            const Marks& m = cell.marks;
            std::string what = plural(m.exchanges, "exchange", "exchanges");
            if (m.transfers != 0) what += " (" + plural(m.transfers, "transfer", "transfers") + " among them)";
            const double x0 = static_cast<double>(cell.firstColumn * column_);
            markup = rect("agg" + m.colour(), kLeft + x0, cell.y, std::max(cell.x1 - x0, static_cast<double>(column_)),
                          cell.height, " data-exchanges=\"" + std::to_string(m.exchanges) + "\"") +
                     hover(m.text(what + " drawn as one")) + "</rect>";
            elements = 2;
        }
        if (opened) {
            row.markup += markup;
            row.elements += elements;
        } else {
            page_.element(markup, elements);
        }
        row.pending.reset();
    }

    void flushProcess() {
        if (!process_) return;
        const double x = kLeft + process_->x;
        const double bottom = kTop + static_cast<double>(lanes_.size()) * kLaneHeight;
        const std::string text = process_->count == 1 ? process_->first
                                                      : plural(process_->count, "process", "processes") +
                                                            " began here; the first: " + process_->first;
        page_.element("<line class=\"process\" x1=\"" + number(x) + "\" y1=\"" + number(kTop - 6) + "\" x2=\"" +
                          number(x) + "\" y2=\"" + number(bottom) + "\">" + hover(text) + "</line>",
                      2);
        process_.reset();
    }

    Page& page_;
    const Scale& scale_;
    const TraceOptions& options_;
    bool timed_;
    int width_, column_;
    std::map<uint32_t, Lane> lanes_;
    std::map<uint64_t, Row> opened_;  // transfer id -> its row, while it is under way
    std::optional<Process> process_;
};

// ---- The command -------------------------------------------------------------------

constexpr const char* kStyle = R"(body{font:14px sans-serif;margin:16px;color:#222}
h1{font-size:18px;margin:0 0 6px}
p{margin:4px 0}
.legend span{display:inline-block;padding:1px 8px;margin-right:6px;border-radius:3px;color:#fff}
svg{background:#fff;border:1px solid #ccc}
.lane{fill:#f6f7f9}
.lane.even{fill:#eceef2}
.label{font:12px sans-serif;fill:#333}
.tick{stroke:#ccc}
.ticktext{font:11px sans-serif;fill:#666}
.ex{fill:#4a7fc1}
.bar{fill:#3f9e5a;cursor:pointer}
.transfer.refused .bar{fill:#d64541}
.transfer.failed .bar{fill:#8e44ad}
.transfer.unfinished .bar{fill:#e67e22}
.transfer.open .bar{stroke:#000;stroke-width:1}
.seg{fill:#7fb58e}
.seg.again{fill:#e6c229}
.agg{fill:#98a2ad}
.refused{fill:#d64541}
.failed{fill:#8e44ad}
.gap{fill:url(#hatch)}
.gaptext{font:11px sans-serif;fill:#444}
.process{stroke:#333;stroke-width:1;stroke-dasharray:3 2}
)";

constexpr const char* kScript = R"(<script>
(function () {
  function toggle(g, open) {
    var row = g.querySelector('g.segments');
    if (!row) return;
    if (open === undefined) open = row.getAttribute('display') === 'none';
    row.setAttribute('display', open ? 'inline' : 'none');
    g.classList.toggle('open', open);
  }
  var bars = document.querySelectorAll('g.transfer');
  bars.forEach(function (g) { g.addEventListener('click', function () { toggle(g); }); });
  var all = document.getElementById('all');
  all.addEventListener('click', function () {
    var open = all.getAttribute('data-open') !== '1';
    bars.forEach(function (g) { toggle(g, open); });
    all.setAttribute('data-open', open ? '1' : '0');
    all.textContent = open ? 'shut every transfer' : 'open every transfer';
  });
  if (location.hash === '#open') all.click();
  document.getElementById('drawn').textContent =
    document.getElementsByTagName('*').length + ' elements in the page';
})();
</script>
)";

std::string facts(const Survey& s, const Scale& scale, std::size_t lanes, int column) {
    std::string text = plural(s.exchanges, "exchange", "exchanges") + " on " + plural(s.links.size(), "link", "links");
    if (s.links.size() > lanes) text += " (the first " + std::to_string(lanes) + " drawn; --link picks one)";
    text += ", " + plural(s.transfers, "transfer", "transfers");
    if (!s.results.empty()) {
        std::string parts;
        for (const auto& [result, count] : s.results) parts += (parts.empty() ? "" : ", ") + std::to_string(count) + " " + result;
        text += " (" + parts + ")";
    }
    text += ", " + plural(s.refusals, "refusal", "refusals") + ", " + plural(s.failures, "failure", "failures") +
            ", " + plural(s.processes, "process", "processes") + "; lines " + std::to_string(s.firstLine) + "-" +
            std::to_string(s.lastLine);
    if (s.timed && !s.firstText.empty()) text += ", from " + s.firstText;
    text += ". ";
    text += s.timed ? "Drawn by time, " + spanText(scale.perPixel() * column) + " a column"
                    : "The trace has no times: drawn by line, " + number(scale.perPixel() * column, 1) + " lines a column";
    if (!scale.gaps().empty())
        text += "; " + plural(scale.gaps().size(), "idle gap", "idle gaps") + " narrowed to " +
                std::to_string(kGapWidth) + " px (hatched)";
    text += ". Where a column holds several exchanges they are drawn as one grey element, red with a refusal, "
            "violet with a failure among them. Hover for what each is; click a transfer's bar to open its exchanges.";
    return text;
}

int timeline(const Context& c, const std::string& file, const TimelineOptions& options) {
    const std::string command = "trace timeline";
    const auto fail = [&](const std::string& problem, int exit) {
        std::fflush(stdout);
        if (c.json) record(c, command, ZEL_ERR_LOCAL_FILE, problem, Json::object());
        else std::fprintf(stderr, "zel2: %s: %s\n", command.c_str(), problem.c_str());
        return exit;
    };
    if (file == "-") return fail("reads a file, not standard input: it reads the trace twice", kUsage);
    TraceFilter filter(options.trace);
    std::string problem;
    if (!filter.prepare(problem)) return fail(problem, kUsage);
    Survey s;
    if (!survey(file, options.trace, filter, s, problem)) return fail(problem, kCallFailed);
    if (s.exchanges == 0) return fail("the trace \"" + file + "\" holds no exchange to draw" +
                                          (filter.any() ? " within the filters" : ""), kCallFailed);

    // The lanes, and the column width that keeps the page within kMaxElements:
    // a lane's row of C columns draws at most 6 C elements (a transfer of k
    // columns: its group, bar, title, row and 2 k cells; an exchange or a
    // stretch drawn as one: 2).
    std::vector<uint32_t> links;
    for (const auto& [link, count] : s.links)
        if (links.size() < kMaxLanes) links.push_back(link);
    const int width = options.width;
    // The rest: the head, legend and axis (under 64), 3 a lane, 4 a gap, 2
    // a process marker (one per 4 columns at most), and a column more per lane.
    const std::size_t perColumn = 6 * links.size();
    const std::size_t fixed = 64 + 3 * links.size() + 4 * kMaxGaps + 2 * static_cast<std::size_t>(width / 4 + 1) + perColumn;
    const int column = static_cast<int>(
        std::max<std::size_t>(1, (perColumn * static_cast<std::size_t>(width) + (kMaxElements - fixed) - 1) / (kMaxElements - fixed)));

    Scale scale;
    const int64_t first = s.timed ? s.firstTime.value_or(0) : static_cast<int64_t>(s.firstLine);
    const int64_t last = s.timed ? s.lastTime.value_or(first) : static_cast<int64_t>(s.lastLine) + 1;
    scale.set(first, last, s.timed ? narrowed(s, first, last, width) : std::vector<Scale::Gap>{}, width);

    Page page(options.output);
    if (!page.open(problem)) return fail(problem, kCallFailed);
    const int height = kTop + static_cast<int>(links.size()) * kLaneHeight + 8;
    const int svgWidth = kLeft + width + 16;
    page.put("<!DOCTYPE html>\n");
    page.element("<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" +
                     escaped("zel2 trace timeline: " + file) + "</title><style>" + kStyle + "</style></head><body>\n",
                 6);
    page.element("<h1>" + escaped("Trace timeline: " + file) + "</h1>\n<p class=\"facts\">" +
                     escaped(facts(s, scale, links.size(), column)) + "</p>\n",
                 2);
    page.element("<p class=\"legend\"><span style=\"background:#4a7fc1\">exchange</span><span "
                 "style=\"background:#3f9e5a\">transfer</span><span style=\"background:#d64541\">refused</span><span "
                 "style=\"background:#8e44ad\">failed</span><span style=\"background:#e67e22\">unfinished</span><span "
                 "style=\"background:#e6c229\">asked again</span><span style=\"background:#98a2ad\">several drawn "
                 "as one</span><button id=\"all\" type=\"button\">open every transfer</button></p>\n",
                 9);
    page.element("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(svgWidth) + "\" height=\"" +
                     std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(svgWidth) + " " +
                     std::to_string(height) +
                     "\"><defs><pattern id=\"hatch\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
                     "patternTransform=\"rotate(45)\"><rect width=\"6\" height=\"6\" fill=\"#fafafa\"></rect><line "
                     "x1=\"0\" y1=\"0\" x2=\"0\" y2=\"6\" stroke=\"#bbb\" stroke-width=\"2\"></line></pattern></defs>\n",
                 5);
    // The lanes.
    Drawing drawing(page, scale, options.trace, s.timed, width, column);
    for (std::size_t i = 0; i < links.size(); ++i) {
        drawing.lane(links[i], i);
        const double y = kTop + static_cast<double>(i) * kLaneHeight;
        page.element("<g class=\"lanes\" data-link=\"" + std::to_string(links[i]) + "\">" +
                         rect(i % 2 == 0 ? "lane" : "lane even", kLeft, y, width, kLaneHeight - 2) + "</rect><text class=\"label\" x=\"8\" y=\"" +
                         number(y + 20) + "\">link " + std::to_string(links[i]) + "</text></g>\n",
                     3);
    }
    // The time axis: ticks with the time since the first exchange.
    for (int i = 0; i <= 8; ++i) {
        const double x = width * i / 8.0;
        const int64_t at = scale.time(std::min(x, width - 0.5));
        const std::string label = s.timed ? "+" + spanText(static_cast<double>(at - first)) : "line " + std::to_string(at);
        const char* anchor = i == 0 ? "start" : i == 8 ? "end" : "middle";
        page.element("<line class=\"tick\" x1=\"" + number(kLeft + x) + "\" y1=\"" + number(kTop - 4) + "\" x2=\"" +
                         number(kLeft + x) + "\" y2=\"" + number(height - 8) + "\"></line><text class=\"ticktext\" x=\"" +
                         number(kLeft + x) + "\" y=\"" + number(kTop - 10) + "\" text-anchor=\"" + anchor + "\">" +
                         escaped(label) + "</text>\n",
                     2);
    }
    // The idle gaps drawn narrowed.
    for (const Scale::Gap& gap : scale.gaps()) {
        const double x = kLeft + scale.at(gap.from);
        const std::string length = spanText(static_cast<double>(gap.to - gap.from));
        page.element("<g class=\"idle\">" + rect("gap", x, kTop, kGapWidth, height - kTop - 8) +
                         hover("idle for " + length) + "</rect><text class=\"gaptext\" transform=\"translate(" +
                         number(x + kGapWidth / 2.0 + 4) + " " + number(height - 12) + ") rotate(-90)\">" +
                         escaped(length) + "</text></g>\n",
                     4);
    }
    // The exchanges, in the order they began; transfers where they end.
    Exchanges exchanges;
    if (!exchanges.open(file, problem)) return fail(problem, kCallFailed);
    Transfers transfers(options.trace);
    Exchange exchange;
    const auto drain = [&] {
        Transfer t;
        while (transfers.takeEnded(t)) drawing.transfer(t);
    };
    while (exchanges.next(exchange)) {
        const bool kept = filter.keeps(exchange);
        const uint64_t id = transfers.place(exchange, kept);
        if (id != 0) drawing.within(id, exchange);
        drain();
        if (!kept) continue;
        if (exchange.process()) drawing.process(exchange);
        else if (id == 0 && drawing.drawn(exchange.link())) drawing.exchange(exchange);
    }
    transfers.finish();
    drain();
    drawing.finish();
    if (!exchanges.problem().empty()) return fail(exchanges.problem(), kCallFailed);
    page.put("</svg>\n<p id=\"drawn\"></p>\n");
    page.element("", 2);  // the footer's paragraph and the script
    page.put(kScript);
    page.put("</body></html>\n");
    const std::size_t elements = page.elements();
    const uint64_t bytes = page.bytes();
    if (!page.commit(problem)) return fail(problem, kCallFailed);
    const std::string said = "drew " + plural(s.exchanges, "exchange", "exchanges") + " of \"" + file + "\" on " +
                             plural(links.size(), "lane", "lanes") + " in " + std::to_string(elements) +
                             " elements, " + std::to_string(bytes) + " bytes, to \"" + options.output + "\"";
    if (c.json) {
        Json data;
        data["file"] = file;
        data["output"] = options.output;
        data["bytes"] = bytes;
        data["lanes"] = links;
        data["drawn_elements"] = elements;
        data["drawn_by"] = s.timed ? "time" : "line";
        record(c, command, ZEL_OK, "", data);
    } else if (!c.quiet) {
        std::fprintf(options.output == "-" ? stderr : stdout, "%s\n", said.c_str());
    }
    return kSuccess;
}

}  // namespace

void addTraceTimelineCommand(CLI::App& trace, Context& c) {
    auto options = std::make_shared<TimelineOptions>();
    auto file = std::make_shared<std::string>();
    CLI::App* sub = trace.add_subcommand("timeline", "draw a trace as a page: a lane per link, transfers as bars");
    sub->add_option("TRACE", *file, "the trace, as the tracer or the simulator wrote it (a file: it is read twice)")
        ->required();
    sub->add_option("-o,--output", options->output, "the HTML page to write; - writes standard output")->required();
    sub->add_flag("--sim", options->trace.sim, "add the simulator's meanings of statuses and codes");
    sub->add_option("--link", options->trace.link, "only link N");
    sub->add_option("--lines", options->trace.lines, "only exchanges that begin on lines A-B (A- and -B serve)");
    sub->add_option("--from", options->trace.from, "only exchanges from this time on (2026-12-24T03:30, a prefix serves)");
    sub->add_option("--to", options->trace.to, "only exchanges up to this time (a prefix serves)");
    sub->add_option("--width", options->width, "the drawing's width in pixels")->check(CLI::Range(400, 8000))
        ->capture_default_str();
    details(sub, "One self-contained HTML file (inline SVG and a few lines of script, nothing fetched): one lane per "
                 "link, each exchange drawn at its time for its duration, each transfer a bar that a click opens to "
                 "its exchanges, refusals red and failures violet with their meaning on hover, process starts as "
                 "dashed lines and long idle gaps narrowed and hatched. A trace without times is drawn by line. "
                 "Where one column holds several exchanges they are drawn as one element, so the page stays small "
                 "(at most 20000 elements) whatever the trace's size. The page is written as an upload is: whole "
                 "or not at all.\nExample: zel2 trace timeline session.txt -o session.html --sim");
    sub->callback([&c, options, file] { c.exitCode = timeline(c, *file, *options); });
}

}  // namespace zel2cli
