// The event log's lines are JSON whatever a device puts in them: every byte value in a text
// comes back from a JSON parser (bytes that are not UTF-8 as U+FFFD), and the file opens with
// its schema.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "host/eventlog.h"

namespace {

using ev40::EventLog;
using ev40::LogEntry;

TEST(EventLog, EveryByteOfADeviceTextSurvivesTheLine) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const std::string text = std::string("a") + char(b) + "\"\\z";
    const LogEntry e{1'500'000'000'000, "dev\"" + std::string(1, char(b)), ev40::json_fields({{"unsupported", text}})};
    const std::string line = EventLog::format(e);
    ASSERT_EQ(line.find('\n'), std::string::npos);
    nlohmann::json j;
    ASSERT_NO_THROW(j = nlohmann::json::parse(line)) << line;
    const std::string same = b < 0x80 ? std::string(1, char(b)) : "\xEF\xBF\xBD";
    EXPECT_EQ(j["unsupported"], "a" + same + "\"\\z");
    EXPECT_EQ(j["dev"], "dev\"" + same);
    EXPECT_EQ(line.rfind("{\"t\":1.500000000,\"dev\":", 0), 0u) << line;
  }
}

TEST(EventLog, FileOpensWithTheSchemaLine) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = ::open_memstream(&buf, &len);
  {
    ev40::EventFile file(f);
    file.event({2'000'000, "uart", ev40::json_fields({{"byte", 65}})});
  }
  std::fclose(f);
  EXPECT_EQ(std::string(buf, len),
            "{\"t\":0.000000000,\"dev\":\"log\",\"schema\":1}\n{\"t\":0.000002000,\"dev\":\"uart\",\"byte\":65}\n");
  std::free(buf);
}

}  // namespace
