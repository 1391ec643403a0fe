#pragma once
// A temporary folder to write small files into, and a scripted port that
// records the file utilities' waits instead of sleeping.
#include "support/scripted_ui_port.h"
#include "util/fileutil.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace velta::test {

class FileFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ui_.onUnexpected = [](const QString &what) { ADD_FAILURE() << what.toStdString(); };
    }
    QString write(const QString &name, const QByteArray &content = "x") {
        const QString path = dir_.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return path;
    }
    QTemporaryDir dir_;
    ScriptedUiPort ui_;
};

}  // namespace velta::test
