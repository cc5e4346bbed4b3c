#pragma once

#include "BackgroundWork.h"
#include "RecordSource.h"
#include "base/FieldMap.h"
#include "base/Result.h"
#include "base/SourceFields.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Prompter;
class QStringListModel;

// What step 1 of the window does, without the widgets: the values of the source controls, the
// lists the user picks from (as models the window's drop-downs show), which lists are enabled,
// and the cascade in which each change empties the lists that depend on it and fills them again
// from the record source.
//
// Emptying happens at once, as the change is made; the listing that fills a list again runs on a
// thread of its own. While the user types, it starts once typing pauses; a pick, a Browse or a
// tick starts it at once. A listing whose inputs change before it returns is cancelled, and its
// result, should it still come, is dropped: the lists always end as a refresh of the final values
// leaves them, and only such a refresh writes to the error log.
class DataSourcePanelLogic : public QObject
{
    Q_OBJECT

public:
    // The values of the panel's controls: the texts of the boxes and lists, and the two check boxes.
    enum class Input {
        SqlServerName,
        SqlUser,
        SqlPassword,
        SqlDatabase,
        SqlTable,
        AccessFile,
        AccessPassword,
        AccessTable,
        ExcelFile,
        ExcelSheet,
        ExcelHasHeaders,
        TextFile,
        TextHasHeaders,
        XmlFile
    };
    Q_ENUM(Input)
    // The panel's lists. FieldMap is the one list of column names the nine field-map lists share.
    enum class List { Servers, Databases, SqlTables, AccessTables, ExcelSheets, FieldMap };
    Q_ENUM(List)
    // How a value came in: typed (its listing waits until typing pauses) or picked from a list,
    // ticked, browsed or set by the program (its listing starts at once, even for the same value).
    enum class Edit { Typed, Picked };
    Q_ENUM(Edit)

    // How long typing must pause before a listing starts.
    static constexpr std::chrono::milliseconds TypingPause {300};

    explicit DataSourcePanelLogic(QObject* parent = nullptr);
    ~DataSourcePanelLogic() override;

    // What the listings open SQL Server sources with (the ODBC driver).
    void setSourceSettings(const SourceSettings& settings);
    // "[SQL_SERVER] ScanTargets" and how long a scan collects answers.
    void setScanTargets(const QString& setting);
    void setScanWindow(std::chrono::milliseconds window);

    SourceType sourceType() const { return m_values.sourceType; }
    QString text(Input input) const;
    bool isChecked(Input input) const;
    QString fieldMapText(Role role) const;
    // The source fields and the field map as the controls hold them.
    // While a load is under way, these are the values being loaded: a save or a send meanwhile
    // takes the file's content, never a half-loaded panel.
    SourceFields values() const { return m_load ? m_load->source : m_values; }
    FieldMap fieldMap() const { return m_load ? m_load->fieldMap : m_fieldMap; }

    QStringListModel* model(List list) const;
    QStringList entries(List list) const;
    bool isEnabled(List list) const;

    // A listing or a scan of the current values, or a load, is under way (the window shows the
    // busy pointer).
    bool isBusy() const;
    // The scan runs (its button and the server list are disabled meanwhile).
    bool isScanning() const { return m_scanning; }
    // Nothing is waiting for a pause in typing, no listing or scan of the current values runs and
    // no load is under way: the lists are what they will stay until the next change.
    bool isSettled() const;
    // Calls `callback` once the cascade has settled: at once (queued) when it is already, else at
    // the next settled(). Nothing is called when `context` has gone by then.
    void whenSettled(QObject* context, std::function<void()> callback);
    // What went wrong with the last listing or scan of the current values, in plain words; empty
    // when it went well.
    QString problem() const { return m_problem; }

    // --- The handlers of the controls ---------------------------------------------------------
    // The source-type option `type` is chosen: the panel is reset (ResetSourcePanel).
    void selectSourceType(SourceType type);
    // A text value changes. The file names have no handler of their own (Browse refreshes).
    void setText(Input input, const QString& text, Edit edit = Edit::Picked);
    // A check box changes (its refresh runs at once).
    void setChecked(Input input, bool checked);
    // The field-map lists have no handler: the text is only kept.
    void setFieldMapText(Role role, const QString& text);
    // The Browse button of `type` (Access, Excel, Text/CSV or XML): the file dialog, then the refresh.
    void browse(SourceType type, Prompter& prompter);
    // The scan button: empties the SQL Server part of the panel and lists the servers found.
    void cmdSQLScan();
    // Puts values in as they are, without running any handler: the lists are emptied and disabled
    // and nothing is listed. (A project load sets the values one by one with setText and friends
    // instead, and waits for whenSettled before it sets the field map.)
    void restore(const SourceFields& source, const FieldMap& fieldMap);
    // Loads a project's source and field map as a user would enter them: the source type is
    // chosen, then each value is put in with the refresh it causes, and the next waits until the
    // lists that refresh fills have settled; the field map's texts come last. The lists come out
    // filled and the saved choices chosen; a saved name that a list lacks stays as the text.
    // Beyond what a user's typing would list, the sheets of an Excel file and the columns of a
    // Text/CSV file are listed too. loaded() follows. A change by the user, a reset, a restore or
    // another load ends the load where it stands (loaded() is not emitted for it).
    void load(const SourceFields& source, const FieldMap& fieldMap);
    bool isLoading() const { return m_load.has_value(); }

    // --- The procedures of the panel ------------------------------------------------------------
    void ResetSourcePanel();
    // 1 empties the nine field-map lists (entries and texts), 2 enables them, 3 disables them.
    void SetFieldMapCombos(int code);
    void PopulateDatabases(SourceType type, Edit edit = Edit::Picked);
    void PopulateTables(SourceType type, Edit edit = Edit::Picked);
    void PopulateFields(SourceType type, Edit edit = Edit::Picked);
    void PopulateServers(SourceType type);

Q_SIGNALS:
    void sourceTypeChanged(SourceType type);
    // A value changed, whoever changed it.
    void textChanged(DataSourcePanelLogic::Input input, const QString& text);
    void checkedChanged(DataSourcePanelLogic::Input input, bool checked);
    void fieldMapTextChanged(Role role, const QString& text);
    void enabledChanged(DataSourcePanelLogic::List list, bool enabled);
    void busyChanged(bool busy);
    void scanningChanged(bool scanning);
    void settled();
    // A load() has put in its last value and its lists have settled.
    void loaded();
    void problemChanged(const QString& problem);
    // ResetSourcePanel ran: the window returns to its idle look and to step 1.
    void panelReset();
    // A listing of `list` starts on its thread.
    void listingStarted(DataSourcePanelLogic::List list);

private:
    // The lists a listing fills.
    enum Level { Databases, SqlTables, AccessTables, ExcelSheets, Fields, LevelCount };
    // Where a problem came from besides the levels.
    static constexpr int ProblemOfScan = 100;

    // The procedure a level's failures are logged under, and the failures it leaves out of the
    // log because partial typing causes them.
    static QString procedureOf(Level level);
    // The list a level's listing fills.
    static List listOf(Level level);
    static bool leftOutOfTheLog(Level level, qint32 number);
    // What the status bar says about a failed listing (of a level or the scan): what could not be
    // listed, and why, without the provider's jargon where the number says enough.
    static QString plainWords(int source, SourceType type, const Failure& failure);

    struct LevelState
    {
        quint64 generation = 0; // bumped whenever the list is emptied
        bool pending = false; // waits for typing to pause
        bool running = false; // a listing of the current generation runs
        CancelToken cancel;
        SourceType type = SourceType::SqlServer; // whose fields a field listing reads
    };

    QString& valueOf(Input input);
    void setValue(Input input, const QString& text);
    void putFieldMapText(Role role, const QString& text);
    void setCheckedValue(Input input, bool checked);
    void runHandler(Input input, Edit edit);

    // Empties a level's list (entries and text) and, unless told otherwise, disables it; its
    // listing is abandoned.
    void emptyLevel(Level level, bool disable = true);
    // The scan under way, if any, is abandoned; with `controlsBack` its controls come back.
    void abandonScan(bool controlsBack = true);
    void setEnabled(List list, bool enabled);
    void setModelEntries(List list, const QStringList& entries);
    void schedule(Level level, SourceType type, Edit edit);
    void startPending();
    void startListing(Level level);
    void finishListing(Level level, quint64 generation, const Result<QStringList>& result);
    void finishScan(quint64 generation, const Result<QStringList>& result);
    bool inputsComplete(Level level, SourceType type) const;
    // `source` is the level (or the scan) the problem came from: emptying that list forgets it.
    void setProblem(const QString& problem, int source);
    void updateState();
    // No listing or scan runs and none waits for typing to pause (a load may be under way).
    bool listingsSettled() const;
    // The next steps of the load `id`, up to one whose listings have yet to settle.
    void runLoadSteps(quint64 id);
    // Called by every change that does not come from the load itself.
    void endLoad();

    struct Load
    {
        quint64 id = 0;
        SourceFields source;
        FieldMap fieldMap;
        std::vector<std::function<void()>> steps;
        size_t next = 0;
        bool waiting = false; // for the listings of the last step to settle
    };

    SourceFields m_values;
    FieldMap m_fieldMap;
    SourceSettings m_settings;
    QString m_scanTargets;
    std::chrono::milliseconds m_scanWindow;

    std::array<QStringListModel*, 6> m_models {};
    std::array<bool, 6> m_enabled {};
    std::array<LevelState, LevelCount> m_levels {};
    quint64 m_serversGeneration = 0;
    bool m_scanning = false;
    bool m_scanRunning = false; // an enumeration of the current generation runs
    CancelToken m_scanCancel;
    QTimer m_typingTimer;
    QString m_problem;
    int m_problemSource = -1;
    bool m_busy = false;
    bool m_settled = true;
    QList<std::pair<QPointer<QObject>, std::function<void()>>> m_settledCallbacks;
    std::optional<Load> m_load;
    quint64 m_loadId = 0;
    bool m_loadStepping = false; // a load step makes the current change
    BackgroundWork m_work;
};
