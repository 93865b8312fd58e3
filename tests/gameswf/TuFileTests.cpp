// tu_file and tu_string, the base functions the host program exports.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string>
#include <vector>

#include "base/tu_file.h"
#include "base/tu_string.h"

namespace
{

TEST(TuFile, MissingDiskFileReportsOpenError)
{
	tu_file file("no such folder\\no such file.swf", "rb");
	EXPECT_EQ(file.get_error(), TU_FILE_OPEN_ERROR);
	EXPECT_NE(file.m_error, 0);
	char byte;
	EXPECT_EQ(file.read_bytes(&byte, 1), 0);
	EXPECT_TRUE(file.get_eof());
}

TEST(TuFile, DiskFileReadsWhatWasWritten)
{
	const char* path = "tu_file_disk_test.bin";
	{
		tu_file out(path, "wb");
		ASSERT_EQ(out.get_error(), TU_FILE_NO_ERROR);
		EXPECT_EQ(out.write_bytes("movie bytes", 11), 11);
	}
	tu_file in(path, "rb");
	ASSERT_EQ(in.get_error(), TU_FILE_NO_ERROR);
	EXPECT_EQ(in.get_size(), 11);
	char text[16] = {};
	EXPECT_EQ(in.m_read(text, 5, in.m_data), 5);
	EXPECT_STREQ(text, "movie");
	EXPECT_EQ(in.m_seek(6, in.m_data), TU_FILE_NO_ERROR);
	EXPECT_EQ(in.read_bytes(text, 16), 5);
	EXPECT_EQ(std::string(text, 5), "bytes");
	EXPECT_EQ(in.read_bytes(text, 1), 0);
	EXPECT_TRUE(in.get_eof());
	remove(path);
}

// The player fills a memory file through its write callback and rewinds it
// through the seek callback before handing it to the library.
TEST(TuFile, MemoryBufferFilledThroughTheCallbacks)
{
	std::vector<unsigned char> bytes(200000);
	for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (unsigned char)(i * 7 + 3);
	tu_file* file = new tu_file(tu_file::memory_buffer);
	ASSERT_EQ(file->get_error(), TU_FILE_NO_ERROR);
	EXPECT_EQ(file->m_write(bytes.data(), (int)bytes.size(), file->m_data), (int)bytes.size());
	EXPECT_EQ(file->m_tell(file->m_data), (int)bytes.size());
	EXPECT_EQ(file->m_seek(0, file->m_data), TU_FILE_NO_ERROR);
	EXPECT_FALSE(file->get_eof());
	std::vector<unsigned char> back(bytes.size() + 10);
	EXPECT_EQ(file->read_bytes(back.data(), (int)back.size()), (int)bytes.size());
	back.resize(bytes.size());
	EXPECT_EQ(back, bytes);
	EXPECT_TRUE(file->get_eof());
	EXPECT_EQ(file->get_size(), (int)bytes.size());
	delete file;
}

struct SeekCase
{
	int position;
	int expectedResult;
	int expectedRead;	// bytes a read of 4 then gives
};

class TuFileSeek : public ::testing::TestWithParam<SeekCase>
{
};

TEST_P(TuFileSeek, MemoryBufferSeeks)
{
	const SeekCase& c = GetParam();
	tu_file file(tu_file::memory_buffer);
	file.write_bytes("0123456789", 10);
	EXPECT_EQ(file.set_position(c.position), c.expectedResult);
	char text[4];
	EXPECT_EQ(file.read_bytes(text, 4), c.expectedRead);
}

INSTANTIATE_TEST_SUITE_P(Positions, TuFileSeek, ::testing::Values(
	SeekCase{ 0, TU_FILE_NO_ERROR, 4 },
	SeekCase{ 8, TU_FILE_NO_ERROR, 2 },
	SeekCase{ 10, TU_FILE_NO_ERROR, 0 },
	SeekCase{ 50, TU_FILE_NO_ERROR, 0 },
	SeekCase{ -1, TU_FILE_SEEK_ERROR, 0 }));

TEST(TuFile, WritingPastTheEndLeavesZerosInTheGap)
{
	tu_file file(tu_file::memory_buffer);
	file.write_bytes("ab", 2);
	file.set_position(5);
	file.write_bytes("z", 1);
	EXPECT_EQ(file.get_size(), 6);
	file.set_position(0);
	char text[6];
	ASSERT_EQ(file.read_bytes(text, 6), 6);
	EXPECT_EQ(std::string(text, 6), std::string("ab\0\0\0z", 6));
}

TEST(TuFile, NegativeCountsWriteAndReadNothing)
{
	tu_file file(tu_file::memory_buffer);
	EXPECT_EQ(file.m_write("abc", -5, file.m_data), 0);
	EXPECT_EQ(file.get_size(), 0);
	file.write_bytes("abc", 3);
	file.set_position(0);
	char text[3];
	EXPECT_EQ(file.m_read(text, -1, file.m_data), 0);
	EXPECT_EQ(file.get_position(), 0);
}

TEST(TuString, CopiesAppendsAndFormats)
{
	tu_string a("night");
	tu_string b(a);
	b += " sky";
	EXPECT_STREQ(a.c_str(), "night");
	EXPECT_STREQ(b.c_str(), "night sky");
	EXPECT_EQ(b.length(), 9);
	b += b;	// appending itself
	EXPECT_STREQ(b.c_str(), "night skynight sky");
	a = a.c_str() + 2;	// assigning a part of itself
	EXPECT_STREQ(a.c_str(), "ght");
	EXPECT_TRUE(tu_string::format("%d frames at %.1f", 12, 2.5) == "12 frames at 2.5");
	tu_string empty;
	EXPECT_TRUE(empty.empty());
	EXPECT_STREQ(empty.c_str(), "");
	std::string wide(5000, 'x');
	EXPECT_EQ(tu_string::format("%s", wide.c_str()).length(), 4095);
}

}	// namespace
