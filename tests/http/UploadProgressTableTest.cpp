/*
 * Tests UploadProgressTable with a clock the test controls. setUploadProgress stores a percentage
 * under an exact path, getUploadProgress reads it back and reports 100 for any path it does not
 * hold, and a record made after the table has gone unread for more than kUnreadSeconds empties it
 * first.
 */
#include "http/UploadProgressTable.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(UploadProgressTable, FinishedAndUnknownUploadsReadAsHundred)
{
    std::int64_t now = 1000;
    UploadProgressTable table([&] { return now; });
    // An unknown path reads as 100, so a poller sees it as finished.
    EXPECT_EQ(table.getUploadProgress("/f.progb"), 100);

    table.setUploadProgress("/f.progb", 40);
    EXPECT_EQ(table.getUploadProgress("/f.progb"), 40);
    EXPECT_EQ(table.getUploadProgress("/f.progb"), 40);
    EXPECT_EQ(table.getUploadProgress("/F.progb"), 100);  // keys are exact, case included

    table.setUploadProgress("/f.progb", 100);
    EXPECT_EQ(table.getUploadProgress("/f.progb"), 100);
}

TEST(UploadProgressTable, RecordAfterTenUnreadSecondsEmptiesTheTable)
{
    std::int64_t now = 1000;
    UploadProgressTable table([&] { return now; });
    table.setUploadProgress("/a.progb", 30);
    EXPECT_EQ(table.getUploadProgress("/a.progb"), 30);

    now += UploadProgressTable::kUnreadSeconds;
    table.setUploadProgress("/b.progb", 10);
    EXPECT_EQ(table.getUploadProgress("/a.progb"), 30) << "exactly ten seconds keeps the table";

    // This record comes kUnreadSeconds + 1 after the last read, which is strictly over the limit.
    // It drops "/a.progb", and the new value for "/b.progb" is then stored.
    now += UploadProgressTable::kUnreadSeconds + 1;
    table.setUploadProgress("/b.progb", 20);
    EXPECT_EQ(table.getUploadProgress("/a.progb"), 100);
    EXPECT_EQ(table.getUploadProgress("/b.progb"), 20);
}

}  // namespace
}  // namespace velmora
