#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "recorder/store/BufferPool.h"
#include "recorder/store/ReadBuffer.h"
#include "recorder/store/WriteBuffer.h"
#include "tests/store/Frames.h"

namespace orvale::recorder {
namespace {

using test::Add;
using test::MakeAudio;
using test::MakeVideo;

// A read buffer holding the given bytes as if a read had landed them.
std::shared_ptr<ReadBuffer> Landed(const uint8_t* data, uint64_t count, uint32_t size = 16384) {
    auto buffer = std::make_shared<ReadBuffer>(size);
    std::memcpy(buffer->Data(), data, count);
    buffer->bytesRead = count;
    return buffer;
}

class KeyFrameListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto second = FrameBuffer::Create();
        ASSERT_TRUE(Add(*second, MakeVideo(300, true, 100)));   // at 0
        ASSERT_TRUE(Add(*second, MakeAudio(50)));               // at 139
        ASSERT_TRUE(Add(*second, MakeVideo(300, false, 100)));  // at 220
        ASSERT_TRUE(Add(*second, MakeVideo(301, true, 200)));   // at 359
        ASSERT_TRUE(buffer_.Append(second));
        int64_t lastTime = 0;
        buffer_.Finalize(0, lastTime);  // skip at 598, end at 4096
    }

    WriteBuffer buffer_{16384};
};

TEST_F(KeyFrameListTest, ListsKeyFramesUpToTheEndRecord) {
    auto read = Landed(buffer_.Data(), 8192);
    EXPECT_TRUE(read->BuildKeyFrameList());
    ASSERT_EQ(read->keyFrames.size(), 2u);
    EXPECT_EQ(read->keyFrames[0].keyTime, 300);
    EXPECT_EQ(read->keyFrames[0].keyOffset, 0u);
    EXPECT_EQ(read->keyFrames[1].keyTime, 301);
    EXPECT_EQ(read->keyFrames[1].keyOffset, 359u);
    EXPECT_EQ(read->readPosition, 0u);

    read->PopKeyFrame();
    ASSERT_EQ(read->keyFrames.size(), 1u);
    read->PopKeyFrame();
    read->PopKeyFrame();
    EXPECT_TRUE(read->keyFrames.empty());
}

TEST_F(KeyFrameListTest, LooksOnlyAtTheBytesRead) {
    // The second key frame is cut off by the end of the read.
    auto cut = Landed(buffer_.Data(), 500);
    EXPECT_TRUE(cut->BuildKeyFrameList());
    ASSERT_EQ(cut->keyFrames.size(), 1u);

    // Starting past the first key frame.
    auto later = Landed(buffer_.Data(), 8192);
    later->readPosition = 139;
    EXPECT_TRUE(later->BuildKeyFrameList());
    ASSERT_EQ(later->keyFrames.size(), 1u);
    EXPECT_EQ(later->keyFrames[0].keyOffset, 359u);
    EXPECT_EQ(later->readPosition, 139u);
}

TEST_F(KeyFrameListTest, StopsAtBytesThatAreNoRecord) {
    struct Case {
        const char* what;
        uint64_t at;
        uint8_t byte;
        uint32_t payload;  // 0 = keep
    };
    const Case cases[] = {
        {"not a record", 139, 0x7F, 0},
        {"video shorter than its information", 220 + 8, 0, 10},
        {"audio shorter than its information", 139 + 8, 0, 3},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes(buffer_.Data(), buffer_.Data() + 8192);
        if (c.payload != 0) {
            std::memcpy(bytes.data() + c.at, &c.payload, 4);
        } else {
            bytes[c.at] = c.byte;
        }
        auto read = Landed(bytes.data(), bytes.size());
        EXPECT_FALSE(read->BuildKeyFrameList()) << c.what;
        EXPECT_EQ(read->keyFrames.size(), 1u) << c.what;
    }

    // A length that runs far past the bytes read ends the walk without harm.
    std::vector<uint8_t> bytes(buffer_.Data(), buffer_.Data() + 8192);
    const uint32_t huge = 0xFFFFFFF0;
    std::memcpy(bytes.data() + 139 + 8, &huge, 4);
    auto read = Landed(bytes.data(), bytes.size());
    EXPECT_TRUE(read->BuildKeyFrameList());
    EXPECT_EQ(read->keyFrames.size(), 1u);
}

TEST(ReadBufferTest, SizesAreWholeSectorsAndResizeKeepsTheBytesRead) {
    ReadBuffer buffer(5000);
    EXPECT_EQ(buffer.DefaultSize(), 8192u);
    EXPECT_EQ(buffer.Capacity(), 8192u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.Data()) % kSectorSize, 0u);
    std::memset(buffer.Data(), 0x3C, 8192);
    buffer.bytesRead = 8192;

    EXPECT_TRUE(buffer.Resize(20000));
    EXPECT_EQ(buffer.Capacity(), 24576u);
    EXPECT_EQ(buffer.Data()[8191], 0x3C);
    EXPECT_TRUE(buffer.Resize(100));
    EXPECT_EQ(buffer.Capacity(), 24576u);
    EXPECT_FALSE(buffer.Resize(ReadBuffer::kMaxCapacity + 1));
    EXPECT_EQ(buffer.Capacity(), ReadBuffer::kMaxCapacity);
    EXPECT_EQ(ReadBuffer(0).Capacity(), kSectorSize);
}

TEST(ReadBufferTest, ResetClearsTheReadAndShrinksAResizedArray) {
    ReadBuffer buffer(8192);
    buffer.Resize(30000);
    buffer.resized = 1;
    buffer.ready = true;
    buffer.readPosition = 5;
    buffer.bytesRead = 9;
    buffer.windowStart = 4096;
    buffer.windowEnd = 8192;
    buffer.reverse = 1;
    buffer.retryCount = 3;
    buffer.keyFrames.resize(2);
    buffer.Reset();
    EXPECT_EQ(buffer.Capacity(), 8192u);
    EXPECT_EQ(buffer.resized, 0);
    EXPECT_FALSE(buffer.ready.load());
    EXPECT_EQ(buffer.readPosition, 0u);
    EXPECT_EQ(buffer.bytesRead, 0u);
    EXPECT_EQ(buffer.windowStart, 0);
    EXPECT_EQ(buffer.windowEnd, 0);
    EXPECT_EQ(buffer.reverse, 0);
    EXPECT_EQ(buffer.retryCount, 0);
    EXPECT_TRUE(buffer.keyFrames.empty());

    // Grown without the resized flag: the array stays.
    buffer.Resize(30000);
    buffer.Reset();
    EXPECT_EQ(buffer.Capacity(), 32768u);
}

TEST(BufferPoolTest, ReusesBuffersGivenBackAndNeverOneStillHeld) {
    BufferPool pool(64 * 1024);
    auto first = pool.GetReadBuffer();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Capacity(), 64u * 1024u);
    first->windowStart = 4096;
    first->mediaId = 3;
    ReadBuffer* const address = first.get();
    pool.PutReadBuffer(std::move(first));
    EXPECT_EQ(pool.FreeCount(), 1u);

    auto again = pool.GetReadBuffer();
    EXPECT_EQ(again.get(), address);
    EXPECT_EQ(again->windowStart, 0);
    EXPECT_EQ(again->mediaId, 0u);
    EXPECT_EQ(pool.FreeCount(), 0u);

    // A read in flight still holds this one: it must not be handed out again.
    auto inFlight = again;
    pool.PutReadBuffer(std::move(again));
    EXPECT_EQ(pool.FreeCount(), 0u);
    EXPECT_NE(pool.GetReadBuffer().get(), address);

    pool.PutReadBuffer(nullptr);
    EXPECT_EQ(pool.FreeCount(), 0u);
    EXPECT_EQ(BufferPool().ReadBufferSize(), 4u * 1024u * 1024u);
}

// Reserve tops the kept buffers up to its count, no further, and only a
// buffer that nothing kept is made on demand.
TEST(BufferPoolTest, ReserveKeepsBuffersAheadOfTheirTakers) {
    BufferPool pool(64 * 1024);
    pool.Reserve(3);
    EXPECT_EQ(pool.FreeCount(), 3u);
    auto taken = pool.GetReadBuffer();
    EXPECT_EQ(taken->Capacity(), 64u * 1024u);
    pool.Reserve(3);
    EXPECT_EQ(pool.FreeCount(), 3u);
    pool.Reserve(1);
    EXPECT_EQ(pool.FreeCount(), 3u);
    EXPECT_EQ(pool.MadeOnDemandCount(), 0u);

    for (int i = 0; i < 4; ++i) static_cast<void>(pool.GetReadBuffer());
    EXPECT_EQ(pool.MadeOnDemandCount(), 1u);
}

// A window that names its seconds: a second whose bytes disagree with its
// row is listed as damaged and gives no key frame; the other one stays.
TEST_F(KeyFrameListTest, ChecksTheSecondsTheWindowNames) {
    struct Case {
        const char* what;
        uint64_t at;  // byte changed
        uint8_t byte;
        uint32_t keySize;  // of second 300's row
    };
    const Case cases[] = {
        {"a record header that does not parse", 220, 0x55, 100},
        {"a frame time outside the hour of its file", 220 + 12 + 4 + 4, 0x01, 100},
        {"a key frame time other than its row's", 12 + 4, 0x2B, 100},
        {"a key frame size other than its row's", 0, 0, 99},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes(buffer_.Data(), buffer_.Data() + 8192);
        bytes[c.at] = c.byte == 0 ? bytes[c.at] : c.byte;
        auto read = Landed(bytes.data(), bytes.size());
        read->windowStart = 0;
        read->windowEnd = 598;
        read->seconds = {{0, 300, c.keySize}, {359, 301, 200}};
        read->CheckSeconds();
        ASSERT_EQ(read->damaged.size(), 1u) << c.what;
        EXPECT_EQ(read->damaged[0].time, 300) << c.what;
        EXPECT_EQ(read->damaged[0].begin, 0u) << c.what;
        EXPECT_EQ(read->damaged[0].end, 359u) << c.what;
        EXPECT_EQ(read->DamagedAt(220), &read->damaged[0]) << c.what;
        EXPECT_EQ(read->DamagedAt(359), nullptr) << c.what;
        read->BuildKeyFrameList();
        ASSERT_EQ(read->keyFrames.size(), 1u) << c.what;
        EXPECT_EQ(read->keyFrames[0].keyTime, 301) << c.what;
    }
    // The same bytes whole: nothing damaged.
    auto whole = Landed(buffer_.Data(), 8192);
    whole->windowStart = 0;
    whole->windowEnd = 598;
    whole->seconds = {{0, 300, 100}, {359, 301, 200}};
    whole->CheckSeconds();
    EXPECT_TRUE(whole->damaged.empty());
    // A second whose bytes lie past what was read is damaged too.
    auto cut = Landed(buffer_.Data(), 300);
    cut->windowStart = 0;
    cut->windowEnd = 598;
    cut->seconds = {{0, 300, 100}, {359, 301, 200}};
    cut->CheckSeconds();
    ASSERT_EQ(cut->damaged.size(), 2u);
    EXPECT_EQ(cut->damaged[1].time, 301);
}

// Frame times within the hour are a camera's own: pictures reordered for
// B-frames, an open GOP's leading pictures of the second before, a second
// recorded again after later ones; so are those of the hours on either side
// (a GOP that goes on into the next hour stays in its key frame's file).
// Only a time further off cannot be one the recorder stored.
TEST(ReadBufferCheckTest, FrameTimesWithinTheHourAreNoDamage) {
    auto second = FrameBuffer::Create();
    ASSERT_TRUE(Add(*second, MakeVideo(3601, true, 100)));   // at 0
    ASSERT_TRUE(Add(*second, MakeVideo(3600, false, 100)));  // at 139: leading picture
    ASSERT_TRUE(Add(*second, MakeVideo(3605, false, 100)));  // at 278: a clock stepped
    ASSERT_TRUE(Add(*second, MakeVideo(3602, true, 100)));   // at 417
    ASSERT_TRUE(Add(*second, MakeVideo(7199, false, 100)));  // at 556: the hour's last
    WriteBuffer written(16384);
    ASSERT_TRUE(written.Append(second));
    int64_t lastTime = 0;
    written.Finalize(0, lastTime);
    auto read = Landed(written.Data(), 8192);
    read->windowStart = 0;
    read->windowEnd = 695;
    read->seconds = {{0, 3601, 100}, {417, 3602, 100}};
    read->CheckSeconds();
    EXPECT_TRUE(read->damaged.empty());
    // The next hour's first second in this hour's file is no damage; a
    // second of the hour after it is.
    for (const uint64_t time : {uint64_t{7200}, uint64_t{10800}}) {
        std::vector<uint8_t> bytes(written.Data(), written.Data() + 8192);
        std::memcpy(bytes.data() + 556 + 16, &time, sizeof time);
        auto moved = Landed(bytes.data(), bytes.size());
        moved->windowStart = 0;
        moved->windowEnd = 695;
        moved->seconds = {{0, 3601, 100}, {417, 3602, 100}};
        moved->CheckSeconds();
        if (time == 7200) {
            EXPECT_TRUE(moved->damaged.empty());
            continue;
        }
        ASSERT_EQ(moved->damaged.size(), 1u);
        EXPECT_EQ(moved->damaged[0].time, 3602);
    }
}

// A window that ends where the buffer's room ends may end inside a record:
// read whole up to there, the second is sound and the record is where the
// next window begins, with the length its header gives (none when the
// header itself was cut). A read that came back short ends the file there.
TEST_F(KeyFrameListTest, AWindowEndingInsideARecordGoesOnWithIt) {
    auto open = Landed(buffer_.Data(), 8192);
    open->windowStart = 0;
    open->windowEnd = 500;  // inside the key frame of 301 (359 to 598)
    open->openEnded = 1;
    open->seconds = {{0, 300, 100}, {359, 301, 200}};
    open->CheckSeconds();
    EXPECT_TRUE(open->damaged.empty());
    EXPECT_EQ(open->cutAt, 359);
    EXPECT_EQ(open->cutLength, 598u - 359u);

    auto inside = Landed(buffer_.Data(), 8192);
    inside->windowStart = 0;
    inside->windowEnd = 300;  // inside second 300's last frame (220 to 359)
    inside->openEnded = 1;
    inside->seconds = {{0, 300, 100}};
    inside->CheckSeconds();
    EXPECT_TRUE(inside->damaged.empty());
    EXPECT_EQ(inside->cutAt, 220);
    EXPECT_EQ(inside->cutLength, 359u - 220u);

    auto header = Landed(buffer_.Data(), 8192);
    header->windowStart = 0;
    header->windowEnd = 365;  // inside the header of 301's key frame
    header->openEnded = 1;
    header->seconds = {{0, 300, 100}, {359, 301, 200}};
    header->CheckSeconds();
    EXPECT_TRUE(header->damaged.empty());
    EXPECT_EQ(header->cutAt, 359);
    EXPECT_EQ(header->cutLength, 0u);

    auto known = Landed(buffer_.Data(), 8192);
    known->windowStart = 0;
    known->windowEnd = 300;  // a window the rows bound: its end is no record's
    known->seconds = {{0, 300, 100}};
    known->CheckSeconds();
    ASSERT_EQ(known->damaged.size(), 1u);
    EXPECT_EQ(known->cutAt, 0);

    auto shortRead = Landed(buffer_.Data(), 300);
    shortRead->windowStart = 0;
    shortRead->windowEnd = 500;
    shortRead->openEnded = 1;
    shortRead->seconds = {{0, 300, 100}, {359, 301, 200}};
    shortRead->CheckSeconds();
    EXPECT_EQ(shortRead->damaged.size(), 2u);
    EXPECT_EQ(shortRead->cutAt, 0);
}

}  // namespace
}  // namespace orvale::recorder
