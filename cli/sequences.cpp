// The download and upload sequences driven request by request: one open,
// numbered segments, one close. The tool reads and writes the local file
// itself, so the bytes go as they are: no header line is left out and no
// line feed added.
#include <cstdio>
#include <memory>

#include "families.hpp"
#include "local_files.hpp"
#include "progress.hpp"
#include "transfer.hpp"

namespace zel2cli {
namespace {

// Moves one file between the local disk and the controller over c.link and reports the result
// through an Outcome. addSequenceCommands registers four subcommands; parsing fills a shared
// Options, and the callback then runs sequenceDownload or sequenceUpload. Both take their working
// path from a helper (LocalCopies or UploadTarget), open the remote sequence, and loop over
// segments while polling interrupt::requested() between them. The sequence is closed before the
// result is settled, because that step needs the final code, the segment count and whether the
// user stopped the transfer.
constexpr const char* kGroup = "Sequences";
// The download compares each read with its segment size to find the end of the file, so this value
// and kLongRoom decide when a transfer ends, not just how much goes into one request.
constexpr uint16_t kShortRoom = 122;
constexpr uint16_t kLongRoom = 978;
constexpr uint16_t kUploadRoom = 122;
constexpr std::size_t kOpenNameRoom = 115;

// One struct serves all four subcommands. A field whose option a subcommand does not register
// keeps its default there: split stays false in a download, and longSegments and keepPartial stay
// false in an upload.
struct Options {
    uint32_t program = 0;
    Designation designation;
    bool generic = false;
    std::string file;
    uint32_t second = 0;
    bool longSegments = false;
    bool split = false;
    uint32_t timeout = 0;
    // Set when --timeout was given. The value alone cannot tell, since 0 is both the default and
    // an accepted time-out.
    bool timed = false;
    bool keepPartial = false;
};

// Puts the phase in the high byte above the status: code 0x05 with phase 0x02 gives 0x0205. The
// two can be told apart again only while code fits in the low byte.
StatusCode mark(StatusCode code, uint8_t phase) { return static_cast<StatusCode>(code | phase << 8); }

void sequenceDownload(Context& c, const Options& o) {
    const std::string what = o.generic ? "sequence download-gen " + o.designation.text()
                                       : "sequence download " + std::to_string(o.program);
    LocalCopies copies;
    std::string copy;
    // From here on the data is read through the path in copy, while messages and the result still
    // name o.file, the path the user typed.
    if (const std::string why = copies.add(o.file, copy); !why.empty()) return finishLocal(c, what, why);
    LocalFile file(copy, "rb");
    if (file.get() == nullptr) return finishLocal(c, what, whyUnreadable(copy));
    const uint64_t size = fileSize(copy);
    DownloadEnd end;
    const uint16_t room = o.longSegments ? kLongRoom : kShortRoom;
    const Designation& d = o.designation;
    Outcome outcome{what};
    outcome.transfer = true;
    stopAfterSegment();
    uint64_t segments = 0;
    uint64_t sent = 0;
    StatusCode code = o.generic ? zel().OpenWriteGenFile(c.link, d.high, d.middle, d.low, d.namePointer())
                                : zel().OpenDownLoadSequence(c.link, o.program, o.second);
    if (code != ZEL_OK) code = mark(code, PHASE_OPEN_DOWNLOAD);
    // Shared by the exits of the loop below, so that each of them ends the sequence with the same
    // choice of time-out.
    const auto close = [&] {
        return o.timed ? zel().CloseDownLoadSequenceTimeOut(c.link, o.timeout) : zel().CloseDownLoadSequence(c.link);
    };
    if (code == ZEL_OK) {
        // The bar lives only in this block, so it is destroyed before settleDownload and finish
        // report the outcome.
        ProgressBar bar(c, what, size);
        uint8_t chunk[kLongRoom];
        for (uint16_t segment = 1;; ++segment) {
            const std::size_t n = std::fread(chunk, 1, room, file.get());
            // Must come before the count is used: a failed read also returns fewer bytes than
            // asked, and would otherwise pass for the last segment and end a truncated file as a
            // success.
            if (std::ferror(file.get())) {
                code = ZEL_ERR_LOCAL_FILE;
                outcome.detail = "reading " + o.file + " failed";
                end.partialKnown = segments > 0 && close() == ZEL_OK;
                break;
            }
            const auto bytes = static_cast<uint16_t>(n);
            code = o.longSegments ? zel().WriteDownLoadSegmentLong(c.link, segment, bytes, chunk)
                                  : zel().WriteDownLoadSegment(c.link, segment, bytes, chunk);
            if (code != ZEL_OK) {
                code = mark(code, PHASE_SEGMENT);
                // The segment's failure stays in code; the close only decides whether the state of
                // the partial file is known.
                end.partialKnown = close() == ZEL_OK;
                break;
            }
            ++segments;
            sent += n;
            bar.update(sent, segments);
            // A short read marks the end. With room 122, a file of 300 bytes goes as 122, 122 and
            // 56. One of 244 bytes goes as 122, 122 and an empty third segment, and an empty file
            // as a single segment of 0 bytes.
            const bool last = n < room;
            // Ctrl-C during the last segment is not treated as a stop: all the data has been sent,
            // so the normal close completes the transfer.
            if (!last && interrupt::requested()) {
                outcome.interrupted = true;
                end.aborted = true;
                code = close();
                break;
            }
            if (last) {
                code = close();
                if (code != ZEL_OK) code = mark(code, PHASE_CLOSE_DOWNLOAD);
                break;
            }
            // Segment numbers are 16 bits wide, and another increment would wrap to 0. The test
            // follows the one for the last segment, so segment 65535 may still end a file if it is
            // short. The largest file is therefore 65535 * 122 - 1 = 7,995,269 bytes, or
            // 64,093,229 with --long.
            if (segment == 0xFFFF) {
                code = ZEL_ERR_TOO_MANY_SEGMENTS;
                close();
                break;
            }
        }
    }
    outcome.code = code;
    end.segments = segments;
    // A stopped transfer whose close succeeded has code ZEL_OK, so the byte count also tests
    // interrupted. It is 0 unless the whole file went over, while the segment count shows how far
    // a failed run came.
    outcome.data = {{"file", o.file},
                    {"export", o.longSegments ? "WriteDownLoadSegmentLong" : "WriteDownLoadSegment"},
                    {"bytes", code == ZEL_OK && !outcome.interrupted ? sent : 0},
                    {"segments", segments}};
    RemoteFile remote;
    remote.generic = o.generic;
    remote.program = o.program;
    remote.designation = o.designation;
    // Needs outcome.code, outcome.interrupted and end complete, and runs before finish so that
    // what it settles can still be part of the report.
    settleDownload(c, outcome, remote, end, o.keepPartial);
    finish(c, outcome);
}

void sequenceUpload(Context& c, const Options& o) {
    const std::string what = o.generic ? "sequence upload-gen " + o.designation.text()
                                       : "sequence upload " + std::to_string(o.program);
    UploadTarget target(o.file);
    Outcome outcome{what};
    if (!beginUpload(c, target, outcome)) return;
    stopAfterSegment();
    const Designation& d = o.designation;
    StatusCode code = ZEL_OK;
    // Only upload-gen registers --timeout, so the plain program open has no timed form here.
    if (!o.generic) code = zel().OpenUpLoadSequence(c.link, o.program);
    else if (o.timed) code = zel().OpenReadGenFileTimeOut(c.link, d.high, d.middle, d.low, d.namePointer(), o.timeout);
    else code = zel().OpenReadGenFile(c.link, d.high, d.middle, d.low, d.namePointer());
    if (code != ZEL_OK) code = mark(code, PHASE_OPEN_UPLOAD);
    uint64_t segments = 0;
    uint64_t received = 0;
    if (code == ZEL_OK) {
        // Opened only after the controller accepted the open. If it fails, code skips the loop but
        // control still reaches the close below, so the remote sequence is not left open.
        LocalFile file(target.path(), "wb");
        if (file.get() == nullptr) {
            code = ZEL_ERR_LOCAL_FILE;
            outcome.detail = localFailure(code, target.path(), false);
        }
        // The size is not known beforehand; a total of 0 leaves the bar without a share done or
        // time left.
        ProgressBar bar(c, what, 0);
        uint16_t segment = 1;
        while (code == ZEL_OK) {
            // The call receives a pointer to segment and may change it, so the number asked for is
            // kept for comparison with the reply.
            const uint16_t asked = segment;
            uint16_t bytes = 0;
            uint8_t data[kUploadRoom] = {};
            StatusCode status = ZEL_OK;
            if (o.split) {
                // The reply is taken only if the request went through; otherwise there is none to
                // wait for.
                status = zel().ReadUpLoadSegReq(c.link, &segment);
                if (status == ZEL_OK) status = zel().ReadUpLoadSegResp(c.link, &segment, &bytes, data);
            } else {
                status = zel().ReadUpLoadSegment(c.link, &segment, &bytes, data);
            }
            // ZEL_LAST_SEGMENT is a success that still carries data, so it passes on to the write
            // below and ends the loop only afterwards.
            if (status != ZEL_OK && status != ZEL_LAST_SEGMENT) {
                code = mark(status, PHASE_UPLOAD_SEGMENT);
                break;
            }
            // Checked before the write: a wrong number would put data out of order in the file,
            // and a count above 122 would make fwrite read past data.
            if (segment != asked || bytes > kUploadRoom) {
                code = mark(ZEL_ERR_REPLY, PHASE_UPLOAD_SEGMENT);
                outcome.detail = "the controller delivered segment " + std::to_string(segment) + " with " +
                                 std::to_string(bytes) + " bytes for segment " + std::to_string(asked);
                break;
            }
            if (std::fwrite(data, 1, bytes, file.get()) != bytes) {
                code = ZEL_ERR_LOCAL_FILE;
                outcome.detail = "writing " + target.path() + " failed";
                break;
            }
            ++segments;
            received += bytes;
            bar.update(received, segments);
            // Tested before the interrupt flag, so Ctrl-C during the last segment still leaves a
            // complete upload that gets committed.
            if (status == ZEL_LAST_SEGMENT) break;
            if (interrupt::requested()) {
                outcome.interrupted = true;
                break;
            }
            // There is no 16-bit number after 65535. As the last-segment test has already run, a
            // file that ends exactly at segment 65535 is accepted.
            if (segment == 0xFFFF) {
                code = ZEL_ERR_TOO_MANY_SEGMENTS;
                break;
            }
            zel().IncUINT16(&segment);
        }
        // Buffered bytes may reach the disk only here, so a full disk can show up first at the
        // close. An earlier failure keeps its own code and detail.
        if (!file.close() && code == ZEL_OK) {
            code = ZEL_ERR_LOCAL_FILE;
            outcome.detail = "writing " + target.path() + " failed";
        }
        // The close ends the sequence after the last segment, or early.
        const StatusCode closed = zel().CloseUpLoadSequence(c.link);
        // The close's status counts only when nothing went wrong before; it must not hide the
        // first failure.
        if (code == ZEL_OK && !outcome.interrupted) code = closed;
    }
    outcome.code = code;
    bool kept = false;
    // An interrupted upload can have code ZEL_OK, so both tests are needed to keep a partial file
    // from being committed. The LocalFile is already closed at this point.
    if (code == ZEL_OK && !outcome.interrupted) {
        if (const std::string why = target.commit(); !why.empty()) {
            outcome.code = ZEL_ERR_LOCAL_FILE;
            outcome.detail = why;
        }
    } else {
        target.discard();
        kept = target.keepsEarlier();
    }
    outcome.data = {{"file", o.file},
                    {"export", o.split ? "ReadUpLoadSegReq, ReadUpLoadSegResp" : "ReadUpLoadSegment"},
                    {"bytes", received},
                    {"segments", segments}};
    finish(c, outcome);
    if (kept) note(c, "zel2: %s is left as it was\n", o.file.c_str());
}

void addDownload(CLI::App* sequence, Context& c, bool generic) {
    // The options bind to members of this object, and parsing happens after this function has
    // returned. The callback's copy of the shared pointer keeps the object alive until then; c is
    // captured by reference and must outlive the parse.
    auto o = std::make_shared<Options>();
    o->generic = generic;
    CLI::App* sub = generic ? sequence->add_subcommand("download-gen", "send FILE under a designation, request by "
                                                                       "request")
                            : sequence->add_subcommand("download", "send FILE as program N, request by request");
    if (generic) addDesignation(sub, o->designation, kOpenNameRoom);
    else addProgram(sub, o->program)->required();
    sub->add_option("FILE", o->file, "the local file")->required();
    if (!generic)
        addNumber(sub, "--second", o->second, 0, 0xFFFFFFFFLL, "the open request's second value, 0 to 4294967295 (default 0)");
    sub->add_flag("--long", o->longSegments, "segments of 978 bytes instead of 122");
    // The each hook runs when a value is parsed, so --timeout 0 selects the timed close while
    // leaving the option out does not.
    addNumber(sub, "--timeout", o->timeout, 0, 0xFFFFFFFFLL, "a time-out value for the close, 0 to 4294967295, in the transport's unit")
        ->each([o](const std::string&) { o->timed = true; });
    sub->add_flag("--keep-partial", o->keepPartial,
                  "after a failed or stopped download, keep what the controller stored of it instead of deleting it");
    details(sub, "Segments of 122 bytes, numbered from 1, carry the file as it is, with no header rule, then the "
                 "close ends the sequence. A failed segment and Ctrl-C close it too; the program is then deleted "
                 "unless --keep-partial.\nExample: zel2 sequence download 1234 part.nc --long");
    sub->callback([&c, o] { sequenceDownload(c, *o); });
}

void addUpload(CLI::App* sequence, Context& c, bool generic) {
    auto o = std::make_shared<Options>();
    o->generic = generic;
    CLI::App* sub = generic ? sequence->add_subcommand("upload-gen", "fetch a file named by its designation into FILE, "
                                                                     "request by request")
                            : sequence->add_subcommand("upload", "fetch program N into FILE, request by request");
    if (generic) addDesignation(sub, o->designation, kOpenNameRoom);
    else addProgram(sub, o->program)->required();
    sub->add_option("FILE", o->file, "the local file, or - for standard output")->required();
    sub->add_flag("--split", o->split, "ask for each segment and take its reply in two calls");
    if (generic)
        addNumber(sub, "--timeout", o->timeout, 0, 0xFFFFFFFFLL, "a time-out value for the open, 0 to 4294967295, in the transport's unit")
            ->each([o](const std::string&) { o->timed = true; });
    details(sub, "Segments are asked for from 1 until the controller marks the last; the close then ends the "
                 "sequence, and on a failure or Ctrl-C ends it early. As with upload, FILE is replaced only on "
                 "success.\nExample: zel2 sequence upload 1234 back.nc");
    sub->callback([&c, o] { sequenceUpload(c, *o); });
}

}  // namespace

// require_subcommand(1) makes a bare "sequence" a usage error instead of a command that does
// nothing.
void addSequenceCommands(CLI::App& app, Context& c) {
    CLI::App* sequence = app.add_subcommand("sequence", "send or fetch a file request by request, the bytes as they are")
                             ->group(kGroup)
                             ->require_subcommand(1);
    addDownload(sequence, c, false);
    addDownload(sequence, c, true);
    addUpload(sequence, c, false);
    addUpload(sequence, c, true);
}

}  // namespace zel2cli
