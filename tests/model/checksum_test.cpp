/*
 * Checks the file checksum against an independent CRC-32, that of Python's zlib, and checks that
 * failures come back as OS errors. Each test gets its own temporary folder, which the fixture
 * creates before the test and deletes after it.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "model/track_timing.h"

namespace qv::model {
namespace {

namespace fs = std::filesystem;

class Checksum : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the path needs a writable buffer and dir_
    // takes its value only after the call.
    std::string pattern = (fs::path(::testing::TempDir()) / "qv_checksum_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The size names the file and seeds the generator, so a given size yields the same bytes on
  // every run.
  fs::path write_file(std::size_t bytes) {
    const fs::path path = dir_ / ("f" + std::to_string(bytes));
    std::mt19937 generator(static_cast<unsigned>(bytes));
    std::string content(bytes, '\0');
    for (char& c : content) c = static_cast<char>(generator() & 0xFF);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before anyone reads it.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // CRC-32 as Python's zlib module computes it.
  static std::uint32_t python_crc32(const fs::path& path) {
    const std::string command =
        "/usr/bin/python3 -c 'import sys, zlib; "
        "print(zlib.crc32(open(sys.argv[1], \"rb\").read()))' '" +
        path.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    // ASSERT macros need a function returning void, so this helper can use only EXPECT.
    EXPECT_NE(pipe, nullptr);
    char line[64] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    EXPECT_EQ(::pclose(pipe), 0);
    EXPECT_TRUE(got);
    return static_cast<std::uint32_t>(std::stoul(line));
  }

  fs::path dir_;
};

TEST_F(Checksum, MatchesPythonsZlibAcrossBlockBoundaries) {
  for (std::size_t bytes : {0u, 1u, 8191u, 8192u, 8193u, 1024u * 1024u}) {
    const fs::path path = write_file(bytes);
    const auto crc = checksum(path);
    ASSERT_TRUE(crc.has_value()) << crc.error().message();
    EXPECT_EQ(*crc, python_crc32(path)) << bytes << " bytes";
  }
  // Zero is a valid checksum, that of an empty file, so it cannot double as a sign of failure.
  EXPECT_EQ(checksum(write_file(0)), 0u);
}

TEST_F(Checksum, MissingFileGivesTheOsErrorNotZero) {
  const auto crc = checksum(dir_ / "absent.wav");
  ASSERT_FALSE(crc.has_value());
  EXPECT_EQ(crc.error(), std::errc::no_such_file_or_directory);
}

TEST_F(Checksum, UnreadableFileGivesTheReadError) {
  // A folder opens for reading but every read of it fails.
  const auto crc = checksum(dir_);
  ASSERT_FALSE(crc.has_value());
  EXPECT_EQ(crc.error(), std::errc::is_a_directory);
}

}  // namespace
}  // namespace qv::model
