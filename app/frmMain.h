#pragma once
// The main window: the controls of the hide/extract workflow, start-up,
// the state refreshes, and quitting. The workflow itself (validation,
// inspection, the run, the report, the settings lines) is in driver/; this
// window shows its entries and is one host for the run.
#include <QHash>
#include <QList>
#include <QRect>
#include <QString>
#include <QWidget>
#include <cstdint>

#include "driver/operation.h"
#include "driver/window_entries.h"
#include "persist/window_colour.h"

class QAbstractButton;
class QMimeData;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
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
    // A run's "enable" waits for the run's end: until then the controls
    // take no input, so they must not look as if they did.
    void enableControls(bool enable) override {
        if (!enable || !running_) EnableControls(enable);
    }
    void saveModeFields() override { SaveModeFields(); }
    void stepStarted(RunStep step, int index, int count) override;

    // True while an operation runs (on a thread of its own).
    bool running() const { return running_; }
    // The scale the window's design is drawn at: 1, or less when the screen
    // cannot hold it.
    double designScale() const { return scale_; }
    // Fits the design into `available` (screen pixels, the frame included)
    // and lays the window out again.
    void FitToScreen(const QRect &available);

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
    // What the original image can hold; while a run goes on, its step.
    QLabel *lblCapacity = nullptr;
    QLabel *lblProgress = nullptr;
    QProgressBar *prgProgress = nullptr;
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
    // A file chosen for a box, by its dialog or dropped on it: the same checks
    // either way. False when it was not taken.
    bool TakeMessageFile(const QString &name);
    bool TakeImageFile(int index, const QString &path);
    // The capacity of the original image, shown beside the buttons.
    void UpdateCapacity();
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
    void resizeEvent(QResizeEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void showEvent(QShowEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    // Where a control stands in the design (twips) and how it follows the
    // window when it is larger than the design.
    enum Anchor { kFixed = 0, kStretchX = 1, kMoveX = 2, kStretchY = 4, kMoveY = 8 };
    struct Placed {
        QWidget *widget;
        QRect twips;
        int anchors;
    };
    // `point_size`: the control's own font size in the design; 0: the window's.
    void Place(QWidget *widget, int left, int top, int width, int height, int anchors = kFixed,
               double point_size = 0);
    void LayOut();
    void ApplyScale(double scale);
    QSize DesignSize() const;
    double FitScale(const QRect &available, const QSize &frame) const;
    void BeginRun();
    void EndRun(bool done);
    void ShowStep(const QString &step);
    bool ExplainCloseDuringRun();
    QByteArray SettingsSnapshot();
    void SetCaption(QAbstractButton *button, const QString &caption);
    // The single local file a drag carries, or empty.
    QString DraggedFile(const QMimeData *mime) const;
    bool DropOnBox(QLineEdit *box, const QString &path);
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
    bool running_ = false;
    bool close_requested_ = false;
    QString step_;
    // An extraction's data file whose overwrite the person confirmed when
    // choosing it: the run does not ask again.
    QString confirmed_output_;
    // The settings file last saved or loaded, and the entries as it holds them.
    QString settings_file_in_use_;
    QByteArray settings_snapshot_;
    double scale_ = 1.0;
    bool fitted_to_frame_ = false;
    QList<Placed> placed_;
    QList<QWidget *> tab_order_;
    QHash<QWidget *, QColor> text_colours_;
};

// A button's caption without its mnemonic marker, as message titles use it.
QString Caption(const QAbstractButton *button);

}  // namespace velta
