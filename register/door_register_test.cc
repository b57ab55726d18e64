#include "register/door_register.h"

#include <string>
#include <utility>
#include <vector>

#include "base/record_file.h"
#include "base/test_support.h"

namespace marl {
namespace {

// Each record handed out, with its number.
using Walk = std::vector<std::pair<int32_t, std::string>>;

std::string bytes_of(const DoorRecord& record) {
  return std::string(record.bytes.begin(), record.bytes.end());
}

// What reading record by record while the register is not at its end
// gives: every whole record, then the partial last record (its bytes, then
// zeros) or the read past the end (all zeros).
Walk records_of(const std::string& bytes) {
  constexpr std::size_t L = kDoorRecordLength;
  Walk walk;
  for (std::size_t at = 0, k = 1; at <= bytes.size(); at += L, ++k) {
    std::string record = bytes.substr(at, L);
    record.resize(L, '\0');
    walk.emplace_back(static_cast<int32_t>(k), record);
  }
  return walk;
}

Walk read_by_reader() {
  RecordFile file = RecordFile::open(kRegisterName, kDoorRecordLength);
  RegisterReader reader(file);
  EXPECT_EQ(reader.record_number(), 0);
  Walk walk;
  DoorRecord record;
  while (reader.next(record)) {
    walk.emplace_back(reader.record_number(), bytes_of(record));
  }
  EXPECT_TRUE(file.at_end());
  EXPECT_FALSE(reader.next(record));
  file.close();
  return walk;
}

using RegisterReaderTest = ScratchDirectoryTest;

// The reader fetches many records per read; what it hands out is what the
// record-by-record loop reads, the read past the end (or the partial last
// record) included, for every register length from none to thousands of
// records, so on every side of where one of its reads ends.
TEST_F(RegisterReaderTest, HandsOutWhatReadingRecordByRecordReads) {
  constexpr int L = kDoorRecordLength;
  std::vector<int> lengths;
  for (int records = 0; records <= 9000; records += records < 300 ? 1 : 31) {
    for (int extra : {0, 1, L - 1}) lengths.push_back(records * L + extra);
  }
  for (int length : lengths) {
    SCOPED_TRACE(::testing::Message() << length << " bytes");
    std::string bytes(static_cast<std::size_t>(length), '\0');
    for (int i = 0; i < length; ++i) {
      bytes[i] = static_cast<char>(i % L + i / L * 7 + 1);
    }
    put_file("GAME.DAT", bytes);
    const Walk expected = records_of(bytes);
    const Walk walk = read_by_reader();
    ASSERT_EQ(walk.size(), expected.size());
    ASSERT_TRUE(walk == expected) << "the records handed out differ";
  }
}

}  // namespace
}  // namespace marl
