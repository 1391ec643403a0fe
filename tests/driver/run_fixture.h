// What the tests of the operation core share: the real engine, bound once a
// suite; a folder of their own with the working folder in it; the scripted
// port, which fails the test on anything it was not told to expect; and the
// photos as the user has them.
#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "driver/engine_binding.h"
#include "driver/image_files.h"
#include "driver/operation.h"
#include "support/scripted_ui_port.h"
#include "util/programtext.h"

namespace velta::test {

// Bytes that do not compress, the same for the same seed.
inline QByteArray Noise(int size, uint32_t seed) {
    QByteArray out(size, '\0');
    for (char &c : out) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return out;
}

// Records what a run shows of itself.
class RecordingHost : public OperationHost {
public:
    QString reportText() const override { return report; }
    void setReportText(const QString &text) override { report = text; }
    void gotFocus() override { ++refreshes; }
    void stepStarted(RunStep step, int, int) override { steps << step; }
    QString report;
    int refreshes = 0;
    QList<RunStep> steps;
};

template <class Base = ::testing::Test>
class RunFixture : public Base {
protected:
    static void SetUpTestSuite() {
        ASSERT_GT(LoadProgramTextFile(QStringLiteral(VELTA_SOURCE_DIR "/app/velta.dat")), 0);
        ASSERT_TRUE(Engine().bind().ok()) << Engine().lastResult().text.toStdString();
        ASSERT_EQ(Engine().allocateBuffers(), 1);
    }
    static void TearDownTestSuite() {
        Engine().deallocateBuffers();
        Engine().unbind();
    }
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("work")));
        state_.velta_folder = path(QStringLiteral("work/"));
        ui_.onUnexpected = [](const QString &what) { ADD_FAILURE() << what.toStdString(); };
    }
    void TearDown() override { EXPECT_EQ(ui_.pendingAnswers(), 0); }

    QString path(const QString &name) const { return dir_.filePath(name); }
    static QString corpus(const char *photo) {
        return QStringLiteral(VELTA_TEST_DATA_DIR "/") + QLatin1String(photo);
    }

    // A photo as the user has it, under `name` (a .bmp name converts it).
    QString carrier(const char *photo, const QString &name) {
        const QString target = path(name);
        if (name.endsWith(QLatin1String(".bmp"))) {
            QString message;
            EXPECT_TRUE(ConvertImageFile(corpus(photo), target, message)) << message.toStdString();
        } else {
            EXPECT_TRUE(QFile::copy(corpus(photo), target));
        }
        return target;
    }

    static RequestImage image(const QString &p, const QString &output = QString()) {
        RequestImage i;
        i.path = p;
        i.format = p.endsWith(QLatin1String(".bmp")) ? ImageFormat::Bmp : ImageFormat::Png;
        i.output = output;
        return i;
    }

    QTemporaryDir dir_;
    OperationState state_;
    ScriptedUiPort ui_;
};

}  // namespace velta::test
