#include "controller.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support.hpp"

namespace zelsim::test {
namespace {

class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = freshFolder();
        restart();
    }
    // A new controller on the same folder, as a new process would see it.
    void restart(uint64_t memory = kDefaultMemory, uint16_t repeat = 0) {
        // emplace destroys the old controller before it builds the new one, so only what the
        // folder holds carries over.
        controller_.emplace(Settings{folder_, memory, repeat});
    }

    Bytes ask(const Bytes& request, uint32_t link = 0) { return controller_->handle(link, request); }

    // A designation request part: identifier low, 0, middle, high; a zero field
    // (the opens only); the name part; padded to 128 bytes.
    static Bytes designation(const Bytes& head, bool zeroField, const std::optional<std::string>& name) {
        Bytes out = head + hex("07 00 01 12") + (zeroField ? hex("00 00 00 00") : Bytes{});
        // The name "ABC" goes out as 01 03 41 42 43 00 and no name as a single 00, which is not
        // the same as an empty name, 01 00 00.
        out = name ? out + Bytes{1, static_cast<uint8_t>(name->size())} + text(*name) + Bytes{0} : out + Bytes{0};
        return pad(out, 128);
    }

    void download(uint32_t program, const Bytes& data) {
        ASSERT_EQ(ask(hex("3A 00") + le32(program | 0x12000000) + le32(0)), hex("3A 00"));
        uint16_t segment = 1;
        // The test for at == 0 lets empty data send one segment of count 0; 300 bytes go as 122,
        // 122 and 56.
        for (std::size_t at = 0; at == 0 || at < data.size(); at += 122, ++segment) {
            const std::size_t n = std::min<std::size_t>(122, data.size() - at);
            const Bytes chunk(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
            ASSERT_EQ(ask(hex("3B 00") + le16(segment) + le16(n) + chunk), hex("3B 00") + le16(segment));
        }
        ASSERT_EQ(ask(hex("3C 00")), hex("3C 00"));
    }

    std::filesystem::path folder_;
    std::optional<Controller> controller_;
};

TEST_F(ControllerTest, AnswersEveryCommandAndRefusesUnknownRequests) {
    const struct {
        const char* request;
        const char* reply;
    } cases[] = {
        {"F5 00 4D 2A", "F5 00 00"}, {"F5 00 4C 00", "F5 00 00"}, {"F5 00 4F 00", "F5 00 00"},
        {"F5 00 63 00", "F5 00 00"}, {"33 00", "33 00"},          {"25 00", "25 00"},
        {"24 00", "24 00"},          {"77 00", "FD 2F 2F"},       {"F5 00 99", "FD 2F 2F"},
        {"F5 07 53", "FD 2F 2F"},    {"", "FD 2F 2F"},
    };
    // The rows run in order on one controller: 4C 00 stops the PLC, so 24 00 is accepted only
    // because 4F 00 comes between them.
    for (const auto& c : cases) EXPECT_EQ(ask(hex(c.request)), hex(c.reply)) << c.request;
}

TEST_F(ControllerTest, IdentificationNamesTheControllerItsStatesAndTheLink) {
    ask(hex("24 00"));
    // The link's three bytes differ, so the reply's closing 03 02 shows as its low two, low byte
    // first.
    const Bytes reply = ask(hex("0F 06 00"), 0x10203);
    ASSERT_EQ(reply.size(), 24u);
    EXPECT_EQ(reply[0], 0x0F);
    EXPECT_EQ(std::string(reply.begin() + 2, reply.begin() + 16), "ZEL2 SIMULATOR");
    EXPECT_EQ(reply[16], 0);
    EXPECT_EQ(Bytes(reply.begin() + 18, reply.end()), hex("01 00 01 01 03 02"));
}

TEST_F(ControllerTest, NcStartNeedsARunningPlcAndStatesOutliveTheProcess) {
    ask(hex("24 00"));
    EXPECT_EQ(ask(hex("F5 00 4C 00")), hex("F5 00 00"));
    EXPECT_FALSE(controller_->ncRunning());  // stopped with the PLC
    EXPECT_EQ(ask(hex("24 00")), hex("FD 27 27"));
    restart();
    // Both the stopped and the running state are checked after a restart, so a controller that
    // merely starts up in one fixed state fails one of the two.
    EXPECT_FALSE(controller_->plcRunning());
    ask(hex("F5 00 4F 00"));
    EXPECT_EQ(ask(hex("24 00")), hex("24 00"));
    restart();
    EXPECT_TRUE(controller_->plcRunning());
    EXPECT_TRUE(controller_->ncRunning());
}

TEST_F(ControllerTest, DownloadStoresAndUploadReturnsTheBytesInSegmentsOf122) {
    // The sizes lie around the segment limit: 244 fills two segments exactly, so its last one is
    // full, and 300 leaves 56 over. Each size also serves as the program number.
    for (std::size_t size : {0u, 1u, 121u, 122u, 123u, 244u, 300u}) {
        Bytes data(size);
        // The first two segments begin with different bytes, 01 and 57 in hexadecimal, so swapping
        // or repeating them would show.
        for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
        download(size, data);
        EXPECT_EQ(readFile(folder_ / std::to_string(size)), data) << size;

        ASSERT_EQ(ask(hex("3D 00") + le32(size | 0x12000000) + le32(0)), hex("3D 00"));
        // Rounds up: 123 gives 244 / 122 = 2. An empty program still has one segment, with count
        // 0.
        const std::size_t segments = size == 0 ? 1 : (size + 121) / 122;
        Bytes back;
        for (uint16_t s = 1; s <= segments; ++s) {
            const Bytes reply = ask(hex("3E 00") + le16(s));
            ASSERT_GE(reply.size(), 6u);
            EXPECT_EQ(reply[1], s == segments ? 15 : 0) << size << " segment " << s;
            EXPECT_EQ(Bytes(reply.begin() + 2, reply.begin() + 4), le16(s));
            EXPECT_EQ(reply[4] + 256u * reply[5], reply.size() - 6);
            back.insert(back.end(), reply.begin() + 6, reply.end());
        }
        EXPECT_EQ(back, data) << size;
        // Asking past the last segment is refused but leaves the upload open, as the close after
        // it succeeds.
        EXPECT_EQ(ask(hex("3E 00") + le16(segments + 1))[1], kOutOfSequence);
        EXPECT_EQ(ask(hex("3F 00")), hex("3F 00"));
    }
}

TEST_F(ControllerTest, DownloadSegmentsMustComeInOrderAndMayBeSentAgain) {
    EXPECT_EQ(ask(hex("3B 00 01 00 01 00 41")), hex("3B 22 01 00"));  // nothing open
    EXPECT_EQ(ask(hex("3C 00")), hex("3C 22"));
    ask(hex("3A 00 05 00 00 0C 09 00 00 00"));                         // second open value 9
    EXPECT_EQ(ask(hex("3B 00 02 00 01 00 41")), hex("3B 24 02 00"));  // 1 expected
    EXPECT_EQ(ask(hex("3B 00 01 00 03 00 41 42")), hex("3B 25 01 00"));  // count beyond the data
    // A refused segment does not move the sequence on: segment 1 is still expected after both
    // errors.
    EXPECT_EQ(ask(hex("3B 00 01 00 02 00 41 42")), hex("3B 00 01 00"));
    EXPECT_EQ(ask(hex("3B 00 02 00 01 00 43")), hex("3B 00 02 00"));
    EXPECT_EQ(ask(hex("3B 00 02 00 02 00 44 45")), hex("3B 00 02 00"));  // segment 2 again
    // Only the segment taken last may come again; after 2, segment 1 is out of order.
    EXPECT_EQ(ask(hex("3B 00 01 00 01 00 46")), hex("3B 24 01 00"));
    EXPECT_EQ(ask(hex("3B 00 03 00 00 00")), hex("3B 00 03 00"));
    EXPECT_EQ(ask(hex("3C 00")), hex("3C 00"));
    // AB came from segment 1, then DE, which took the place of C; the empty third segment adds
    // nothing.
    EXPECT_EQ(readFile(folder_ / "5"), text("ABDE"));
}

TEST_F(ControllerTest, TheSegmentSetToRepeatIsAskedForAgainOncePerDownload) {
    restart(kDefaultMemory, 2);
    for (int download = 0; download < 2; ++download) {
        ask(hex("3A 00 06 00 00 12 00 00 00 00"));
        EXPECT_EQ(ask(hex("3B 00 01 00 01 00 41")), hex("3B 00 01 00"));
        // 07 asks for segment 2 again; the next sending is taken with 00, and the second round
        // shows that a new open arms the request once more.
        EXPECT_EQ(ask(hex("3B 00 02 00 01 00 42")), hex("3B 07 02 00"));
        EXPECT_EQ(ask(hex("3B 00 02 00 01 00 42")), hex("3B 00 02 00"));
        EXPECT_EQ(ask(hex("3B 00 02 00 01 00 43")), hex("3B 00 02 00"));  // the resend rule still holds
        EXPECT_EQ(ask(hex("3C 00")), hex("3C 00"));
        EXPECT_EQ(readFile(folder_ / "6"), text("AC"));
    }
}

TEST_F(ControllerTest, SequencesAndListingsBelongToTheirLink) {
    ask(hex("3A 00 01 00 00 12 00 00 00 00"), 1);
    // Link 2 tries a segment and a close while link 1 has a download open; both are refused, and
    // link 1 still finishes normally.
    EXPECT_EQ(ask(hex("3B 00 01 00 00 00"), 2), hex("3B 22 01 00"));
    EXPECT_EQ(ask(hex("3B 00 01 00 01 00 0A"), 1), hex("3B 00 01 00"));
    EXPECT_EQ(ask(hex("3C 00"), 2), hex("3C 22"));
    EXPECT_EQ(ask(hex("3C 00"), 1), hex("3C 00"));
}

TEST_F(ControllerTest, UploadOfAMissingProgramIsRefused) {
    // Program 99 does not exist. The refused open leaves nothing open, so the read and the close
    // after it get 22; the read's reply still has its segment number and a count of 0.
    EXPECT_EQ(ask(hex("3D 00 63 00 00 12 00 00 00 00")), hex("3D 20"));
    EXPECT_EQ(ask(hex("3E 00 01 00")), hex("3E 22 01 00 00 00"));
    EXPECT_EQ(ask(hex("3F 00")), hex("3F 22"));
}

TEST_F(ControllerTest, GenericFilesAreStoredByTheirDesignation) {
    const struct {
        std::optional<std::string> name;
        const char* file;
    } cases[] = {{"ABC", "gen-12-01-07-ABC"}, {std::nullopt, "gen-12-01-07"}, {"", "gen-12-01-07-"},
                 {"T_1.NC", "gen-12-01-07-T_1.NC"}};
    for (const auto& c : cases) {
        ASSERT_EQ(ask(designation(hex("3A 00"), true, c.name)), hex("3A 00")) << c.file;
        ask(hex("3B 00 01 00 02 00 0D 0A"));
        ASSERT_EQ(ask(hex("3C 00")), hex("3C 00"));
        EXPECT_EQ(readFile(folder_ / c.file), hex("0D 0A")) << c.file;
        ASSERT_EQ(ask(designation(hex("3D 00"), true, c.name)), hex("3D 00"));
        // The upload stays open, without a 3F, and still the delete and the next case's open are
        // accepted.
        EXPECT_EQ(ask(hex("3E 00 01 00")), hex("3E 0F 01 00 02 00 0D 0A"));
        EXPECT_EQ(ask(designation(hex("F5 00 46"), false, c.name)), hex("F5 00 00"));
        EXPECT_FALSE(std::filesystem::exists(folder_ / c.file));
        EXPECT_EQ(ask(designation(hex("F5 00 46"), false, c.name)), hex("F5 00 20"));
    }
}

TEST_F(ControllerTest, NamesThatCouldLeaveTheFolderAreRefused) {
    for (const char* name : {"..", "../x", "a/b", "/etc", "a\\b", "x..y", "a b", "\x01"}) {
        EXPECT_EQ(ask(designation(hex("3A 00"), true, name)), hex("3A 21")) << name;
        EXPECT_EQ(ask(designation(hex("3D 00"), true, name)), hex("3D 21")) << name;
        EXPECT_EQ(ask(designation(hex("F5 00 46"), false, name)), hex("F5 00 21")) << name;
    }
    // A name part that contradicts itself: present byte 2, or no zero behind the name.
    EXPECT_EQ(ask(pad(hex("3A 00 07 00 01 12 00 00 00 00 02"), 128)), hex("3A 25"));
    EXPECT_EQ(ask(hex("3A 00 07 00 01 12 00 00 00 00 01 03 41 42 43")), hex("3A 25"));
    // is_empty sees dot files too, so neither a side file nor a state file may have been left.
    EXPECT_TRUE(std::filesystem::is_empty(folder_));
}

TEST_F(ControllerTest, DeleteByNumber) {
    download(120, text("%12\r\n"));
    EXPECT_EQ(ask(hex("F5 00 46") + le32(120)), hex("F5 00 00"));
    EXPECT_EQ(ask(hex("F5 00 46") + le32(120)), hex("F5 00 20"));
    // 78 is the low byte of 120 alone; a number of fewer than four bytes is refused, not filled up
    // with zeros.
    EXPECT_EQ(ask(hex("F5 00 46 78")), hex("F5 00 25"));
}

// A number of 2^24 or above would lose its top byte and reach another
// program: 16777221 is not program 5.
TEST_F(ControllerTest, ProgramNumbersBeyondTwentyFourBitsAreRefused) {
    // Every number in the table is 5 in its low 24 bits, so dropping the top byte would reach this
    // program. Its bytes are compared afterwards to show that no delete or write did.
    download(5, text("%5\r\nN1\r\n"));
    const Bytes block = le16(0) + le16(0);
    const struct {
        Bytes request;
        Bytes reply;
    } cases[] = {
        // The opens carry the kind, 0x12 or 0x0C, in the identifier's top byte.
        {hex("3A 00") + le32(0x13000005) + le32(0), hex("3A 21")},
        {hex("3A 00") + le32(0x00000005) + le32(0), hex("3A 21")},
        {hex("3A 00") + le32(0xFF000005) + le32(0), hex("3A 21")},
        {hex("3D 00") + le32(0x13000005) + le32(0), hex("3D 21")},
        {hex("3D 00") + le32(0x05), hex("3D 21")},
        // Deletes and blocks carry the number as it is.
        {hex("F5 00 46") + le32(0x01000005), hex("F5 00 21")},
        {hex("F5 00 46") + le32(0x12000005), hex("F5 00 21")},
        {hex("F5 50") + le32(0x01000005) + block, hex("F5 21 00 00")},
        {hex("F5 51") + le32(0x01000005) + block + le16(2) + text("N9") + Bytes{0}, hex("F5 21")},
    };
    for (const auto& c : cases) EXPECT_EQ(ask(c.request), c.reply) << ::testing::PrintToString(c.request);
    EXPECT_EQ(readFile(folder_ / "5"), text("%5\r\nN1\r\n"));

    // The highest number and both kinds still serve.
    EXPECT_EQ(ask(hex("3A 00") + le32(0x0CFFFFFE) + le32(0)), hex("3A 00"));
    EXPECT_EQ(ask(hex("3C 00")), hex("3C 00"));
    download(0xFFFFFF, text("N7\r\n"));
    EXPECT_EQ(ask(hex("3D 00") + le32(0x12FFFFFF) + le32(0)), hex("3D 00"));
    EXPECT_EQ(ask(hex("F5 50") + le32(0xFFFFFF) + block), hex("F5 00") + le16(3) + text("N7\n"));
    EXPECT_EQ(ask(hex("F5 00 46") + le32(0xFFFFFF)), hex("F5 00 00"));
}

TEST_F(ControllerTest, DirectoryListsProgramsByNumberInBatchesOf15) {
    // Programs 10 to 200 get 1 to 20 bytes, so each size belongs to one number. Sorted as text,
    // 100 would come before 20, which the first batch would show.
    for (uint32_t n = 1; n <= 20; ++n) writeFile(folder_ / std::to_string(n * 10), Bytes(n, 'x'));
    writeFile(folder_ / "gen-12-01-07-ABC", text("not listed"));
    writeFile(folder_ / "007", text("not a program name"));

    EXPECT_EQ(ask(hex("F5 00 49")), hex("F5 00 22"));
    Bytes first = ask(hex("F5 00 48 00 00 00 00"));
    // Three header bytes, then 15 entries of 8: number and size, four bytes each. The remaining 5
    // make the second batch.
    ASSERT_EQ(first.size(), 3u + 15 * 8);
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 19), hex("F5 00 00") + le32(10) + le32(1) + le32(20) + le32(2));
    const Bytes second = ask(hex("F5 00 49"));
    ASSERT_EQ(second.size(), 3u + 5 * 8);
    EXPECT_EQ(Bytes(second.end() - 8, second.end()), le32(200) + le32(20));
    // A listing that has run out answers with no entries and stays open until 4A closes it; a
    // second close is refused.
    EXPECT_EQ(ask(hex("F5 00 49")), hex("F5 00 00"));
    EXPECT_EQ(ask(hex("F5 00 4A")), hex("F5 00 00"));
    EXPECT_EQ(ask(hex("F5 00 4A")), hex("F5 00 22"));

    // The open parameter is the lowest number listed.
    EXPECT_EQ(ask(hex("F5 00 48") + le32(195)), hex("F5 00 00") + le32(200) + le32(20));
}

TEST_F(ControllerTest, FreeMemoryCountsProgramsAndTheReservation) {
    restart(1000);
    writeFile(folder_ / "1", Bytes(100, 'x'));
    // 1000 less the 100 stored; the reservation of 500 then leaves 400.
    EXPECT_EQ(ask(hex("F5 00 47 00")), hex("F5 00 00") + le32(900));
    EXPECT_EQ(ask(hex("F5 52") + le32(500) + le32(0) + le32(0)), hex("F5 00 00"));
    EXPECT_EQ(ask(hex("F5 00 47 00")), hex("F5 00 00") + le32(400));
    // 901 exceeds the 900 bytes that the stored program leaves, and the refusal keeps the
    // reservation of 500, as the 400 after the restart shows.
    EXPECT_EQ(ask(hex("F5 52") + le32(901) + le32(0) + le32(0)), hex("F5 00 23"));
    restart(1000);
    EXPECT_EQ(ask(hex("F5 00 47 00")), hex("F5 00 00") + le32(400));  // the reservation is kept

    // A download may not eat into the reservation; replacing a program frees its bytes.
    ask(hex("3A 00 02 00 00 12 00 00 00 00"));
    EXPECT_EQ(ask(hex("3B 00 01 00 7A 00") + Bytes(122, 'y'))[1], kOk);
    EXPECT_EQ(ask(hex("3B 00 02 00 7A 00") + Bytes(122, 'y'))[1], kOk);
    EXPECT_EQ(ask(hex("3B 00 03 00 7A 00") + Bytes(122, 'y'))[1], kOk);
    // Three segments make 366 bytes, within 400; a fourth would make 488. The refusal also ends
    // the download, so its close finds nothing open.
    EXPECT_EQ(ask(hex("3B 00 04 00 7A 00") + Bytes(122, 'y'))[1], kMemoryFull);
    EXPECT_EQ(ask(hex("3C 00")), hex("3C 22"));
    // Program 1 gives back its 100 bytes, so 450 fits into 400 + 100; counted as an addition it
    // would not.
    download(1, Bytes(450, 'z'));
}

// When a download becomes the program, under each store mode: a table of
// request runs on program 5, what each answers last and what program 5 is then.
TEST_F(ControllerTest, TheStoreModeDecidesWhenADownloadBecomesTheProgram) {
    const Bytes earlier = text("%5\r\nEARLIER\r\n");
    const Bytes a(122, 'a'), b(122, 'b'), c(50, 'c');
    const Bytes open = hex("3A 00") + le32(5 | 0x12000000) + le32(0);
    const Bytes close = hex("3C 00");
    const auto segment = [](unsigned number, const Bytes& data) {
        return hex("3B 00") + le16(number) + le16(static_cast<unsigned>(data.size())) + data;
    };
    using Program = std::optional<Bytes>;  // none: no program 5
    constexpr StoreMode kModes[] = {StoreMode::close, StoreMode::clean, StoreMode::open};
    const struct {
        const char* what;
        bool hasEarlier;
        uint64_t memory;
        std::vector<Bytes> requests;
        Program program[3];  // close, clean, open
        uint8_t last[3];     // the status of the last reply
    } cases[] = {
        {"whole", true, kDefaultMemory, {open, segment(1, a), segment(2, b), segment(3, c), close},
         {a + b + c, a + b + c, a + b + c}, {kOk, kOk, kOk}},
        {"a refused segment, then the close", true, kDefaultMemory, {open, segment(1, a), segment(3, c), close},
         {a, earlier, a}, {kOk, kNotOpen, kOk}},
        {"segments after a refused one", true, kDefaultMemory,
         {open, segment(1, a), segment(3, c), segment(2, b), close}, {a + b, earlier, a + b}, {kOk, kNotOpen, kOk}},
        {"a malformed segment, then the close", true, kDefaultMemory,
         {open, segment(1, a), hex("3B 00 02 00 05 00 41"), close}, {a, earlier, a}, {kOk, kNotOpen, kOk}},
        {"cut off before the close", true, kDefaultMemory, {open, segment(1, a), segment(2, b)},
         {earlier, earlier, a + b}, {kOk, kOk, kOk}},
        {"cut off, no earlier program", false, kDefaultMemory, {open, segment(1, a)}, {{}, {}, a}, {kOk, kOk, kOk}},
        {"only the open", true, kDefaultMemory, {open}, {earlier, earlier, Bytes{}}, {kOk, kOk, kOk}},
        {"memory full", true, 200, {open, segment(1, a), segment(2, b), close}, {earlier, earlier, a},
         {kNotOpen, kNotOpen, kNotOpen}},
        {"a segment sent again replaces itself", true, kDefaultMemory,
         {open, segment(1, a), segment(2, c), segment(2, b), segment(3, c), close}, {a + b + c, a + b + c, a + b + c},
         {kOk, kOk, kOk}},
    };
    for (const auto& c : cases) {
        for (std::size_t m = 0; m < std::size(kModes); ++m) {
            std::filesystem::remove_all(folder_);
            std::filesystem::create_directories(folder_);
            if (c.hasEarlier) writeFile(folder_ / "5", earlier);
            controller_.emplace(Settings{folder_, c.memory, 0, kModes[m]});
            Bytes reply;
            for (const Bytes& request : c.requests) reply = ask(request);
            const char* mode[] = {"close", "clean", "open"};
            EXPECT_EQ(reply[1], c.last[m]) << c.what << ", " << mode[m];
            const Program program = controller_->store().load(StoredName::program(5));
            EXPECT_EQ(program, c.program[m]) << c.what << ", " << mode[m];
        }
    }
}

TEST_F(ControllerTest, BlocksAreLinesEndedByOneLineFeed) {
    writeFile(folder_ / "12", text("%12\r\nN10 G0\r\nN20 M30\n"));
    const auto read = [&](uint32_t program, uint16_t a1, uint16_t a2) {
        return ask(hex("F5 50") + le32(program) + le16(a1) + le16(a2));
    };
    EXPECT_EQ(read(12, 0, 0), hex("F5 00") + le16(4) + text("%12\n"));
    EXPECT_EQ(read(12, 1, 0), hex("F5 00") + le16(7) + text("N10 G0\n"));
    EXPECT_EQ(read(12, 2, 0), hex("F5 00") + le16(8) + text("N20 M30\n"));
    EXPECT_EQ(read(12, 3, 0), hex("F5 20 00 00"));
    EXPECT_EQ(read(12, 0, 1), hex("F5 20 00 00"));
    EXPECT_EQ(read(13, 0, 0), hex("F5 20 00 00"));

    const auto write = [&](uint16_t a1, const std::string& t) {
        return ask(hex("F5 51") + le32(12) + le16(a1) + le16(0) + le16(t.size()) + text(t) + Bytes{0});
    };
    EXPECT_EQ(write(1, "N10 G1"), hex("F5 00"));
    EXPECT_EQ(write(2, "N20 M2\n"), hex("F5 00"));
    EXPECT_EQ(write(3, "N30"), hex("F5 00"));
    EXPECT_EQ(write(5, "N50"), hex("F5 20"));
    EXPECT_EQ(readFile(folder_ / "12"), text("%12\r\nN10 G1\r\nN20 M2\nN30\r\n"));
    EXPECT_EQ(ask(hex("F5 51") + le32(12) + le32(0) + le16(3) + text("ABC")), hex("F5 25"));  // no zero

    // A line beyond the reply's room is cut; the line feed stays.
    writeFile(folder_ / "14", text(std::string(200, 'L')));
    const Bytes longLine = read(14, 0, 0);
    // Four bytes of header, 119 of the 200 letters and a line feed, which the file itself lacks.
    ASSERT_EQ(longLine.size(), 4u + 120);
    EXPECT_EQ(longLine.back(), '\n');
}

TEST_F(ControllerTest, ObjectsAreStoredByTypeAndNumberWithTheirSizes) {
    EXPECT_EQ(ask(hex("37 00 93 00 0A 00 02 00") + le32(42) + le32(0xFFFFFFFF) + Bytes(6)), hex("37 00"));
    // Reading starts one object early: number 9 was never written and reads as 0, then 10 and 11
    // follow.
    EXPECT_EQ(ask(hex("36 00 93 00 09 00 03 00")), hex("36 00") + le32(0) + le32(42) + le32(0xFFFFFFFF));

    const struct {
        uint8_t type;
        std::size_t size;
    } fixed[] = {{0x92, 28}, {0x94, 16}, {0x99, 22}, {0x9D, 44}};
    for (const auto& f : fixed) {
        EXPECT_EQ(ask(Bytes{0x36, 0, f.type, 0} + le16(0) + le16(2)).size(), 2 + 2 * f.size);
        EXPECT_EQ(ask(Bytes{0x37, 0, f.type, 0} + le16(0) + le16(1) + Bytes(f.size + 1) + Bytes(6)), hex("FD 25 25"));
    }

    // A type without a fixed size reads as zeros until a write gives its size.
    EXPECT_EQ(ask(hex("36 00 20 00 00 00 02 00")), hex("36 00") + Bytes(126));
    // One object with four data bytes sets the type's size to 4, so three objects then read as 12
    // bytes with zeros around number 1.
    EXPECT_EQ(ask(hex("37 00 20 00 01 00 01 00 01 02 03 04") + Bytes(6)), hex("37 00"));
    EXPECT_EQ(ask(hex("36 00 20 00 00 00 03 00")), hex("36 00 00 00 00 00 01 02 03 04 00 00 00 00"));
    EXPECT_EQ(ask(hex("37 00 20 00 00 00 02 00 01 02 03") + Bytes(6)), hex("FD 25 25"));  // 3 bytes for 2

    // Replies beyond the room and numbers beyond 65535 are refused.
    EXPECT_EQ(ask(hex("36 00 93 00 00 00 20 00")), hex("FD 25 25"));
    EXPECT_EQ(ask(hex("36 00 93 00 FF FF 02 00")), hex("FD 25 25"));
    EXPECT_EQ(ask(hex("37 00 93 00")), hex("FD 25 25"));

    restart();
    EXPECT_EQ(ask(hex("36 00 93 00 0A 00 01 00")), hex("36 00") + le32(42));
    // The size learned from the write outlives the process too, else the reply would not be these
    // four bytes.
    EXPECT_EQ(ask(hex("36 00 20 00 01 00 01 00")), hex("36 00 01 02 03 04"));
}

TEST_F(ControllerTest, LadderVariablesTakeTheirSizeFromTheLetter) {
    // Letter form: letter in byte 3, the data counted plus 8.
    EXPECT_EQ(ask(hex("37 00 20 41 05 00 02 00 11 22 33 44")), hex("37 00"));
    // Size by letter: A takes 2 bytes, B 4 and C 1, so a single byte for A is refused below.
    EXPECT_EQ(ask(hex("37 00 20 42 05 00 01 00 55 66 77 88")), hex("37 00"));
    EXPECT_EQ(ask(hex("37 00 20 43 05 00 01 00 99")), hex("37 00"));
    EXPECT_EQ(ask(hex("37 00 20 41 05 00 01 00 99")), hex("FD 25 25"));
    EXPECT_EQ(ask(hex("36 00 20 41 05 00 02 00 00 00 00 00")), hex("36 00 11 22 33 44"));

    // The ladder list names them with the number's high byte first.
    EXPECT_EQ(ask(hex("F5 06 53 03 00 06 20 41 00 05 20 42 00 05 20 43") + Bytes(6)),
              hex("F5 00 00 33 44 55 66 77 88 99"));
    // An empty list is answered with no data, while a count above the items sent is refused.
    EXPECT_EQ(ask(hex("F5 06 53 00")), hex("F5 00 00"));
    EXPECT_EQ(ask(hex("F5 06 53 02 00 06 20 41")), hex("F5 00 25"));  // items missing
    Bytes many = hex("F5 06 53 20");
    for (int i = 0; i < 32; ++i) many = many + hex("00 00 20 42");
    EXPECT_EQ(ask(many), hex("F5 00 25"));  // 128 data bytes do not fit

    // A PLC init clears them; the other objects stay.
    ask(hex("37 00 93 00 00 00 01 00 01 00 00 00") + Bytes(6));
    ask(hex("F5 00 4D 00"));
    // 11 22 was stored here before, so the zeros come from the init.
    EXPECT_EQ(ask(hex("36 00 20 41 05 00 01 00 00 00 00 00")), hex("36 00 00 00"));
    EXPECT_EQ(ask(hex("36 00 93 00 00 00 01 00")), hex("36 00 01 00 00 00"));
}

}  // namespace
}  // namespace zelsim::test
