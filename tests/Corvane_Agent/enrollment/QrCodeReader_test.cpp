#include "Corvane_Agent/enrollment/QrCodeReader.h"

#include <gtest/gtest.h>

#define ZX_USE_UTF8 1
#include <ReadBarcode.h>

#include "tests/Corvane_Agent/enrollment/QrTestSupport.h"
#include "tests/support/TempRoot.h"

namespace corvane {
namespace {

using testing::drawCode;
using testing::qrImage;
using testing::whiteCanvas;

class QrCodeReaderTest : public ::testing::Test {
  protected:
    std::filesystem::path file(const std::string& name) const { return root_.path() / name; }

    corvane::testing::TempRoot root_;
};

TEST_F(QrCodeReaderTest, ReadsQrCodeFromPngAndJpegFiles) {
    const LuminanceImage image = qrImage("enrollment-payload+/=");
    testing::writePng(file("code.png"), image);
    testing::writeJpeg(file("code.jpg"), image);

    for (const char* name : {"code.png", "code.jpg"}) {
        SCOPED_TRACE(name);
        const auto loaded = QrCodeReader::loadImage(file(name));
        ASSERT_TRUE(loaded.has_value());
        EXPECT_EQ(loaded->width, 400);
        EXPECT_EQ(loaded->height, 400);
        const QrScan scan = QrCodeReader::scan(*loaded);
        EXPECT_TRUE(scan.found);
        EXPECT_EQ(scan.message, "enrollment-payload+/=");
    }
}

TEST_F(QrCodeReaderTest, FileTypeComesFromContentNotName) {
    testing::writePng(file("png-named.jpg"), qrImage("by-content"));
    const auto loaded = QrCodeReader::loadImage(file("png-named.jpg"));
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(QrCodeReader::scan(*loaded).message, "by-content");
}

TEST_F(QrCodeReaderTest, WithTwoQrCodesTheFirstTheDetectorListsWins) {
    LuminanceImage canvas = whiteCanvas(900, 400);
    drawCode(canvas, ZXing::BarcodeFormat::QRCode, "left-code", 0, 0, 400, 400);
    drawCode(canvas, ZXing::BarcodeFormat::QRCode, "right-code", 500, 0, 400, 400);

    const ZXing::ImageView view(canvas.pixels.data(), canvas.width, canvas.height,
                                ZXing::ImageFormat::Lum);
    const ZXing::Results listed = ZXing::ReadBarcodes(view);
    ASSERT_EQ(listed.size(), 2u);

    const QrScan scan = QrCodeReader::scan(canvas);
    EXPECT_TRUE(scan.found);
    EXPECT_EQ(scan.message, listed.front().text());
}

TEST_F(QrCodeReaderTest, BarCodesOfOtherKindsAreNotQrCodes) {
    LuminanceImage onlyBarCode = whiteCanvas(600, 200);
    drawCode(onlyBarCode, ZXing::BarcodeFormat::Code128, "CODE128TEXT", 0, 0, 600, 200);
    EXPECT_FALSE(QrCodeReader::scan(onlyBarCode).found);

    // A bar code above the QR code does not hide it.
    LuminanceImage both = whiteCanvas(600, 700);
    drawCode(both, ZXing::BarcodeFormat::Code128, "CODE128TEXT", 0, 0, 600, 200);
    drawCode(both, ZXing::BarcodeFormat::QRCode, "qr-text", 100, 250, 400, 400);
    const QrScan scan = QrCodeReader::scan(both);
    EXPECT_TRUE(scan.found);
    EXPECT_EQ(scan.message, "qr-text");
}

TEST_F(QrCodeReaderTest, ContentThatIsNoPngOrJpegGivesNoImage) {
    std::vector<std::uint8_t> png;
    {
        testing::writePng(file("whole.png"), qrImage("x"));
        std::ifstream in(file("whole.png"), std::ios::binary);
        png.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::string gif = "GIF89a\x01\x00\x01\x00\x00\x00\x00;";
    const std::vector<std::vector<std::uint8_t>> cases = {
        {},
        std::vector<std::uint8_t>(gif.begin(), gif.end()),
        {0xFF, 0xD8, 0xFF, 0xE0, 0x00},  // JPEG signature, then nothing
        std::vector<std::uint8_t>(png.begin(), png.begin() + png.size() / 2),
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(QrCodeReader::decodeImage(cases[i]).has_value());
    }
    EXPECT_FALSE(QrCodeReader::loadImage(file("missing.png")).has_value());
}

}  // namespace
}  // namespace corvane
