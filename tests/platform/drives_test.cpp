/*
 * Maps drive letters to temporary directories and reads files back through DOS names, so the text
 * returned shows which directory served the open. The mappings, the current drive and the settings
 * belong to the platform layer as a whole, not to a test, and plat_init resets them. The fixture
 * calls it around each DrivesTest; the equipment test has no fixture and calls it itself.
 */
#include <cstring>
#include <string>

#include "tests/platform/fixture.h"

namespace {

using DrivesTest = PlatformTest;

std::string content_of(const char* name) {
  return first_bytes(name, "<none>");
}

TEST_F(DrivesTest, StartsOnCWithNothingElseMapped) {
  // SetUp has already mapped C:, so a second plat_init is needed to see the machine with no
  // mapping.
  plat_init(test_settings());
  EXPECT_EQ(dos_get_drive(), DRIVE_C);
  for (uint8_t d = 0; d < 26; d++) EXPECT_EQ(plat_drive_dir(d), nullptr) << int(d);
  EXPECT_EQ(dos_open_read("a"), -1);
  EXPECT_EQ(dos_open_update("a"), -1);
}

TEST_F(DrivesTest, EachDriveReadsItsOwnDirectoryAndSelectionChangesLaterNames) {
  TempDir a, e;
  plat_map_drive(DRIVE_A, a.path().c_str());
  plat_map_drive(DRIVE_E, e.path().c_str());
  EXPECT_STREQ(plat_drive_dir(DRIVE_A), a.path().c_str());
  write_file(a.file("DISK2.RES"), "on a");
  write_file(e.file("disk2.res"), "on e");
  write_file(dir.file("disk2.res"), "on c");
  EXPECT_EQ(content_of("disk2.res"), "on c");
  EXPECT_EQ(content_of("a:disk2.res"), "on a");
  EXPECT_EQ(content_of("E:DISK2.RES"), "on e");
  // A prefix naming an unmapped drive fails; it does not fall back to the current drive, which
  // does hold this file.
  EXPECT_EQ(content_of("b:disk2.res"), "<none>");
  dos_set_drive(DRIVE_A);
  EXPECT_EQ(dos_get_drive(), DRIVE_A);
  EXPECT_EQ(content_of("disk2.res"), "on a");
  EXPECT_EQ(content_of("c:disk2.res"), "on c");
  // Any number is recorded; opens on a drive without a mapping fail.
  for (uint8_t d : {uint8_t(DRIVE_B), uint8_t(7), uint8_t(25), uint8_t(200)}) {
    dos_set_drive(d);
    EXPECT_EQ(dos_get_drive(), d);
    EXPECT_EQ(content_of("disk2.res"), "<none>") << int(d);
    EXPECT_EQ(dos_open_update("new"), -1) << int(d);
  }
  dos_set_drive(DRIVE_C);
  // Unmapping and mapping past the table.
  plat_map_drive(DRIVE_A, nullptr);
  EXPECT_EQ(plat_drive_dir(DRIVE_A), nullptr);
  EXPECT_EQ(content_of("a:disk2.res"), "<none>");
  // The letters A to Z are 0 to 25, so 26 is the first number past the table.
  plat_map_drive(26, a.path().c_str());
  plat_map_drive(255, a.path().c_str());
  EXPECT_EQ(plat_drive_dir(26), nullptr);
  // plat_init unmaps everything and goes back to C:.
  dos_set_drive(DRIVE_E);
  plat_init(test_settings());
  EXPECT_EQ(dos_get_drive(), DRIVE_C);
  EXPECT_EQ(plat_drive_dir(DRIVE_E), nullptr);
}

TEST_F(DrivesTest, ParseFileNameAndSectorZeroFollowTheMapping) {
  TempDir d;
  plat_map_drive(DRIVE_D, d.path().c_str());
  // B: is mapped, but to a missing directory: parsing looks only at the mapping and accepts it,
  // while reading the sector fails.
  plat_map_drive(DRIVE_B, "/nonexistent/artconv-nowhere");
  const struct {
    const char* drive_text;
    uint8_t al;
  } parse[] = {{"A:", 0xFF}, {"B:", 0},    {"C:", 0},    {"c:", 0},
               {"D:", 0},    {"E:", 0xFF}, {"Z:", 0xFF}, {nullptr, 0xFF}};
  for (const auto& p : parse) {
    EXPECT_EQ(dos_parse_drive(p.drive_text), p.al) << (p.drive_text ? p.drive_text : "null");
  }
  uint8_t buf[512];
  std::memset(buf, 0xAA, sizeof buf);
  EXPECT_EQ(dos_read_sector0(DRIVE_C, buf), 0);
  EXPECT_EQ(dos_read_sector0(DRIVE_D, buf), 0);
  EXPECT_EQ(dos_read_sector0(DRIVE_A, buf), -1);  // unmapped
  EXPECT_EQ(dos_read_sector0(DRIVE_B, buf), -1);  // mapped to nothing readable
  EXPECT_EQ(dos_read_sector0(26, buf), -1);
  EXPECT_EQ(dos_read_sector0(255, buf), -1);
  EXPECT_EQ(dos_read_sector0(DRIVE_C, nullptr), -1);
}

TEST(EquipmentList, DisketteCountLessOneInBitsSixAndSeven) {
  // Bit 0 stays set and the count less one goes in bits 6 and 7: 3 drives give 2 << 6 | 1 = 0x81.
  // Counts outside 1 to 4 are clamped, so 0 acts as 1 and 9 as 4.
  const struct {
    uint8_t drives;
    uint16_t list;
  } cases[] = {{1, 0x01}, {2, 0x41}, {3, 0x81}, {4, 0xC1}, {0, 0x01}, {9, 0xC1}};
  for (const auto& c : cases) {
    PlatformSettings s = test_settings();
    s.diskette_drives = c.drives;
    plat_init(s);
    EXPECT_EQ(bios_equipment_list(), c.list) << int(c.drives);
  }
  plat_init(test_settings());
}

}  // namespace
