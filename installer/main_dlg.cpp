#include "installer/main_dlg.h"

#include <climits>
#include <new>
#include <utility>

#include "common/shell_util.h"
#include "installer/message_box.h"
#include "installer/names.h"
#include "kit/app.h"
#include "kit/shell_browse.h"
#include "kit/wnd_core.h"
#include "network/network_service.h"
#include "platform/fs.h"
#include "platform/shell_execute.h"
#include "platform/shell_item.h"

using SOUI::GETSTRING;

namespace {

constexpr std::uint16_t kCollectorPort = 39600;
constexpr DWORD kEnvBufferChars = 260;
constexpr UINT kBrowseFlags = BIF_RETURNONLYFSDIRS | BIF_DONTGOBELOWDOMAIN | BIF_EDITBOX | BIF_NEWDIALOGSTYLE;

// Texts of the window's own boxes and of the folder browser.
const wchar_t kTextBadInstallDir[] =
    L"\u5B89\u88C5\u8DEF\u5F84\u4E0D\u5B58\u5728\n\u8BF7\u91CD\u65B0\u8BBE\u7F6E\u5B89\u88C5\u8DEF\u5F84";  // 安装路径不存在\n请重新设置安装路径
const wchar_t kTextConfirmStop[] = L"\u786E\u5B9A\u505C\u6B62\u5B89\u88C5\u5417\uFF1F";  // 确定停止安装吗？
const wchar_t kTextConfirmExit[] =
    L"\u5F53\u524D\u5B89\u88C5\u672A\u5B8C\u6210\uFF0C\u786E\u8BA4\u9000\u51FA\u5417\uFF1F";  // 当前安装未完成，确认退出吗？
const wchar_t kTextExit[] = L"\u9000\u51FA";    // 退出
const wchar_t kTextCancel[] = L"\u53D6\u6D88";  // 取消
const wchar_t kTextBrowseTitle[] = L"\u8BF7\u9009\u62E9\u6E38\u620F\u5B89\u88C5\u8DEF\u5F84";  // 请选择游戏安装路径

std::wstring Join(const std::wstring& folder, const std::wstring& name) {
  return folder + platform::kPathSeparatorW + name;
}

bool IsFinal(std::int32_t status) {
  return status == eStatusSucceeded || status == eStatusNothingToDownload || status == eStatusHandlerFailed;
}

}  // namespace

// ---------------------------------------------------------------- surroundings

qv_reporter::Reporter* CreateWindowReporter() {
  auto* reporter = new (std::nothrow) qv_reporter::UdpReporter(kCollectorPort);
  if (reporter) reporter->Start();
  return reporter;
}

void ReleaseNetworkService() { CQVSingleton<CVexoroNetworkService>::Instance(true); }
void ReleaseDownloadManager() { CQVSingleton<CVexoroGameDownloadManager>::Instance(true); }

MainDlgEnv ProductEnv() {
  MainDlgEnv env;
  env.manager = []() -> IVexoroGameDownloadManager* { return CQVSingleton<CVexoroGameDownloadManager>::Instance(); };
  env.createReporter = &CreateWindowReporter;
  env.shellExecute = [](HWND owner, const wchar_t* operation, const wchar_t* file, const wchar_t* parameters,
                        const wchar_t* directory, int showCmd) {
    ShellExecuteW(owner, operation, file, parameters, directory, showCmd);
  };
  env.releaseServices = [] {
    CQVSingleton<CVexoroNetworkService>::Instance()->Shutdown();
    ReleaseNetworkService();
    ReleaseDownloadManager();
  };
  return env;
}

// ---------------------------------------------------------------- life

CMainDlg::CMainDlg() : CMainDlg(ProductEnv()) {}

CMainDlg::CMainDlg(MainDlgEnv env) : SOUI::SHostWnd(L"LAYOUT:XML_MAINWND"), m_env(std::move(env)) {
  // A stop record still queued when the window goes is freed by the kit.
  kit::SetDroppedMessageCleanup(UM_DOWNLOAD_PROGRESS, &FreeDroppedProgressMessage);
  m_reporter = m_env.createReporter ? m_env.createReporter() : nullptr;
}

CMainDlg::~CMainDlg() {
  if (m_reporter) {
    delete m_reporter;
    m_reporter = nullptr;
  }
  // A job that may still run (the window was closed without a stop), or the
  // one that holds the id after a refused start, is told to stop first, so
  // the service's shutdown does not wait for it without end.
  if ((m_jobRunning || m_startRefused) && m_env.manager) {
    if (IVexoroGameDownloadManager* manager = m_env.manager()) manager->StopGameDownload(kGameId);
    m_jobRunning = false;
    m_startRefused = false;
  }
  if (m_env.releaseServices) m_env.releaseServices();
}

// ---------------------------------------------------------------- messages

BOOL CMainDlg::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                    DWORD msgMapId) {
  const BOOL saved = m_msgHandled;
  const BOOL handled = OnWindowMessage(hwnd, msg, wParam, lParam, result, msgMapId);
  m_msgHandled = saved;
  return handled;
}

BOOL CMainDlg::OnWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                               DWORD msgMapId) {
  if (msgMapId != 0) return FALSE;
  m_msgHandled = TRUE;
  switch (msg) {
    case WM_CREATE:
      result = OnCreate();
      return m_msgHandled;
    case WM_INITDIALOG:
      result = OnInitDialog();
      return m_msgHandled;
    case WM_CLOSE:
      DestroyWindow();
      result = 0;
      return TRUE;
    case WM_DESTROY:
      // The loop's quit code is the program's exit status; the host window's
      // own quit that follows does not change it.
      if (m_stopSignal != 0) PostQuitMessage(128 + m_stopSignal);
      return FALSE;
    case WM_SYSCOMMAND:
      OnSysCommand(static_cast<UINT>(wParam), GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
      result = 0;
      return m_msgHandled;
    case WM_TIMER:
      if (wParam == TIMER_PROGRESS) {
        OnProgressTimer();
      } else if (wParam == TIMER_STOP_WATCH) {
        OnStopWatchTimer();
      } else if (wParam == TIMER_STOP_SIGNAL_WAIT) {
        // The confirmed stop has not ended in time: the window ends without it.
        DestroyWindow();
      }
      result = 0;
      return FALSE;
    case UM_DOWNLOAD_PROGRESS:
      result = wParam ? OnProgressMessage(reinterpret_cast<GameDownloadProgressInfo*>(wParam)) : 0;
      return TRUE;
    case UM_STOP_SIGNAL:
      OnStopSignal(static_cast<int>(wParam));
      result = 0;
      return TRUE;
    default:
      return FALSE;
  }
}

BOOL CMainDlg::_HandleEvent(SOUI::EventArgs* evt) { return OnCommandEvent(evt); }

BOOL CMainDlg::OnCommandEvent(SOUI::EventArgs* evt) {
  if (!evt || evt->GetID() != SOUI::EVT_CMD || !evt->nameFrom || !*evt->nameFrom) return FALSE;
  using Action = void (CMainDlg::*)();
  static const struct {
    const wchar_t* name;
    Action action;
  } kActions[] = {
      {L"btn_close", &CMainDlg::OnBtnClose},         {L"btn_close1", &CMainDlg::ConfirmExit},
      {L"btn_close2", &CMainDlg::OnBtnClose},        {L"btn_min", &CMainDlg::OnBtnMin},
      {L"btn_min1", &CMainDlg::OnBtnMin},            {L"btn_min2", &CMainDlg::OnBtnMin},
      {L"btn_install", &CMainDlg::OnBtnInstall},     {L"btn_stop", &CMainDlg::OnBtnStop},
      {L"btn_retry", &CMainDlg::OnBtnRetry},         {L"btn_select_dir", &CMainDlg::OnBtnSelectDir},
      {L"btn_start_game", &CMainDlg::OnBtnStartGame}, {L"btn_start_acc", &CMainDlg::OnBtnStartAcc},
  };
  const std::wstring name = evt->nameFrom;
  for (const auto& entry : kActions) {
    if (name != entry.name) continue;
    evt->bubbleUp = FALSE;
    (this->*entry.action)();
    return evt->bubbleUp ? FALSE : TRUE;
  }
  return FALSE;
}

LRESULT CMainDlg::OnCreate() {
  m_msgHandled = FALSE;
  return 0;
}

LRESULT CMainDlg::OnInitDialog() {
  m_tabInstallPage = FindChildByName2<SOUI::STabCtrl>(L"tab_install_page");
  m_editInstallDir = FindChildByName2<SOUI::SEdit>(L"edid_install_dir");
  m_progressDownload = FindChildByName2<SOUI::SProgress>(L"progress_download_install");
  m_btnStop = FindChildByName(L"btn_stop");
  m_btnRetry = FindChildByName(L"btn_retry");
  m_textDownloadProgress = FindChildByName(L"text_download_progress");
  m_textSizeDownloaded = FindChildByName(L"text_size_downloaded");
  m_textSizeTotal = FindChildByName(L"text_size_total");
  m_textSizeDelimiter = FindChildByName(L"text_size_delimiter");

  // The default folder. A value too long for the buffer counts as missing,
  // so the field never shows the game name under the file system's root.
  wchar_t programFiles[kEnvBufferChars] = {};
  const DWORD length = GetEnvironmentVariableW(L"ProgramFiles(x86)", programFiles, kEnvBufferChars);
  if (length != 0 && length < kEnvBufferChars) SetInstallDir(programFiles);

  TrackEvent(nullptr, [](qv_reporter::ReportStringMap& s) { s[L"x_event_id"] = L"brindle_downloader_launch"; });
  // A stop signal, also one that came before the window existed, comes here.
  kit::SetStopRequestTarget(m_hWnd, UM_STOP_SIGNAL);
  return 0;
}

void CMainDlg::OnSysCommand(UINT command, int x, int y) {
  if (command == SC_CLOSE) {
    if (m_tabInstallPage && m_tabInstallPage->GetCurSel() == 1) {
      ConfirmExit();
    } else {
      DestroyWindow();
    }
    return;
  }
  m_msgHandled = FALSE;  // minimise, move and the rest: the host window's
}

// ---------------------------------------------------------------- page 0

void CMainDlg::SetInstallDir(const std::wstring& folder) {
  if (m_editInstallDir) m_editInstallDir->SetWindowText(Join(folder, kGameName).c_str());
}

std::wstring CMainDlg::GetInstallDir() { return m_editInstallDir ? m_editInstallDir->GetWindowText() : std::wstring(); }

void CMainDlg::OnBtnInstall() {
  const std::wstring folder = GetInstallDir();
  const bool accepted = !folder.empty() && (PathFileExistsW(folder.c_str()) ||
                                            SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr) == ERROR_SUCCESS);
  if (accepted) {
    ShowDownloadingPage();
    StartDownload();
    return;
  }
  ShowMessageBox(m_hWnd, kTextBadInstallDir, MsgBoxButtons(1));
}

void CMainDlg::OnBtnSelectDir() {
  LPITEMIDLIST root = nullptr;
  SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &root);
  wchar_t displayName[kMaxPathChars] = {};
  BROWSEINFOW info{};
  info.hwndOwner = m_hWnd;
  info.pidlRoot = root;
  info.pszDisplayName = displayName;
  info.lpszTitle = kTextBrowseTitle;
  info.ulFlags = kBrowseFlags;
  info.lpfn = nullptr;
  info.lParam = 0;
  std::wstring choice;
  if (LPITEMIDLIST chosen = SHBrowseForFolderW(&info)) {
    wchar_t path[kMaxPathChars] = {};
    if (SHGetPathFromIDListW(chosen, path)) choice = path;
    CoTaskMemFree(chosen);
  }
  CoTaskMemFree(root);
  if (!choice.empty()) SetInstallDir(choice);
}

// ---------------------------------------------------------------- page 1

void CMainDlg::ShowDownloadingPage() {
  if (m_btnStop) {
    m_btnStop->EnableWindow(TRUE, TRUE);
    m_btnStop->SetWindowText(GETSTRING(L"@string/btn_text_stop"));
    m_btnStop->SetVisible(TRUE, TRUE);
  }
  if (m_btnRetry) m_btnRetry->SetVisible(FALSE, TRUE);
  if (m_textDownloadProgress) {
    m_textDownloadProgress->SetAttribute(L"colorText", L"@color/white");
    m_textDownloadProgress->SetWindowText(GETSTRING(L"@string/text_progress_init"));
  }
  if (m_progressDownload) m_progressDownload->SetValue(0);
  for (SOUI::SWindow* w : {m_textSizeDownloaded, m_textSizeTotal, m_textSizeDelimiter})
    if (w) w->SetVisible(FALSE, TRUE);
  if (m_tabInstallPage) m_tabInstallPage->SetCurSel(1);
  TrackEvent(nullptr,
             [](qv_reporter::ReportStringMap& s) { s[L"x_event_id"] = L"brindle_downloader_install_begin"; });
}

bool CMainDlg::StartDownload() {
  const std::wstring folder = GetInstallDir();
  // The store is emptied before the start, not after it: a job may report
  // (even its final record) before the start returns, and that record must
  // not be lost.
  {
    CQVAutoLock lock(g_csDownloadProgress);
    g_mapDownloadProgress.clear();
  }
  IVexoroGameDownloadManager* manager = m_env.manager ? m_env.manager() : nullptr;
  const bool accepted =
      manager && manager->StartGameDownload(kGameId, folder.c_str(), &CMainDlg::DownloadProgressCallback, nullptr,
                                            static_cast<void*>(m_hWnd));
  m_startRefused = !accepted;
  m_stopPending = false;
  if (accepted) {
    m_jobRunning = true;
    CQVAutoLock lock(g_csDownloadProgress);
    SetTimer(TIMER_PROGRESS, TIMER_PROGRESS_PERIOD_MS);
  }
  return accepted;
}

bool CMainDlg::StopDownload() {
  IVexoroGameDownloadManager* manager = m_env.manager ? m_env.manager() : nullptr;
  const bool result = manager && manager->StopGameDownload(kGameId);
  KillTimer(TIMER_PROGRESS);
  if (m_jobRunning || m_startRefused) {
    m_stopPending = true;
    SetTimer(TIMER_STOP_WATCH, TIMER_PROGRESS_PERIOD_MS);
  }
  return result;
}

void CMainDlg::OnBtnStop() {
  if (ShowMessageBox(m_hWnd, kTextConfirmStop, MsgBoxButtons()) == IDCANCEL) return;
  // The job may have ended while the box was open: then there is nothing to
  // stop and no status 4 would come. After a refused start the stop goes to
  // whichever job holds the id.
  if (!IsWindow() || (!m_jobRunning && !m_startRefused)) return;
  StopDownload();
  // The stopping look, also when a failure was shown while the box was open:
  // the retry button goes, so nothing can start before the stop has ended.
  if (m_btnStop) {
    m_btnStop->EnableWindow(FALSE, TRUE);
    m_btnStop->SetWindowText(GETSTRING(L"@string/btn_text_stopping"));
    m_btnStop->SetVisible(TRUE, TRUE);
  }
  if (m_btnRetry) m_btnRetry->SetVisible(FALSE, TRUE);
}

void CMainDlg::OnBtnRetry() {
  // A confirmed stop is under way: the window waits for its end.
  if (m_stopPending) return;
  ResetRunningUi();
  if (m_jobRunning) {
    IVexoroGameDownloadManager* manager = m_env.manager ? m_env.manager() : nullptr;
    if (manager) manager->RetryGameDownload(kGameId);
  } else {
    // The job ended for good (status 8) and its id is free: a retry is a new start.
    StartDownload();
  }
}

void CMainDlg::ResetRunningUi() {
  {
    CQVAutoLock lock(g_csDownloadProgress);
    g_mapDownloadProgress.clear();
  }
  SetTimer(TIMER_PROGRESS, TIMER_PROGRESS_PERIOD_MS);
  if (m_btnStop) {
    m_btnStop->EnableWindow(TRUE, TRUE);
    m_btnStop->SetWindowText(GETSTRING(L"@string/btn_text_stop"));
    m_btnStop->SetVisible(TRUE, TRUE);
  }
  if (m_btnRetry) m_btnRetry->SetVisible(FALSE, TRUE);
  if (m_textDownloadProgress) {
    m_textDownloadProgress->SetAttribute(L"colorText", L"@color/white");
    m_textDownloadProgress->SetWindowText(GETSTRING(L"@string/text_progress_init"));
  }
}

void CMainDlg::ConfirmExit() {
  if (ShowMessageBox(m_hWnd, kTextConfirmExit, MsgBoxButtons(kTextExit, kTextCancel)) == IDCANCEL) return;
  if (!IsWindow()) return;
  m_exitPending = true;
  if (!m_jobRunning && !m_startRefused) {
    // The job has already ended (or never ran): no status 4 will come to
    // destroy the window, so it goes now.
    DestroyWindow();
    return;
  }
  ShowWindow(SW_HIDE);
  StopDownload();
}

// ---------------------------------------------------------------- page 2

void CMainDlg::Launch(const std::wstring& folderName, const std::wstring& exeName) {
  const std::wstring folder = Join(GetInstallDir(), folderName);
  const std::wstring executable = Join(folder, exeName);
  if (!PathFileExistsW(executable.c_str())) return;
  // cmd /c Start "" "NAME" in the program's own folder: the name alone,
  // never the install folder.
  const std::wstring parameters = L"/c Start \"\" \"" + exeName + L"\"";
  if (m_env.shellExecute) m_env.shellExecute(nullptr, L"open", L"cmd", parameters.c_str(), folder.c_str(), SW_HIDE);
}

void CMainDlg::OnBtnStartGame() {
  TrackEvent(nullptr, [](qv_reporter::ReportStringMap& s) {
    s[L"x_event_id"] = L"brindle_downloader_launch_btn_click";
    s[L"x_source"] = L"start game";
  });
  Launch(kGameFolderName, kGameExeName);
  DestroyWindow();
}

void CMainDlg::OnBtnStartAcc() {
  TrackEvent(nullptr, [](qv_reporter::ReportStringMap& s) {
    s[L"x_event_id"] = L"brindle_downloader_launch_btn_click";
    s[L"x_source"] = L"acc";
  });
  Launch(kAccFolderName, kAccExeName);
}

void CMainDlg::OnBtnClose() { DestroyWindow(); }

void CMainDlg::OnStopSignal(int signal) {
  if (signal <= 0 || m_stopSignal != 0 || !IsWindow()) return;
  m_stopSignal = signal;
  // An open message box or folder chooser ends as cancelled: the kit ends
  // every modal loop on the request.
  if (m_stopPending) {
    // A stop or an exit the user confirmed: its status 4 and its clean-up
    // come first (OnDownloadStopped), within a bounded time.
    ShowWindow(SW_HIDE);
    SetTimer(TIMER_STOP_SIGNAL_WAIT, kStopSignalWaitMs);
    return;
  }
  // Without one the window goes now and nothing is cleaned up; the job that
  // may run is stopped before the services go (the destructor).
  DestroyWindow();
}

void CMainDlg::OnBtnMin() { ::SendMessageW(m_hWnd, WM_SYSCOMMAND, SC_MINIMIZE, 0); }

// ---------------------------------------------------------------- progress

void CMainDlg::DownloadProgressCallback(void* userData, const GameDownloadProgressInfo& info) {
  CQVAutoLock lock(g_csDownloadProgress);
  g_mapDownloadProgress[info.gameId] = info;
  if (info.status != eStatusStopped) return;
  g_mapDownloadProgress.clear();
  HWND window = static_cast<HWND>(userData);
  if (!::IsWindow(window)) return;
  auto* copy = new (std::nothrow) GameDownloadProgressInfo(info);
  if (copy && !::PostMessageW(window, UM_DOWNLOAD_PROGRESS, reinterpret_cast<WPARAM>(copy), 0)) delete copy;
}

void CMainDlg::OnProgressTimer() {
  GameDownloadProgressInfo record;
  bool any;
  {
    CQVAutoLock lock(g_csDownloadProgress);
    any = !g_mapDownloadProgress.empty();
    if (any) record = g_mapDownloadProgress[kGameId];
  }
  if (any) DispatchProgress(record);
}

void CMainDlg::OnStopWatchTimer() {
  // Without a job of this window (the stop of a refused start) no status 4
  // can come here: the job that held the id sends its records elsewhere, or
  // it is one whose final record this window has already handled.
  bool ended = !m_jobRunning;
  {
    CQVAutoLock lock(g_csDownloadProgress);
    auto it = g_mapDownloadProgress.find(kGameId);
    if (it != g_mapDownloadProgress.end() && IsFinal(it->second.status)) ended = true;
    if (ended) g_mapDownloadProgress.clear();
  }
  if (!ended) return;
  // The job ended before it saw the stop: handle the stop as if status 4 had come.
  OnDownloadStopped();
}

LRESULT CMainDlg::OnProgressMessage(GameDownloadProgressInfo* info) {
  DispatchProgress(*info);
  delete info;
  return 0;
}

void CMainDlg::DispatchProgress(const GameDownloadProgressInfo& info) {
  switch (info.status) {
    case eStatusDownloading:
      UpdateProgress(info);
      break;
    case eStatusSucceeded:
    case eStatusNothingToDownload:
      OnDownloadSuccess();
      break;
    case eStatusFailed:
      OnDownloadFailed();
      break;
    case eStatusHandlerFailed:
      m_jobRunning = false;  // final: the job is gone and its id free
      OnDownloadFailed();
      break;
    case eStatusStopped:
      // Only the end of this window's stop: a 4 without one is a late record
      // of an earlier job and must not end the download that runs now.
      if (m_stopPending) OnDownloadStopped();
      break;
    default:
      break;  // 5 and 7 and anything else: nothing
  }
}

void CMainDlg::UpdateProgress(const GameDownloadProgressInfo& info) {
  // Truncated toward zero; a ratio that does not fit an int shows as 0.
  const double scaled = info.downloadRatio * 100.0;
  const int percent = (scaled > static_cast<double>(INT_MIN) - 1.0 && scaled < static_cast<double>(INT_MAX) + 1.0)
                          ? static_cast<int>(scaled)
                          : 0;
  if (m_progressDownload) m_progressDownload->SetValue(percent);
  if (m_textDownloadProgress) {
    m_textDownloadProgress->SetWindowText(GETSTRING(L"@string/text_progress_download") + std::to_wstring(percent) +
                                          L"%");
  }
  // The timer shows the same record again and again (all through a file's
  // CRC check, for instance): a size text that is shown already with the
  // same text is left alone, so that an idle window is not laid out and
  // redrawn five times a second. The bar and the texts redraw only on a change.
  auto showSize = [](SOUI::SWindow* w, const std::wstring& text) {
    if (!w) return;
    if (w->IsVisible(FALSE) && w->GetWindowText() == text) return;
    w->SetWindowText(text);
    w->SetVisible(TRUE, TRUE);
    if (SOUI::SWindow* parent = w->GetParent()) parent->UpdateChildrenPosition();
  };
  showSize(m_textSizeDownloaded, FormatSize(info.downloadedBytes));
  showSize(m_textSizeTotal, FormatSize(info.totalBytes));
  if (m_textSizeDelimiter) m_textSizeDelimiter->SetVisible(TRUE, TRUE);
}

void CMainDlg::OnDownloadSuccess() {
  {
    CQVAutoLock lock(g_csDownloadProgress);
    g_mapDownloadProgress.clear();
  }
  m_jobRunning = false;
  KillTimer(TIMER_PROGRESS);
  if (m_progressDownload) m_progressDownload->SetValue(100);
  if (m_tabInstallPage) m_tabInstallPage->SetCurSel(2);
  const std::wstring folder = GetInstallDir();
  CreateDesktopShortcut(Join(Join(folder, kAccFolderName), kAccExeName), GETSTRING(L"@string/vexoro_shortcut_name"),
                        L"", L"-e=7", L"");
  CreateDesktopShortcut(Join(Join(folder, kGameFolderName), kGameExeName),
                        GETSTRING(L"@string/brindle_wick_shortcut_name"), L"", L"", L"");
  TrackEvent(nullptr,
             [](qv_reporter::ReportStringMap& s) { s[L"x_event_id"] = L"brindle_downloader_install_success"; });
}

void CMainDlg::OnDownloadFailed() {
  {
    CQVAutoLock lock(g_csDownloadProgress);
    g_mapDownloadProgress.clear();
  }
  KillTimer(TIMER_PROGRESS);
  if (m_btnStop) m_btnStop->SetVisible(FALSE, TRUE);
  if (m_btnRetry) m_btnRetry->SetVisible(TRUE, TRUE);
  if (m_textDownloadProgress) {
    m_textDownloadProgress->SetAttribute(L"colorText", L"#FF3333");
    m_textDownloadProgress->SetWindowText(GETSTRING(L"@string/text_download_failed"));
  }
}

void CMainDlg::OnDownloadStopped() {
  m_jobRunning = false;
  m_startRefused = false;
  m_stopPending = false;
  KillTimer(TIMER_STOP_WATCH);
  KillTimer(TIMER_PROGRESS);  // never left running on page 0
  if (m_btnStop) {
    m_btnStop->EnableWindow(TRUE, TRUE);
    m_btnStop->SetWindowText(GETSTRING(L"@string/btn_text_stop"));
  }
  if (m_tabInstallPage) m_tabInstallPage->SetCurSel(0);
  CleanInstallDir();
  if (m_exitPending || m_stopSignal != 0) DestroyWindow();
}

void CMainDlg::CleanInstallDir() {
  const std::wstring folder = GetInstallDir();
  for (const std::wstring* sub : {&kGameFolderName, &kAccFolderName}) {
    const std::wstring path = Join(folder, *sub);
    if (PathFileExistsW(path.c_str())) DeleteDirectoryTree(path.c_str());
  }
  if (PathFileExistsW(folder.c_str())) RemoveDirectoryW(folder.c_str());
}

void CMainDlg::DeleteDirectoryTree(const wchar_t* folder) {
  // Files and subfolders first, links removed without being entered; a
  // file that cannot be deleted keeps its folders.
  ::DeleteDirectoryTree(folder);
}

// ---------------------------------------------------------------- telemetry

void CMainDlg::TrackEvent(const std::function<void(qv_reporter::ReportIntMap&)>& intFiller,
                          const std::function<void(qv_reporter::ReportStringMap&)>& stringFiller) {
  qv_reporter::ReportIntMap ints;
  qv_reporter::ReportStringMap strings;
  strings[L"_x"] = L"vexoro_event_track";
  if (intFiller) intFiller(ints);
  if (stringFiller) stringFiller(strings);
  if (m_reporter) m_reporter->Report(ints, strings);
}
