#pragma once
// The main window: the controls of the hide/extract workflow, start-up,
// the state refreshes, and quitting. The workflow itself (validation,
// inspection, the run, the report, the settings lines) is in driver/; this
// window shows its entries and is one host for the run.
#include <QHash>
#include <QString>
#include <QWidget>
#include <cstdint>

#include "driver/operation.h"
#include "driver/window_entries.h"
#include "persist/window_colour.h"

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTimer;

namespace velta {

class UiPort;
class frmKey;

class frmMain : public QWidget, public OperationHost {
    Q_OBJECT
public:
    explicit frmMain(UiPort &ui, QWidget *parent = nullptr);
    ~frmMain() override;

    // The start-up sequence; false when the program must end (the reason
    // has been shown).
    bool Form_Load();

    // Public routines other windows and the workflow call.
    void GotFocus();
    void SetTheFocus();
    void EnableControls(bool enable);
    void OutputIfNotAlready(const QString &text);
    // Quitting; false when the user chose to stay.
    bool cmdQuit_Click();

    // The entries as the controls show them, and back.
    WindowEntries readEntries() const;
    void showEntries(const WindowEntries &entries);
    QString keyText() const;

    // OperationHost
    QString reportText() const override;
    void setReportText(const QString &text) override;
    void gotFocus() override { GotFocus(); }
    void setTheFocus() override { SetTheFocus(); }
    void enableControls(bool enable) override { EnableControls(enable); }
    void saveModeFields() override { SaveModeFields(); }

    // Controls (object name = member name; arrays as name(index)).
    QLabel *lblFileFormat = nullptr;
    QFrame *fraFileFormat = nullptr;
    QRadioButton *optPNG = nullptr;
    QRadioButton *optBMP = nullptr;
    QLabel *lblSelectOperation = nullptr;
    QRadioButton *optHide = nullptr;
    QRadioButton *optExtract = nullptr;
    QCheckBox *chkWarnOnOverwrite = nullptr;
    QCheckBox *chkDisplayInBrowser = nullptr;
    QFrame *fraBrowserDisplay = nullptr;
    QRadioButton *optHorizontal = nullptr;
    QRadioButton *optVertical = nullptr;
    QPushButton *cmdMessageFile = nullptr;
    QLineEdit *txbMessageFile = nullptr;
    QPushButton *cmdClearMessageFile = nullptr;
    std::array<QPushButton *, 2> cmdImageFile{};
    std::array<QLineEdit *, 2> txbImageFile{};
    std::array<QPushButton *, 2> cmdClearImageFile{};
    QPushButton *cmdKey = nullptr;
    QPushButton *cmdPerformTheOperation = nullptr;
    std::array<QPushButton *, 2> cmdSaveState{};
    QPlainTextEdit *txbReport = nullptr;
    QPushButton *cmdClearReport = nullptr;
    QPushButton *cmdCopyToClipboard = nullptr;
    QPushButton *cmdHelp = nullptr;
    QPushButton *cmdQuit = nullptr;
    QCheckBox *chkOpenAfterExtraction = nullptr;
    QCheckBox *chkDisplayImageInfo = nullptr;
    QLabel *lblCopyrightNotice = nullptr;
    QLabel *lblBrannockWorks = nullptr;
    QLabel *lblBW_URL = nullptr;
    QLabel *lblOnlineDocumentation = nullptr;
    QTimer *Timer1 = nullptr;
    frmKey *keyWindow = nullptr;

    // Window state.
    bool blnStartupCompleted = false;
    int16_t intTPPY = 15;
    double dblMinRandomness = kMinRandomness;
    QString strVeltaFolder;
    int16_t intMinReportLengthForCopy = 40;
    WindowColour lngBackColor = kDefaultWindowColour;
    QString strSettingsFile;
    QString strImageFormat = QStringLiteral("PNG");
    QString strEmptyFileTip;
    QString strProgramTextFile;
    ModeMemory astrModeFields{};
    bool blnHide = true;
    bool blnExtract = false;
    OperationState state;

    // Seams for the settings files and help; the browser page after a hide.
    // True when the file was saved (index 0) or loaded (1); false when the
    // dialog was cancelled, an overwrite declined or the save failed.
    bool cmdSaveState_Click(int index);
    bool SaveSettings();
    // Applies the file line by line; reports an invalid file after applying
    // what could be read. False when it was invalid.
    bool LoadSettings(const QString &path);
    void cmdHelp_Click();

    // Handlers (public so a front end or a test can reach them).
    void optHide_Click();
    void optExtract_Click();
    void optPNG_Click();
    void optBMP_Click();
    void ApplyOperationMode();
    void SaveModeFields();
    void RestoreModeFields();
    void cmdMessageFile_Click();
    void cmdImageFile_Click(int index);
    void cmdClearMessageFile_Click();
    void cmdClearImageFile_Click(int index);
    void cmdKey_Click();
    void cmdPerformTheOperation_Click();
    void cmdClearReport_Click();
    void cmdCopyToClipboard_Click();
    void Timer1_Timer();
    void UpdateFileToolTips();
    void Form_DblClick();
    void WipeKey();

protected:
    void closeEvent(QCloseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void BuildControls();
    void InitialiseDefaults();
    void SetWindowColour(WindowColour colour);
    void ShowModeCaptions();
    void SetFontName(const QString &name, bool text_boxes, bool buttons);
    void SetControlsEnabled(bool enabled, bool frames, bool text_boxes, bool labels);
    void txbReport_Change();
    void ReleaseResources();
    bool LoadProgramText();
    void ShowFormat(const QString &format);

    UiPort &ui_;
    bool quitting_ = false;
    bool released_ = false;
    bool in_report_change_ = false;
};

}  // namespace velta
