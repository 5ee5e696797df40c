// tipdialog: a "tip of the day" dialog, the way a desktop host program shows
// kestnet's tips. When it opens it shows the tips the library has at once
// (those stored in kest.xml) and starts a synchronisation; the library
// sends no signal when a synchronisation has brought new tips, so a timer
// reads the list and the shown tip again every second and updates the
// dialog when they changed. Lookups never wait for a running
// synchronisation, so the timer never blocks the window. KestNetCleanup
// runs after the dialog has closed.
//
//   tipdialog                     the dialog
//   tipdialog --self-test FILE    opens the dialog; once the tips on show
//                                 differ from those at start-up, walks
//                                 through them with Next, then Previous,
//                                 writes what the controls show into FILE
//                                 (UTF-8), and whether their fonts have a
//                                 glyph for every character, and closes
//   tipdialog --screenshot FILE   opens the dialog; once the tips on show
//                                 differ from those at start-up, writes the
//                                 window as it is on screen into FILE (a
//                                 BMP), the body text's rectangle in it
//                                 into FILE.txt, and closes
#include <windows.h>
// shellapi.h needs the types of windows.h.
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kestnet_tips.hpp"
#include "resource.h"

namespace {

using kestnet_tips::Text;

// The keyword ids of the fields this host shows, as its kest.xml numbers
// them (KEYWORD elements title, body and link).
constexpr std::uint32_t kTitleKeyword = 0x1;
constexpr std::uint32_t kBodyKeyword = 0x2;
constexpr std::uint32_t kLinkKeyword = 0x1A;

constexpr UINT_PTR kRefreshTimer = 1;
constexpr UINT kRefreshMs = 1000;
// The unattended modes look more often and give up after a minute.
constexpr UINT kUnattendedRefreshMs = 100;
constexpr DWORD kUnattendedDeadlineMs = 60000;
// Ticks the screenshot waits after the tips arrived, for the last repaint.
constexpr int kScreenshotSettleTicks = 5;

enum class Mode { kInteractive, kSelfTest, kScreenshot };

struct Tip {
  Text id;
  Text title;
  Text body;
  Text link;
};

struct Dialog {
  Mode mode = Mode::kInteractive;
  std::wstring outputFile;
  std::vector<Text> ids;  // the tip ids as last read
  std::size_t current = 0;
  bool showing = false;  // a tip (not the empty notice) is on show
  Tip shown;
  HFONT titleFont = nullptr;
  HICON smallIcon = nullptr;
  HICON bigIcon = nullptr;
  // The unattended modes.
  std::vector<Text> startIds;
  DWORD startTick = 0;
  int settleTicks = 0;
  std::string report;
  std::wstring missingGlyphs;  // characters a control's font cannot draw
  bool glyphsUnknown = false;  // GDI could not tell
};

// Only web links are handed to the shell: a link from the server that named
// a program or a file would otherwise be run.
bool IsWebLink(const Text& link) {
  const auto startsWith = [&](const wchar_t* prefix) {
    const int n = lstrlenW(prefix);
    return static_cast<int>(link.size()) > n &&
           CompareStringOrdinal(link.c_str(), n, prefix, n, TRUE) == CSTR_EQUAL;
  };
  return startsWith(L"https://") || startsWith(L"http://");
}

void SetText(HWND dialog, int control, const Text& text) {
  SetDlgItemTextW(dialog, control, text.c_str());
}

// Puts tip current of ids on show, or the notice when there is none.
void Show(HWND dialog, Dialog& d) {
  Tip tip;
  d.showing = d.current < d.ids.size();
  if (d.showing) {
    tip.id = d.ids[d.current];
    tip.title = kestnet_tips::Field(tip.id, kTitleKeyword);
    tip.body = kestnet_tips::Field(tip.id, kBodyKeyword);
    tip.link = kestnet_tips::Field(tip.id, kLinkKeyword);
  } else {
    tip.title = L"No tips yet";
    tip.body =
        L"Tips appear here as soon as a synchronisation has brought them "
        L"from the tip server.";
  }
  SetText(dialog, IDC_TITLE, tip.title);
  SetText(dialog, IDC_BODY, tip.body);
  SetText(dialog, IDC_LINK, tip.link);
  wchar_t position[64] = L"";
  if (d.showing) {
    swprintf(position, 64, L"Tip %u of %u", unsigned(d.current + 1),
             unsigned(d.ids.size()));
  }
  SetDlgItemTextW(dialog, IDC_POSITION, position);
  EnableWindow(GetDlgItem(dialog, IDC_PREVIOUS), d.showing && d.current > 0);
  EnableWindow(GetDlgItem(dialog, IDC_NEXT),
               d.showing && d.current + 1 < d.ids.size());
  EnableWindow(GetDlgItem(dialog, IDC_OPEN_LINK), IsWebLink(tip.link));
  d.shown = tip;
}

// Reads the tips again and updates the dialog when they changed, keeping
// the tip on show when a synchronisation brought it again.
void Refresh(HWND dialog, Dialog& d) {
  std::vector<Text> ids = kestnet_tips::TipIds();
  std::size_t current = 0;
  for (std::size_t i = 0; d.showing && i < ids.size(); ++i) {
    if (ids[i] == d.shown.id) current = i;
  }
  const bool sameList = ids == d.ids && current == d.current;
  d.ids = std::move(ids);
  d.current = current;
  if (sameList && d.showing &&
      kestnet_tips::Field(d.shown.id, kTitleKeyword) == d.shown.title &&
      kestnet_tips::Field(d.shown.id, kBodyKeyword) == d.shown.body &&
      kestnet_tips::Field(d.shown.id, kLinkKeyword) == d.shown.link) {
    return;  // nothing new: leave the controls alone, no flicker
  }
  Show(dialog, d);
}

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(),
                                    static_cast<int>(text.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                      &out[0], n, nullptr, nullptr);
  return out;
}

// A control's text as the window shows it, with tab, line ends and
// backslash written as \t, \n, \r and \\ so that a record stays one line.
std::string ControlText(HWND dialog, int control) {
  const HWND item = GetDlgItem(dialog, control);
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(item)) + 1,
                    L'\0');
  text.resize(static_cast<std::size_t>(
      GetWindowTextW(item, &text[0], static_cast<int>(text.size()))));
  std::string escaped;
  for (char c : Utf8(text)) {
    switch (c) {
      case '\t':
        escaped += "\\t";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\r':
        escaped += "\\r";
        break;
      case '\\':
        escaped += "\\\\";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// Adds to d.missingGlyphs each character of a control's text that its font
// has no glyph for, which the system would draw from another font or as an
// empty box.
void CheckGlyphs(HWND dialog, int control, Dialog& d) {
  const HWND item = GetDlgItem(dialog, control);
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(item)) + 1,
                    L'\0');
  text.resize(static_cast<std::size_t>(
      GetWindowTextW(item, &text[0], static_cast<int>(text.size()))));
  if (text.empty()) return;
  std::vector<WORD> glyphs(text.size());
  HDC dc = GetDC(item);
  const HGDIOBJ old = SelectObject(
      dc, reinterpret_cast<HFONT>(SendMessageW(item, WM_GETFONT, 0, 0)));
  const DWORD done =
      GetGlyphIndicesW(dc, text.c_str(), static_cast<int>(text.size()),
                       glyphs.data(), GGI_MARK_NONEXISTING_GLYPHS);
  SelectObject(dc, old);
  ReleaseDC(item, dc);
  if (done == GDI_ERROR) {
    d.glyphsUnknown = true;
    return;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (glyphs[i] == 0xFFFF &&
        d.missingGlyphs.find(text[i]) == std::wstring::npos) {
      d.missingGlyphs += text[i];
    }
  }
}

// One line of the self-test's report: what the controls show now.
void Record(HWND dialog, Dialog& d, const char* kind) {
  for (int control : {IDC_TITLE, IDC_BODY, IDC_LINK, IDC_POSITION}) {
    CheckGlyphs(dialog, control, d);
  }
  const auto enabled = [&](int control) {
    return IsWindowEnabled(GetDlgItem(dialog, control)) ? "1" : "0";
  };
  d.report += std::string(kind) + "\t" + ControlText(dialog, IDC_POSITION) +
              "\t" + ControlText(dialog, IDC_TITLE) + "\t" +
              ControlText(dialog, IDC_BODY) + "\t" +
              ControlText(dialog, IDC_LINK) + "\t" + enabled(IDC_PREVIOUS) +
              enabled(IDC_NEXT) + enabled(IDC_OPEN_LINK) + "\n";
}

bool WriteFileBytes(const std::wstring& path, const void* data,
                    std::size_t size) {
  FILE* file = _wfopen(path.c_str(), L"wb");
  if (file == nullptr) return false;
  const bool whole = std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && whole;
}

// The window as the screen shows it, frame included, as a 32-bit BMP.
bool WriteScreenshot(HWND dialog, const std::wstring& path) {
  RECT r;
  GetWindowRect(dialog, &r);
  const int width = r.right - r.left;
  const int height = r.bottom - r.top;
  BITMAPINFOHEADER header = {};
  header.biSize = sizeof header;
  header.biWidth = width;
  header.biHeight = height;  // bottom-up rows, as BMP files keep them
  header.biPlanes = 1;
  header.biBitCount = 32;
  header.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap =
      CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header),
                       DIB_RGB_COLORS, &bits, nullptr, 0);
  bool ok = bitmap != nullptr;
  if (ok) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    ok = BitBlt(memory, 0, 0, width, height, screen, r.left, r.top,
                SRCCOPY | CAPTUREBLT) != FALSE;
    GdiFlush();
    SelectObject(memory, old);
  }
  if (ok) {
    const DWORD pixels = static_cast<DWORD>(width) * height * 4;
    BITMAPFILEHEADER file = {};
    file.bfType = 0x4D42;  // "BM"
    file.bfOffBits = sizeof file + sizeof header;
    file.bfSize = file.bfOffBits + pixels;
    std::string bytes(reinterpret_cast<const char*>(&file), sizeof file);
    bytes.append(reinterpret_cast<const char*>(&header), sizeof header);
    bytes.append(static_cast<const char*>(bits), pixels);
    ok = WriteFileBytes(path, bytes.data(), bytes.size());
  }
  if (bitmap != nullptr) DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return ok;
}

// The rectangle of the body text within the screenshot, as "body LEFT TOP
// RIGHT BOTTOM", into path + ".txt": where the check of the picture looks
// for smoothed text.
bool WriteBodyRectangle(HWND dialog, const std::wstring& path) {
  RECT window;
  RECT body;
  GetWindowRect(dialog, &window);
  GetWindowRect(GetDlgItem(dialog, IDC_BODY), &body);
  char line[96];
  const int n =
      std::snprintf(line, sizeof line, "body %ld %ld %ld %ld\n",
                    body.left - window.left, body.top - window.top,
                    body.right - window.left, body.bottom - window.top);
  return n > 0 && WriteFileBytes(path + L".txt", line, std::size_t(n));
}

// The self-test: every tip from the first with Next, then one Previous.
void RunSelfTest(HWND dialog, Dialog& d) {
  d.current = 0;
  Show(dialog, d);
  for (std::size_t i = 0; i < d.ids.size(); ++i) {
    if (i > 0) SendDlgItemMessageW(dialog, IDC_NEXT, BM_CLICK, 0, 0);
    Record(dialog, d, "tip");
  }
  SendDlgItemMessageW(dialog, IDC_PREVIOUS, BM_CLICK, 0, 0);
  Record(dialog, d, "back");
  d.report += std::string("glyphs\t") +
              (d.glyphsUnknown           ? "unknown"
               : d.missingGlyphs.empty() ? "all drawn"
                                         : "missing " + Utf8(d.missingGlyphs)) +
              "\n";
  const bool written =
      WriteFileBytes(d.outputFile, d.report.data(), d.report.size());
  EndDialog(dialog, written ? 0 : 1);
}

// The unattended modes, before the synchronisation starts: what is on
// show then, and the tips to tell the synchronised ones from.
void StartUnattended(HWND dialog, Dialog& d) {
  d.startIds = d.ids;
  d.startTick = GetTickCount();
  SetForegroundWindow(dialog);  // no user clicks it into focus
  if (d.mode == Mode::kSelfTest) Record(dialog, d, "start");
}

// The unattended modes, at each tick after the refresh.
void Unattended(HWND dialog, Dialog& d) {
  if (GetTickCount() - d.startTick > kUnattendedDeadlineMs) {
    d.report += "timeout\n";
    if (d.mode == Mode::kSelfTest) {
      WriteFileBytes(d.outputFile, d.report.data(), d.report.size());
    }
    EndDialog(dialog, 2);
    return;
  }
  if (d.ids.empty() || d.ids == d.startIds) return;  // nothing new yet
  if (d.mode == Mode::kSelfTest) {
    RunSelfTest(dialog, d);
  } else if (++d.settleTicks >= kScreenshotSettleTicks) {
    EndDialog(dialog, WriteScreenshot(dialog, d.outputFile) &&
                              WriteBodyRectangle(dialog, d.outputFile)
                          ? 0
                          : 1);
  }
}

void NewTitleFont(HWND dialog, Dialog& d) {
  LOGFONTW font = {};
  const HFONT dialogFont =
      reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
  if (dialogFont == nullptr ||
      GetObjectW(dialogFont, sizeof font, &font) == 0) {
    return;
  }
  font.lfHeight = font.lfHeight * 3 / 2;
  font.lfWeight = FW_BOLD;
  d.titleFont = CreateFontIndirectW(&font);
  if (d.titleFont != nullptr) {
    SendDlgItemMessageW(dialog, IDC_TITLE, WM_SETFONT,
                        reinterpret_cast<WPARAM>(d.titleFont), FALSE);
  }
}

// The program's icon in the caption and the task switcher, at the sizes
// the system asks for. A dialog shows none unless it is given one.
void SetIcons(HWND dialog, Dialog& d) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  const auto load = [&](int width, int height) {
    return static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_TIP),
                                         IMAGE_ICON, width, height, 0));
  };
  d.smallIcon =
      load(GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON));
  d.bigIcon = load(GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
  SendMessageW(dialog, WM_SETICON, ICON_SMALL,
               reinterpret_cast<LPARAM>(d.smallIcon));
  SendMessageW(dialog, WM_SETICON, ICON_BIG,
               reinterpret_cast<LPARAM>(d.bigIcon));
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam,
                            LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(dialog, DWLP_USER, lParam);  // the Dialog of wWinMain
  }
  auto* state = reinterpret_cast<Dialog*>(GetWindowLongPtrW(dialog, DWLP_USER));
  if (state == nullptr) return FALSE;  // messages before WM_INITDIALOG
  Dialog& d = *state;
  switch (message) {
    case WM_INITDIALOG:
      SetIcons(dialog, d);
      NewTitleFont(dialog, d);
      Refresh(dialog, d);  // the tips stored in kest.xml, at once
      if (!d.showing) Show(dialog, d);
      if (d.mode != Mode::kInteractive) StartUnattended(dialog, d);
      KestNetSynchronization();  // in the background; returns at once
      SetTimer(dialog, kRefreshTimer,
               d.mode == Mode::kInteractive ? kRefreshMs : kUnattendedRefreshMs,
               nullptr);
      return TRUE;
    case WM_TIMER:
      if (wParam == kRefreshTimer) {
        Refresh(dialog, d);
        if (d.mode != Mode::kInteractive) Unattended(dialog, d);
      }
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDC_PREVIOUS:
          if (d.current > 0) --d.current;
          Show(dialog, d);
          return TRUE;
        case IDC_NEXT:
          if (d.current + 1 < d.ids.size()) ++d.current;
          Show(dialog, d);
          return TRUE;
        case IDC_OPEN_LINK:
          if (IsWebLink(d.shown.link)) {
            ShellExecuteW(dialog, L"open", d.shown.link.c_str(), nullptr,
                          nullptr, SW_SHOWNORMAL);
          }
          return TRUE;
        case IDOK:
        case IDCANCEL:
          EndDialog(dialog, 0);
          return TRUE;
      }
      break;
    case WM_DESTROY:
      KillTimer(dialog, kRefreshTimer);
      if (d.titleFont != nullptr) DeleteObject(d.titleFont);
      d.titleFont = nullptr;
      if (d.smallIcon != nullptr) DestroyIcon(d.smallIcon);
      if (d.bigIcon != nullptr) DestroyIcon(d.bigIcon);
      d.smallIcon = d.bigIcon = nullptr;
      break;
  }
  return FALSE;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  Dialog d;
  if (argv != nullptr && argc == 3 && lstrcmpW(argv[1], L"--self-test") == 0) {
    d.mode = Mode::kSelfTest;
  } else if (argv != nullptr && argc == 3 &&
             lstrcmpW(argv[1], L"--screenshot") == 0) {
    d.mode = Mode::kScreenshot;
  }
  if (d.mode != Mode::kInteractive) d.outputFile = argv[2];
  LocalFree(argv);

  const INT_PTR result =
      DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_TIP), nullptr, DialogProc,
                      reinterpret_cast<LPARAM>(&d));
  KestNetCleanup();  // waits for a synchronisation still running
  return result == 0 ? 0 : 1;
}
