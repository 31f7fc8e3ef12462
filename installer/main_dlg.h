// CMainDlg: the installer's main window. Three pages in "tab_install_page":
// 0 chooses the install folder, 1 shows the download, 2 starts the game or
// the accelerator. It drives the download manager, shows the engine's
// progress records (through the progress store, timer 80 and message
// 0x7E9), makes the desktop shortcuts and sends the window's telemetry.
#pragma once

#include <functional>
#include <string>

#include "download/manager.h"
#include "download/progress.h"
#include "installer/progress_store.h"
#include "kit/host_wnd.h"
#include "platform/win_types.h"
#include "reporter/reporter.h"

// What the window takes from its surroundings. ProductEnv() gives the
// program's own; tests hand in fakes.
struct MainDlgEnv {
  // The download manager (the program's is the engine's singleton, created
  // by its first use).
  std::function<IVexoroGameDownloadManager*()> manager;
  // Makes the window's telemetry reporter, already started; null means no
  // telemetry. Called once, by the constructor.
  std::function<qv_reporter::Reporter*()> createReporter;
  // Starts a program: ShellExecuteW's arguments.
  std::function<void(HWND owner, const wchar_t* operation, const wchar_t* file, const wchar_t* parameters,
                     const wchar_t* directory, int showCmd)>
      shellExecute;
  // The end of the services, called last by the destructor: the network
  // service shuts down and is released, then the download manager.
  std::function<void()> releaseServices;
};
MainDlgEnv ProductEnv();

// The window's own telemetry reporter: a UdpReporter for port 39600 to the
// collector host setting, started; null when it cannot be allocated.
qv_reporter::Reporter* CreateWindowReporter();

// The shutdown and release of the network service and the manager.
void ReleaseNetworkService();
void ReleaseDownloadManager();

// A second timer, 81, watches for the end of a job after a stop request: a
// job that finished (2 or 6) or failed for good (8) before it saw the stop
// never sends status 4, so the window stops waiting for it. It also ends the
// wait after a stop of a refused start, for which no job of this window can
// send status 4.
constexpr UINT_PTR TIMER_STOP_WATCH = 81;

// A stop signal to the process (SIGTERM, SIGINT, SIGHUP) reaches the window
// as this message, wParam the signal's number (kit::PostStopRequest). The
// window then ends with exit status 128 plus that number. A stop or an exit
// that the user has confirmed and that is still under way finishes first
// (status 4, then the clean-up), for kStopSignalWaitMs at most (timer 82);
// anything else ends at once, without the clean-up: the download job, told
// to stop as the window goes, removes its temporary file as it ends, and
// the files installed so far stay.
constexpr UINT UM_STOP_SIGNAL = WM_USER + 1002;
constexpr UINT_PTR TIMER_STOP_SIGNAL_WAIT = 82;
constexpr UINT kStopSignalWaitMs = 10000;

class CMainDlg : public SOUI::SHostWnd {
 public:
  CMainDlg();
  explicit CMainDlg(MainDlgEnv env);
  ~CMainDlg() override;

  // The message map, for every window message (map id 0 only). TRUE when
  // handled, with result holding the answer.
  BOOL OnWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD msgMapId);
  // The event hook: command events of the named buttons.
  BOOL OnCommandEvent(SOUI::EventArgs* evt);

  LRESULT OnCreate();
  LRESULT OnInitDialog();
  void OnSysCommand(UINT command, int x, int y);

  void SetInstallDir(const std::wstring& folder);
  std::wstring GetInstallDir();

  void OnBtnInstall();
  void ShowDownloadingPage();
  bool StartDownload();
  bool StopDownload();
  void OnBtnStop();
  void OnBtnRetry();
  void ResetRunningUi();
  void ConfirmExit();
  void OnBtnSelectDir();
  void OnBtnStartGame();
  void OnBtnStartAcc();
  void OnBtnClose();
  void OnBtnMin();
  void OnStopSignal(int signal);

  // Progress (engine threads -> UI thread).
  static void DownloadProgressCallback(void* userData, const GameDownloadProgressInfo& info);
  void OnProgressTimer();
  LRESULT OnProgressMessage(GameDownloadProgressInfo* info);
  void DispatchProgress(const GameDownloadProgressInfo& info);
  void UpdateProgress(const GameDownloadProgressInfo& info);
  void OnDownloadSuccess();
  void OnDownloadFailed();
  void OnDownloadStopped();
  void CleanInstallDir();
  static void DeleteDirectoryTree(const wchar_t* folder);

  // Telemetry: one report of "_x" = "vexoro_event_track" plus what the
  // fillers set.
  void TrackEvent(const std::function<void(qv_reporter::ReportIntMap&)>& intFiller,
                  const std::function<void(qv_reporter::ReportStringMap&)>& stringFiller);

  BOOL IsMsgHandled() const { return m_msgHandled; }
  void SetMsgHandled(BOOL handled) { m_msgHandled = handled; }

  // State, for tests.
  bool IsExitPending() const { return m_exitPending; }
  bool IsJobRunning() const { return m_jobRunning; }
  bool IsStopPending() const { return m_stopPending; }
  bool IsStartRefused() const { return m_startRefused; }
  int StopSignal() const { return m_stopSignal; }
  qv_reporter::Reporter* GetReporter() const { return m_reporter; }

  // CMessageMap and the host's event hook.
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD msgMapId) override;
  BOOL _HandleEvent(SOUI::EventArgs* evt) override;

 private:
  void OnStopWatchTimer();
  void Launch(const std::wstring& folderName, const std::wstring& exeName);

  BOOL m_msgHandled = FALSE;
  bool m_exitPending = false;
  SOUI::STabCtrl* m_tabInstallPage = nullptr;
  SOUI::SEdit* m_editInstallDir = nullptr;
  SOUI::SWindow* m_btnStop = nullptr;
  SOUI::SWindow* m_btnRetry = nullptr;
  SOUI::SProgress* m_progressDownload = nullptr;
  SOUI::SWindow* m_textDownloadProgress = nullptr;
  SOUI::SWindow* m_textSizeDownloaded = nullptr;
  SOUI::SWindow* m_textSizeTotal = nullptr;
  SOUI::SWindow* m_textSizeDelimiter = nullptr;
  qv_reporter::Reporter* m_reporter = nullptr;

  MainDlgEnv m_env;
  // A job of this window may still run: from an accepted start until its
  // final status (2, 4, 6 or 8) has been handled. Status 3 keeps it.
  bool m_jobRunning = false;
  // The last start was refused (status 7): page 1 shows, no job of this
  // window runs, and a stop goes to whichever job holds the game id.
  bool m_startRefused = false;
  // A stop was requested and its end (status 4, or the stop watch) has not
  // been handled yet. Only then does status 4 belong to this window's
  // download: a 4 that comes at any other time is a late one from an earlier
  // job and must not end a later start.
  bool m_stopPending = false;
  // The stop signal that asks the window to end (0: none came).
  int m_stopSignal = 0;
};
