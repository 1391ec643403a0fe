// velta-cli as a terminal runs it: the program built beside these tests,
// started as a process of its own.
#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <gtest/gtest.h>

namespace velta::test {

struct CliResult {
    int code = -1;  // -1 when it did not end by itself
    QString err;
    QString out;
};

inline QString CliProgram() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/velta-cli");
}

// Starts `p` (its arguments, folder and environment set), writes `input` to
// it unless its standard input is a file, and waits for its end: two
// minutes at most, then it is killed and the test fails.
inline CliResult RunToEnd(QProcess &p, const QByteArray &input = QByteArray(),
                          bool input_is_a_file = false) {
    p.setProgram(CliProgram());
    p.start();
    EXPECT_TRUE(p.waitForStarted());
    if (!input_is_a_file) {
        p.write(input);
        p.closeWriteChannel();
    }
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        ADD_FAILURE() << "velta-cli did not finish: " << p.arguments().join(' ').toStdString();
    }
    CliResult r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.err = QString::fromUtf8(p.readAllStandardError());
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    return r;
}

}  // namespace velta::test
