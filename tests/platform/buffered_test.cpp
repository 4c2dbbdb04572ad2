// The read-ahead buffer behind each file handle must be invisible: every read, seek, write,
// end-of-file test and length through two handles on one file is checked against a plain
// in-memory model of the file and of each handle's position.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fixtures/fixtures.h"
#include "tests/platform/fixture.h"

namespace {

using BufferedFilesTest = PlatformTest;

// What the file and the two handles should be: the file's bytes and each handle's position.
struct FileModel {
  std::vector<uint8_t> bytes;
  int64_t pos[2] = {0, 0};

  int64_t length() const { return int64_t(bytes.size()); }
  int32_t read(int h, uint16_t count, std::vector<uint8_t>& out) {
    out.clear();
    if (pos[h] >= length()) return 0;
    const int64_t n = std::min<int64_t>(count, length() - pos[h]);
    out.assign(bytes.begin() + pos[h], bytes.begin() + pos[h] + n);
    pos[h] += n;
    return int32_t(n);
  }
  int32_t seek(int h, int64_t target) {
    if (target < 0 || target > INT32_MAX) return -1;
    pos[h] = target;
    return int32_t(target);
  }
  // Writing past the end leaves zero bytes between the old end and the write.
  int32_t write(int h, const std::vector<uint8_t>& data) {
    const int64_t end = pos[h] + int64_t(data.size());
    if (end > length()) bytes.resize(size_t(end), 0);
    std::copy(data.begin(), data.end(), bytes.begin() + pos[h]);
    pos[h] = end;
    return int32_t(data.size());
  }
};

std::vector<uint8_t> random_bytes(Rng& rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = uint8_t(rng.next() >> 24);
  return v;
}

std::vector<uint8_t> host_bytes(const std::string& path) {
  const std::string s = read_file(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Read counts: mostly small (a chunk scan's two bytes), some just below, at and above the
// read-ahead size, which go straight to the host.
uint16_t read_count(Rng& rng) {
  switch (rng.below(8)) {
    case 0:
      return uint16_t(rng.between(0, 2));
    case 1:
    case 2:
    case 3:
      return uint16_t(rng.between(1, 64));
    case 4:
      return uint16_t(rng.between(65, 4095));
    case 5:
      return uint16_t(rng.between(4094, 4098));
    default:
      return uint16_t(rng.between(4096, 12000));
  }
}

// Seek targets: near the handle's own position (inside what it has buffered, or just
// outside), right at either end of the read-ahead that its last read may have filled, near
// the other handle's position, anywhere in the file, past the end, or before the start.
int64_t seek_target(Rng& rng, const FileModel& m, int h, int64_t read_from) {
  switch (rng.below(8)) {
    case 6:
      return read_from + rng.between(-2, 2);
    case 7:
      return read_from + 4096 + rng.between(-2, 2);
    case 0:
      return m.pos[h] + rng.between(-300, 300);
    case 1:
      return m.pos[h] + rng.between(-4200, 4200);
    case 2:
      return m.pos[1 - h] + rng.between(-50, 50);
    case 3:
      return rng.between(0, m.length());
    case 4:
      return m.length() + rng.between(0, 5000);
    default:
      return rng.between(-20, -1);
  }
}

TEST_F(BufferedFilesTest, TwoHandlesOnOneFileMatchAnInMemoryModel) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    plat_init(test_settings());
    plat_map_drive(DRIVE_C, dir.path().c_str());
    Rng rng(seed);
    FileModel m;
    m.bytes = random_bytes(rng, size_t(rng.between(0, 20000)));
    ASSERT_TRUE(write_file(dir.file("DATA.BIN"), m.bytes));
    const int16_t handles[2] = {dos_open_read("data.bin"), dos_open_update("data.bin")};
    ASSERT_GE(handles[0], 5);
    ASSERT_GE(handles[1], 5);

    std::vector<uint8_t> want, got;
    int64_t read_from[2] = {0, 0};  // where each handle's last read began
    for (int step = 0; step < 2000; ++step) {
      const int h = int(rng.below(2));
      const int16_t handle = handles[h];
      const std::string where = "step " + std::to_string(step) + " handle " + std::to_string(h) +
                                " at " + std::to_string(m.pos[h]) + " of " +
                                std::to_string(m.length());
      switch (rng.below(10)) {
        case 0:
        case 1:
        case 2: {
          const uint16_t count = read_count(rng);
          read_from[h] = m.pos[h];
          const int32_t n = m.read(h, count, want);
          got.assign(count, 0xCD);
          ASSERT_EQ(dos_read(handle, got.data(), count), n) << where << " read " << count;
          got.resize(size_t(n));
          ASSERT_EQ(got, want) << where << " read " << count;
          break;
        }
        case 3:
        case 4: {
          const int64_t target = seek_target(rng, m, h, read_from[h]);
          const int32_t expected = m.seek(h, target);
          ASSERT_EQ(dos_seek(handle, int32_t(target), SEEK_FROM_START), expected)
              << where << " seek to " << target;
          break;
        }
        case 5: {
          const int64_t target = seek_target(rng, m, h, read_from[h]);
          const int64_t offset = target - m.pos[h];
          const int32_t expected = m.seek(h, target);
          ASSERT_EQ(dos_seek(handle, int32_t(offset), SEEK_FROM_CURRENT), expected)
              << where << " seek by " << offset;
          break;
        }
        case 6:
        case 7: {
          const size_t count =
              rng.below(4) == 0 ? size_t(rng.between(1, 6000)) : size_t(rng.between(1, 200));
          const std::vector<uint8_t> data = random_bytes(rng, count);
          // The read-only handle refuses every write and keeps its position.
          const int32_t expected = h == 0 ? -1 : m.write(h, data);
          ASSERT_EQ(dos_write(handle, data.data(), uint16_t(count)), expected)
              << where << " write " << count;
          break;
        }
        case 8:
          ASSERT_EQ(dos_eof(handle), m.pos[h] >= m.length() ? 1 : 0) << where << " eof";
          break;
        default:
          ASSERT_EQ(dos_file_length(handle), m.length()) << where << " length";
          break;
      }
      if (step % 100 == 99) {
        ASSERT_EQ(host_bytes(dir.file("DATA.BIN")), m.bytes) << where;
      }
    }
    EXPECT_EQ(dos_close(handles[0]), 0);
    EXPECT_EQ(dos_close(handles[1]), 0);
    EXPECT_EQ(host_bytes(dir.file("DATA.BIN")), m.bytes);
  }
}

// The read that fault injection fails is counted among dos_read calls, whether or not the
// bytes it asks for are already buffered; it moves nothing, and the next read goes on from
// where the last good one stopped.
TEST_F(BufferedFilesTest, InjectedReadFaultFailsExactlyTheNthReadEvenFromTheBuffer) {
  Rng rng(99);
  const std::vector<uint8_t> bytes = random_bytes(rng, 40000);
  ASSERT_TRUE(write_file(dir.file("DATA.BIN"), bytes));
  const struct {
    uint32_t nth;
    uint16_t count;  // bytes per read
  } cases[] = {{1, 2}, {2, 2}, {3, 2}, {5, 2}, {1, 100}, {3, 100}, {2, 4096}, {3, 5000}};
  for (const auto& c : cases) {
    SCOPED_TRACE("fault on read " + std::to_string(c.nth) + " of " + std::to_string(c.count));
    const int16_t h = dos_open_read("data.bin");
    ASSERT_GE(h, 5);
    // A first read fills the buffer, so the small reads below are all served from it.
    std::vector<uint8_t> buf(c.count);
    ASSERT_EQ(dos_read(h, buf.data(), 2), 2);
    size_t at = 2;
    plat_fail(FAULT_READ, c.nth);
    for (uint32_t call = 1; call <= c.nth + 2; ++call) {
      // Neither seeks nor end-of-file tests count toward the fault.
      ASSERT_EQ(dos_seek(h, 0, SEEK_FROM_CURRENT), int32_t(at));
      ASSERT_EQ(dos_eof(h), 0);
      const int32_t n = dos_read(h, buf.data(), c.count);
      if (call == c.nth) {
        EXPECT_EQ(n, -1) << "call " << call;
        continue;
      }
      ASSERT_EQ(n, int32_t(c.count)) << "call " << call;
      EXPECT_TRUE(std::equal(buf.begin(), buf.end(), bytes.begin() + ptrdiff_t(at)))
          << "call " << call;
      at += c.count;
    }
    EXPECT_EQ(dos_close(h), 0);
  }
}

}  // namespace
