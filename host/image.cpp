/*
 * Works out, without touching the controller, the bytes and segment lengths a download form makes
 * of its local files. image() picks the rules by form: most forms go through chunked(), two of
 * them also through lineFeedRule(), while the multi-program form feeds the file to a scanner that
 * calls back into Split. A result over kMostSegments is refused whole. sourceLimit() bounds the
 * source beforehand, and bytesOfSegments() turns a segment count back into bytes for progress. No
 * state is kept between calls.
 */
#include "image.hpp"

#include <algorithm>

#include "core/protocol.hpp"
#include "transfers/header_rule.hpp"
#include "transfers/line_feed_rule.hpp"
#include "transfers/mpx_rule.hpp"
#include "transfers/ppp_download.hpp"

namespace zel2host {

namespace {

constexpr uint32_t kShort = zel::kSegmentData;
constexpr uint32_t kLongSequence = zel::kLongSegmentData;

// What one chunked pass over bytes sends: full chunks, then the short one
// that ends the file (empty when the size is a multiple of the chunk); with
// the header rule, segment 1 leaves the program's header line out.
void chunked(std::span<const uint8_t> bytes, uint32_t chunk, bool headerRule, TargetImage& target) {
    std::size_t at = 0;
    bool first = true;
    for (;;) {
        // With a chunk of 122, 300 bytes give segments of 122, 122 and 56; 244 bytes give 122, 122
        // and 0; an empty source gives a single empty segment.
        const std::size_t count = std::min<std::size_t>(chunk, bytes.size() - at);
        zel::DataSlice data{0, count};
        if (headerRule && first) data = zel::headerRule(bytes.data() + at, count);
        target.bytes.insert(target.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + data.offset),
                            bytes.begin() + static_cast<std::ptrdiff_t>(at + data.offset + data.length));
        target.segments.push_back(static_cast<uint32_t>(data.length));
        first = false;
        // Moves on by the bytes read, not by those kept: a full first chunk that lost its header
        // line makes a shorter segment, yet must not pass for the short one that ends the file.
        at += count;
        if (count < chunk) return;
        // The segment limit is checked by the caller; stop counting well past it.
        if (target.segments.size() > kMostSegments + 1) return;
    }
}

// DownLoadFile and DownLoadFileAsyn: the last chunk as read decides the line feed.
void lineFeedRule(std::span<const uint8_t> bytes, uint32_t chunk, TargetImage& target) {
    // For 300 bytes and a chunk of 122 the rule sees the last 56 bytes; for 244 it sees none. The
    // line feed becomes a segment of its own, so this has to run after chunked().
    const std::size_t last = bytes.size() % chunk;
    if (zel::addsLineFeed(bytes.data() + bytes.size() - last, last)) {
        target.bytes.push_back(zel::kLineFeed);
        target.segments.push_back(1);
    }
}

// The multi-program split, as the driver sends it: each program in segments
// of 122 bytes, the last one short (or empty).
class Split {
public:
    // Keeps a reference, so the vector must outlive the splitter. content() and endProgram() work
    // on the vector's last element and need a beginProgram() before them.
    explicit Split(std::vector<TargetImage>& programs) : programs_(programs) {}

    StatusCode beginProgram(uint32_t program) {
        // Like the other two callbacks, answers 0 in every case, so a nonzero code from the scan
        // comes from the scanner itself; image() words its refusal on that basis.
        programs_.push_back(TargetImage{program, {}, {}});
        return 0;
    }
    StatusCode content(const uint8_t* bytes, std::size_t count) {
        programs_.back().bytes.insert(programs_.back().bytes.end(), bytes, bytes + count);
        return 0;
    }
    StatusCode endProgram(bool last) {
        TargetImage& target = programs_.back();
        // Added before the segments are counted, so here the line feed shares the last segment
        // instead of taking its own: 121 bytes become 122, sent as 122 and 0.
        if (last) target.bytes.push_back(zel::kLineFeed);
        const std::size_t full = target.bytes.size() / kShort;
        // 65,535 full segments already need a 65,536th to end the program, hence >= and not >.
        if (full >= kMostSegments) {
            target.segments.assign(full + 1, kShort);  // too many: the count alone matters
            return 0;
        }
        target.segments.assign(full, kShort);
        target.segments.push_back(static_cast<uint32_t>(target.bytes.size() % kShort));
        return 0;
    }

private:
    std::vector<TargetImage>& programs_;
};

// Only these two forms use transfer.start; the other PPP forms ignore it.
bool takesStart(uint32_t form) { return form == ZH_FORM_PPP2 || form == ZH_FORM_PPP_HSL2; }

uint32_t pppChunk(uint32_t form) {
    return form == ZH_FORM_PPP_HSL || form == ZH_FORM_PPP_HSL2 ? zel::kLongChunk : zel::kShortChunk;
}

std::string targetName(const Zel2HostTransfer& transfer, uint32_t program) {
    switch (transfer.form) {
        case ZH_FORM_GEN_FILE:
        case ZH_FORM_GEN_FILE_ASYN:
        case ZH_FORM_GEN_FILE_ASYN_TIMEOUT:
        case ZH_FORM_GEN_SEQUENCE:
            return "the file";
        default:
            return "program " + std::to_string(program);
    }
}

}  // namespace

uint64_t sourceLimit(const Zel2HostTransfer& transfer) {
    const uint64_t segments = kMostSegments;
    switch (transfer.form) {
        case ZH_FORM_PPP:
        case ZH_FORM_PPP2:
        case ZH_FORM_PPP_HSL:
        case ZH_FORM_PPP_HSL2: {
            // start counts from 1, and 0 means the same as 1. A start of 101 skips 100 bytes,
            // which never take a segment, so the source may be 100 bytes larger.
            const uint64_t skipped = takesStart(transfer.form) && transfer.start > 1 ? transfer.start - 1 : 0;
            return skipped + segments * pppChunk(transfer.form);
        }
        case ZH_FORM_SEQUENCE:
        case ZH_FORM_GEN_SEQUENCE:
            return segments * ((transfer.flags & ZH_LONG_SEGMENTS) != 0 ? kLongSequence : kShort);
        case ZH_FORM_MPX:
            // Every program has a limit of its own; the file as a whole gets a generous one.
            return uint64_t{256} << 20;
        default:
            // With 122-byte segments this is 7,995,270 bytes. A file of exactly that size passes
            // here but needs an empty 65,536th segment, so image() still has to check the count.
            return segments * kShort;
    }
}

Images image(const Zel2HostTransfer& transfer, std::span<const Bytes> files) {
    Images result;
    // Every refusal goes through here, so that a refused result carries no targets.
    auto refuse = [&result](StatusCode code, std::string why) {
        result.refusal = code;
        result.why = std::move(why);
        result.targets.clear();
        return result;
    };
    // Must come before front(), which is undefined on an empty span.
    if (files.empty()) return refuse(ZEL_ERR_ARGUMENT, "no local file");
    const Bytes& file = files.front();
    TargetImage target;
    target.program = transfer.program;

    switch (transfer.form) {
        case ZH_FORM_FILE:
            chunked(file, kShort, false, target);
            lineFeedRule(file, kShort, target);
            break;
        case ZH_FORM_FILE_ASYN:
            chunked(file, kShort, true, target);
            // Takes the file as read, not target.bytes, so the header cut in segment 1 does not
            // shift where the last chunk begins.
            lineFeedRule(file, kShort, target);
            break;
        case ZH_FORM_GEN_FILE:
        case ZH_FORM_GEN_FILE_ASYN:
        case ZH_FORM_GEN_FILE_ASYN_TIMEOUT:
            chunked(file, kShort, false, target);
            break;
        case ZH_FORM_PPP:
        case ZH_FORM_PPP2:
        case ZH_FORM_PPP_HSL:
        case ZH_FORM_PPP_HSL2: {
            uint64_t skipped = 0;
            if (takesStart(transfer.form) && transfer.start > 1) {
                // A start equal to the size is allowed and leaves one byte; size + 1 is refused.
                // This also keeps subspan() below within the file.
                if (transfer.start > file.size())
                    return refuse(ZEL_ERR_ARGUMENT, "the start position " + std::to_string(transfer.start) +
                                                        " lies beyond the file's " + std::to_string(file.size()) +
                                                        " bytes");
                skipped = transfer.start - 1;
            }
            // The header rule looks at the first chunk after the start position, not at the file's
            // beginning.
            chunked(std::span<const uint8_t>(file).subspan(skipped), pppChunk(transfer.form), true, target);
            break;
        }
        case ZH_FORM_SCRIPT: {
            // The numbering runs on across the files; only the sequence's segment 1 has the header rule.
            bool first = true;
            // Each file ends with its own short or empty segment: files of 300 and 244 bytes give
            // 122, 122, 56, 122, 122, 0. script() in send.cpp counts them the same way.
            for (const Bytes& part : files) {
                chunked(part, kShort, first, target);
                first = false;
            }
            break;
        }
        case ZH_FORM_SEQUENCE:
        case ZH_FORM_GEN_SEQUENCE:
            chunked(file, (transfer.flags & ZH_LONG_SEGMENTS) != 0 ? kLongSequence : kShort, false, target);
            break;
        case ZH_FORM_MPX: {
            std::vector<TargetImage> programs;
            Split split(programs);
            zel::MpxScanner<Split> scanner(split);
            StatusCode rc = scanner.feed(file.data(), file.size());
            if (rc == 0) rc = scanner.finish();
            if (rc != 0)
                return refuse(ZEL_ERR_ARGUMENT, "the file has a number field longer than " +
                                                    std::to_string(zel::kFieldRoom) +
                                                    " bytes or a program number beyond 32 bits");
            if (programs.empty())
                return refuse(ZEL_ERR_ARGUMENT, "the file holds no \"%\" line, so it names no program");
            // Checked before duplicates are merged: an oversized program refuses the file even
            // when a later one of the same number would replace it.
            for (const TargetImage& program : programs)
                if (program.segments.size() > kMostSegments)
                    return refuse(ZEL_ERR_TOO_MANY_SEGMENTS, "program " + std::to_string(program.program) +
                                                                 " would need more than " +
                                                                 std::to_string(kMostSegments) + " segments");
            // A program named twice is deleted and written again: the later one stays.
            for (TargetImage& program : programs) {
                // The later program takes the earlier one's place in the list: programs 1, 2, 1
                // leave two targets, 1 with the third's bytes and then 2.
                auto earlier = std::find_if(result.targets.begin(), result.targets.end(),
                                            [&](const TargetImage& t) { return t.program == program.program; });
                if (earlier != result.targets.end())
                    *earlier = std::move(program);
                else
                    result.targets.push_back(std::move(program));
            }
            return result;
        }
        default:
            return refuse(ZEL_ERR_ARGUMENT, "form " + std::to_string(transfer.form) + " is no download form");
    }
    // For a script this is the count over all its files together, as they share one numbering.
    if (target.segments.size() > kMostSegments)
        return refuse(ZEL_ERR_TOO_MANY_SEGMENTS, targetName(transfer, transfer.program) + " would need more than " +
                                                     std::to_string(kMostSegments) + " segments");
    result.targets.push_back(std::move(target));
    return result;
}

uint64_t bytesOfSegments(const TargetImage& target, uint64_t count) {
    uint64_t bytes = 0;
    // A count past the end gives the whole size: for segments 122, 122, 56 a count of 2 gives 244
    // and a count of 9 gives 300.
    for (std::size_t i = 0; i < target.segments.size() && i < count; ++i) bytes += target.segments[i];
    return bytes;
}

}  // namespace zel2host
