/*
 * Checks the folder that keeps programs and the controller's state as plain files. StoredName
 * turns a number or designation into a file name, and ProgramStore saves, loads, lists and removes
 * files under such names. The tests also place files in the folder directly, to show what the
 * store makes of entries it didn't write.
 */
#include "store.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

namespace zelsim::test {
namespace {

TEST(StoredNameTest, NumbersAndDesignationsGiveFileNamesInsideTheFolder) {
    EXPECT_EQ(StoredName::program(123).str(), "123");
    // The top byte isn't part of the program's number, so both forms name the same file.
    EXPECT_EQ(StoredName::program(0x12000000 | 123).str(), "123");
    EXPECT_EQ(StoredName::program(0).str(), "0");
    EXPECT_EQ(StoredName::generic(0x12, 1, 0xA7, std::nullopt)->str(), "gen-12-01-A7");
    EXPECT_EQ(StoredName::generic(0x12, 1, 7, "P-1_2.NC+#")->str(), "gen-12-01-07-P-1_2.NC+#");

    // A designation becomes part of a file name, so separators, colons, spaces, characters outside
    // ASCII and a dot at the end give no name at all. A dot inside, as in the name above, is
    // allowed.
    for (const char* bad : {"..", "a..", "../a", "a/b", "a\\b", "a:b", "a b", "a\tb", "\xC3\xA9", "*", "a.", "."})
        EXPECT_FALSE(StoredName::generic(0, 0, 0, std::string(bad))) << bad;
}

TEST(ProgramStoreTest, ListsOnlyNumberedProgramsAndCountsEveryStoredFile) {
    const auto folder = freshFolder();
    ProgramStore store(folder);
    EXPECT_TRUE(store.programs().empty());
    ASSERT_TRUE(store.save(StoredName::program(30), text("abc")));
    ASSERT_TRUE(store.save(StoredName::program(4), text("")));
    ASSERT_TRUE(store.save(*StoredName::generic(1, 2, 3, "X"), text("12345")));
    // The leading zero keeps this file out of the list, yet its two bytes count as used.
    writeFile(folder / "010", text("zz"));
    writeFile(folder / "99999999", text("z"));  // beyond the highest number
    ASSERT_TRUE(store.saveState("plc 1\n"));
    std::filesystem::create_directory(folder / "77");

    const auto programs = store.programs();
    // Program 4 comes first although 30 was saved before it: the list is ordered by number.
    ASSERT_EQ(programs.size(), 2u);
    EXPECT_EQ(programs[0].number, 4u);
    EXPECT_EQ(programs[0].size, 0u);
    EXPECT_EQ(programs[1].number, 30u);
    EXPECT_EQ(programs[1].size, 3u);
    EXPECT_EQ(store.usedBytes(), 3u + 5 + 2 + 1);  // the state file is not a program
    EXPECT_EQ(store.loadState(), "plc 1\n");

    EXPECT_EQ(store.load(StoredName::program(30)), text("abc"));
    EXPECT_EQ(store.remove(StoredName::program(30)), ProgramStore::Removal::removed);
    EXPECT_EQ(store.remove(StoredName::program(30)), ProgramStore::Removal::missing);
    EXPECT_FALSE(store.load(StoredName::program(30)));
}

TEST(ProgramStoreTest, SaveReplacesTheFileWholeAndCreatesTheFolder) {
    const auto folder = freshFolder() / "made" / "here";
    ProgramStore store(folder);
    ASSERT_TRUE(store.save(StoredName::program(1), text("first version, longer")));
    // The second text is shorter, so writing over the old file without cutting it would leave the
    // old tail behind.
    ASSERT_TRUE(store.save(StoredName::program(1), text("second")));
    EXPECT_EQ(readFile(folder / "1"), text("second"));
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++files;
    EXPECT_EQ(files, 1u);  // nothing left aside
}

TEST(ProgramStoreTest, AFolderThatCannotBeMadeFailsTheSave) {
    const auto folder = freshFolder();
    writeFile(folder / "file", text("x"));
    // A regular file stands where a parent folder would be needed. Saving reports failure, while
    // loading and listing just find nothing.
    ProgramStore store(folder / "file" / "below");
    EXPECT_FALSE(store.save(StoredName::program(1), text("x")));
    EXPECT_FALSE(store.load(StoredName::program(1)));
    EXPECT_TRUE(store.programs().empty());
}

}  // namespace
}  // namespace zelsim::test
