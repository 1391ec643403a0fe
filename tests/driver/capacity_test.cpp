// The capacity range against the engine itself: on grey and colour photos,
// data that does not compress of the range's lower end always fits, one byte
// more than its upper end never does, and each key's real limit (found by
// hiding) lies inside the range.
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "driver/engine_binding.h"
#include "driver/image_files.h"
#include "driver/prechecks.h"
#include "png_fixtures.h"

namespace velta {
namespace {

const char *const kKeys[] = {"Capacity is a range, not a number",
                             "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345",
                             "the density draw decides the rest"};

class Capacity : public ::testing::TestWithParam<const char *> {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(Engine().bind().ok()) << Engine().lastResult().text.toStdString();
        ASSERT_EQ(Engine().allocateBuffers(), 1);
    }
    static void TearDownTestSuite() {
        Engine().deallocateBuffers();
        Engine().unbind();
    }
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        photo_ = QStringLiteral(VELTA_TEST_DATA_DIR "/") + QLatin1String(GetParam());
        const std::string name = GetParam();
        if (name.rfind("noise", 0) == 0) {
            // Rows padded to 4 bytes: the padding carries too.
            fixtures::PngImage im;
            const bool grey = name.find("grey") != std::string::npos;
            im.width = 301;
            im.height = 203;
            im.colour_type = grey ? 0 : 2;
            uint32_t s = 99;
            for (uint32_t i = 0; i < im.width * im.height * (grey ? 1u : 3u); ++i) {
                s = s * 1664525u + 1013904223u;
                im.samples.push_back(static_cast<uint16_t>(s >> 24));
            }
            photo_ = dir_.filePath(QStringLiteral("noise.png"));
            ASSERT_TRUE(fixtures::WritePng(photo_, im));
        }
        bmp_ = dir_.filePath(QStringLiteral("photo.bmp"));
        QString message;
        ASSERT_TRUE(ConvertImageFile(photo_, bmp_, message)) << message.toStdString();
        ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("out")));
        random_.resize(200000);
        uint32_t s = 4242;
        for (char &c : random_) {
            s = s * 1664525u + 1013904223u;
            c = static_cast<char>(s >> 24);
        }
    }

    // The engine's status for hiding the first `bytes` random bytes with `key`.
    int32_t hide(int64_t bytes, const char *key) {
        const QString data = dir_.filePath(QStringLiteral("data.bin"));
        EXPECT_TRUE(fixtures::WriteAll(data, random_.left(static_cast<int>(bytes))));
        BmpRecord rec;
        rec.file_path = bmp_;
        EXPECT_EQ(ReadBmpInfo(rec), 0);
        EXPECT_EQ(Engine().passBmpFileInfo(0, rec), 0);
        EXPECT_EQ(Engine().operationInitialization(true, data, 1,
                                                   dir_.filePath(QStringLiteral("out")) +
                                                       QLatin1Char('/')),
                  0);
        EXPECT_TRUE(SeedEngine(QString::fromLatin1(key)));
        return Engine().hideMessage();
    }

    QTemporaryDir dir_;
    QString photo_, bmp_;
    QByteArray random_;
};

TEST_P(Capacity, RangeHoldsEveryKeysRealLimit) {
    CapacityRange range;
    QString message;
    ASSERT_TRUE(CapacityOfImage(photo_, range, message)) << message.toStdString();
    CapacityRange of_bmp;
    ASSERT_TRUE(CapacityOfImage(bmp_, of_bmp, message)) << message.toStdString();
    EXPECT_EQ(of_bmp.surely, range.surely) << "the PNG's header and its BMP agree";
    EXPECT_EQ(of_bmp.at_most, range.at_most);
    // Tight enough to be of use: the density range is a tenth of the candidates.
    EXPECT_LT(static_cast<double>(range.at_most) / static_cast<double>(range.surely), 1.2);

    for (const char *key : kKeys) {
        SCOPED_TRACE(key);
        ASSERT_EQ(hide(range.surely, key), 1) << "the lower end did not fit";
        ASSERT_EQ(hide(range.at_most + 1, key), OMBRA_E_IMAGES_USED_UP)
            << "beyond the upper end fitted";
        // The key's own limit, by halving: fits(low), not fits(high).
        int64_t low = range.surely, high = range.at_most + 1;
        while (high - low > 1) {
            const int64_t mid = (low + high) / 2;
            const int32_t s = hide(mid, key);
            ASSERT_TRUE(s == 1 || s == OMBRA_E_IMAGES_USED_UP) << s;
            (s == 1 ? low : high) = mid;
        }
        EXPECT_GE(low, range.surely);
        EXPECT_LE(low, range.at_most);
        RecordProperty(key, static_cast<int>(low));
    }
}

INSTANTIATE_TEST_SUITE_P(Photos, Capacity,
                         ::testing::Values("kodim01-grey.png", "kodim05-grey.png",
                                           "kodim03-colour.png", "kodim07-colour.png",
                                           "noise-grey-301x203", "noise-colour-301x203"),
                         [](const ::testing::TestParamInfo<const char *> &p) {
                             std::string name = p.param;
                             name = name.substr(0, name.find('.'));
                             std::replace(name.begin(), name.end(), '-', '_');
                             std::replace(name.begin(), name.end(), 'x', '_');
                             return name;
                         });

// The arithmetic of blocks, at the edges where a byte more needs a block more.
TEST(CapacityArithmetic, BlocksHeadersDigestsAndTheEndBlock) {
    struct Case {
        int64_t bits;
        int64_t data;
    } cases[] = {
        {0, 0},
        {8 * (4 + 20) + 1, 0},              // the end block and an empty block's overhead
        {8 * (4 + 20 + 1) + 1, 1},          // one byte of data
        {8 * (4 + 20500) + 1, 20480},       // one full block
        {8 * (4 + 20500 + 20) + 1, 20480},  // a second block's overhead, no room for data
        {8 * (4 + 20500 + 21) + 1, 20481},
        {8 * (4 + 20500 + 21), 20480},              // one bit short
        {int64_t{1} << 40, int64_t{5119} * 20480},  // the engine's block limit
    };
    for (const Case &c : cases) {
        EXPECT_EQ(DataBytesFittingBits(c.bits), c.data) << c.bits;
    }
}

TEST(CapacityArithmetic, ImagesOfASetAddUp) {
    const CarrierBits grey = CarrierBitsOf(768 * 512, true);
    const CarrierBits colour = CarrierBitsOf(768 * 512 * 3, false);
    // 80-90 % and 60-70 % of the candidates, with a small margin for chance.
    EXPECT_GT(grey.low, (768 * 512 - 63) * 0.79);
    EXPECT_LT(grey.high, (768 * 512 - 32) * 0.91);
    EXPECT_GT(colour.low, (768 * 512 * 3 - 63) * 0.59);
    EXPECT_LT(colour.high, (768 * 512 * 3 - 32) * 0.71);
    BmpRecord a, b;
    a.info.file_size = 1078 + 768 * 512;
    a.info.data_offset = 1078;
    a.info.is_grayscale = 1;
    b.info.file_size = 54 + 768 * 512 * 3;
    b.info.data_offset = 54;
    const CapacityRange set = CapacityOfRecords({a, b});
    EXPECT_EQ(set.surely, DataBytesFittingBits(grey.low + colour.low));
    EXPECT_EQ(set.at_most, DataBytesFittingBits(grey.high + colour.high));
    EXPECT_EQ(CapacityOfBits(CarrierBitsOf(0, false)).at_most, 0);
}

}  // namespace
}  // namespace velta
