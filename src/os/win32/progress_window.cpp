// The progress of a long unpack on Windows: a console line's terminal test, and a small window
// made of the system's own controls. Nothing here is imported: user32, gdi32 and comctl32 are
// loaded the first time a window is asked for, which a short unpack never does.
#include "os/win32/windows_api.h"

// After windows.h, which it needs.
#include <commctrl.h>

#include <cstring>
#include <new>
#include <type_traits>

#include "os/os.h"
#include "os/win32/system_functions.h"

namespace os {

using win32::wide;

namespace {

// Posted by end_progress_window; values from WM_APP up are free for a program's own messages.
constexpr UINT end_message = WM_APP + 1;
constexpr UINT_PTR refresh_timer = 1;
// Each 100 ms timer tick asks the caller for progress and moves the bar.
constexpr UINT refresh_milliseconds = 100;
// Client area in pixels: label from 16 to 36, bar 8 pixels lower from 44 to 62, leaving 22 below
// it in the 84-pixel height.
constexpr int client_width = 360, client_height = 84, margin = 16, text_height = 20, bar_height = 18;
constexpr wchar_t class_name[] = L"ZamrikOnefileProgress";

// complete() is the one check before any pointer is called: create_progress_window refuses when
// any is null, and the later functions work only on a window it made.
struct WindowFunctions {
  decltype(&RegisterClassExW) register_class;
  decltype(&CreateWindowExW) create_window;
  decltype(&DefWindowProcW) default_procedure;
  decltype(&DestroyWindow) destroy_window;
  decltype(&ShowWindow) show_window;
  decltype(&GetMessageW) get_message;
  decltype(&DispatchMessageW) dispatch_message;
  decltype(&PostMessageW) post_message;
  decltype(&PostQuitMessage) post_quit_message;
  decltype(&SendMessageW) send_message;
  decltype(&SetTimer) set_timer;
  decltype(&SetWindowLongPtrW) set_window_long;
  decltype(&GetWindowLongPtrW) get_window_long;
  decltype(&SystemParametersInfoW) system_parameters;
  decltype(&AdjustWindowRectEx) adjust_window_rect;
  decltype(&GetSystemMetrics) system_metrics;
  decltype(&LoadImageW) load_image;
  decltype(&GetStockObject) stock_object;               // gdi32
  decltype(&InitCommonControlsEx) init_common_controls;  // comctl32

  bool complete() const {
    return register_class && create_window && default_procedure && destroy_window && show_window && get_message &&
           dispatch_message && post_message && post_quit_message && send_message && set_timer && set_window_long &&
           get_window_long && system_parameters && adjust_window_rect && system_metrics && load_image && stock_object &&
           init_common_controls;
  }
};

const WindowFunctions& window_functions() {
  // Built once, on first call, under the language's thread-safe static initialisation.
  static const WindowFunctions functions = [] {
    const HMODULE user32 = win32::load_system_library(L"user32.dll");
    const HMODULE gdi32 = win32::load_system_library(L"gdi32.dll");
    // By name, so that the manifest's version of the controls is the one loaded, and only from
    // where the system keeps it; a system that lacks the search flag takes the system folder's.
    HMODULE comctl32 = LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (comctl32 == nullptr) comctl32 = win32::load_system_library(L"comctl32.dll");
    WindowFunctions f{};
    const auto find = [](auto& function, HMODULE module, const char* name) {
      function = win32::find_function<std::remove_reference_t<decltype(function)>>(module, name);
    };
    find(f.register_class, user32, "RegisterClassExW");
    find(f.create_window, user32, "CreateWindowExW");
    find(f.default_procedure, user32, "DefWindowProcW");
    find(f.destroy_window, user32, "DestroyWindow");
    find(f.show_window, user32, "ShowWindow");
    find(f.get_message, user32, "GetMessageW");
    find(f.dispatch_message, user32, "DispatchMessageW");
    find(f.post_message, user32, "PostMessageW");
    find(f.post_quit_message, user32, "PostQuitMessage");
    find(f.send_message, user32, "SendMessageW");
    find(f.set_timer, user32, "SetTimer");
    find(f.set_window_long, user32, "SetWindowLongPtrW");
    find(f.get_window_long, user32, "GetWindowLongPtrW");
    find(f.system_parameters, user32, "SystemParametersInfoW");
    find(f.adjust_window_rect, user32, "AdjustWindowRectEx");
    find(f.system_metrics, user32, "GetSystemMetrics");
    find(f.load_image, user32, "LoadImageW");
    find(f.stock_object, gdi32, "GetStockObject");
    find(f.init_common_controls, comctl32, "InitCommonControlsEx");
    return f;
  }();
  return functions;
}

// What one window keeps, reached through its user data.
struct ProgressWindow {
  const ProgressWindowCalls* calls;
  HWND bar;
};

ProgressWindow* window_of(HWND window) {
  return reinterpret_cast<ProgressWindow*>(window_functions().get_window_long(window, GWLP_USERDATA));
}

void refresh(HWND window) {
  const WindowFunctions& f = window_functions();
  const ProgressWindow* progress = window_of(window);
  // The bar's range is 0 to 1000, so a permille of 500 fills half of it.
  const std::uint32_t permille = progress->calls->permille(progress->calls->context);
  f.send_message(progress->bar, PBM_SETPOS, permille, 0);
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  const WindowFunctions& f = window_functions();
  switch (message) {
    case WM_TIMER:
      refresh(window);
      return 0;
    case WM_CLOSE: {
      // Closed by the user: gone from sight at once, while the run ends as an interrupt ends it.
      f.show_window(window, SW_HIDE);
      // calls is read before destroy_window, because WM_NCDESTROY deletes the ProgressWindow it
      // comes from.
      const ProgressWindowCalls* calls = window_of(window)->calls;
      calls->closed(calls->context);
      f.destroy_window(window);
      return 0;
    }
    case end_message:
      // The unpack is over: the bar's last state is the whole.
      refresh(window);
      f.destroy_window(window);
      return 0;
    case WM_NCDESTROY:
      // The quit message ends run_progress_window's loop; breaking to the default procedure keeps
      // the system's own cleanup of the window.
      delete window_of(window);
      f.post_quit_message(0);
      break;
    default: break;
  }
  return f.default_procedure(window, message, w, l);
}

HICON own_icon(unsigned icon_id, int size_metric) {
  const WindowFunctions& f = window_functions();
  // The size comes from the system metric, so the large and the small icon each load at the size
  // the system shows; null if the resource is missing.
  const int size = f.system_metrics(size_metric);
  return static_cast<HICON>(f.load_image(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(icon_id), IMAGE_ICON, size, size, 0));
}

bool register_window_class(unsigned icon_id) {
  const WindowFunctions& f = window_functions();
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hIcon = own_icon(icon_id, SM_CXICON);
  window_class.hIconSm = own_icon(icon_id, SM_CXSMICON);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = class_name;
  // A class already registered by an earlier window in this process is reused, so a second window
  // succeeds too.
  return f.register_class(&window_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// The window's outer rectangle, centred in the work area of the main screen.
RECT centred_frame(DWORD style, DWORD extended_style) {
  const WindowFunctions& f = window_functions();
  RECT frame{0, 0, client_width, client_height};
  f.adjust_window_rect(&frame, style, FALSE, extended_style);
  // area starts as the whole screen, which stays only if the work-area query does not fill it.
  RECT area{0, 0, f.system_metrics(SM_CXSCREEN), f.system_metrics(SM_CYSCREEN)};
  f.system_parameters(SPI_GETWORKAREA, 0, &area, 0);
  const LONG width = frame.right - frame.left, height = frame.bottom - frame.top;
  // A 1920 by 1040 work area and a 376 by 123 frame give left (1920 - 376) / 2 = 772 and top (1040
  // - 123) / 2 = 458.
  const LONG left = area.left + (area.right - area.left - width) / 2, top = area.top + (area.bottom - area.top - height) / 2;
  return {left, top, left + width, top + height};
}

}  // namespace

bool error_stream_is_terminal() {
  const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  // A character device may also be a printer or the null device, so the console mode query settles
  // it: it succeeds only on a console.
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_CHAR &&
         GetConsoleMode(handle, &mode);
}

std::uint32_t own_image_section_size(const char* name) {
  const auto* image = reinterpret_cast<const std::uint8_t*>(GetModuleHandleW(nullptr));
  const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + reinterpret_cast<const IMAGE_DOS_HEADER*>(image)->e_lfanew);
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(headers);
  // Walks this module's in-memory section table; names are compared over the full 8-byte field,
  // where an 8-character name has no terminator. Gives 0 when no section matches.
  for (WORD i = 0; i < headers->FileHeader.NumberOfSections; ++i, ++section) {
    if (std::strncmp(reinterpret_cast<const char*>(section->Name), name, IMAGE_SIZEOF_SHORT_NAME) == 0) return section->Misc.VirtualSize;
  }
  return 0;
}

Handle create_progress_window(const char16_t* title, const char16_t* text, unsigned icon_id, const ProgressWindowCalls* calls) {
  const WindowFunctions& f = window_functions();
  if (!f.complete()) return nullptr;
  const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
  // The progress bar class must be registered before the bar below is made.
  if (!f.init_common_controls(&controls) || !register_window_class(icon_id)) return nullptr;
  // A button in the taskbar, so that the user sees the application coming, but never the focus.
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU, extended_style = WS_EX_APPWINDOW;
  const RECT frame = centred_frame(style, extended_style);
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  const HWND window = f.create_window(extended_style, class_name, wide(title), style, frame.left, frame.top, frame.right - frame.left,
                                      frame.bottom - frame.top, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return nullptr;
  const int inner = client_width - 2 * margin;
  const HWND label = f.create_window(0, L"STATIC", wide(text), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, margin,
                                     margin, inner, text_height, window, nullptr, instance, nullptr);
  const HWND bar = f.create_window(0, PROGRESS_CLASSW, nullptr, WS_CHILD | WS_VISIBLE, margin, margin + text_height + 8, inner,
                                   bar_height, window, nullptr, instance, nullptr);
  auto* progress = new (std::nothrow) ProgressWindow{calls, bar};
  // On any failure the ProgressWindow, if allocated, and the parent are dropped; destroying the
  // parent also destroys its children.
  if (label == nullptr || bar == nullptr || progress == nullptr) {
    delete progress;
    f.destroy_window(window);
    return nullptr;
  }
  f.send_message(label, WM_SETFONT, reinterpret_cast<WPARAM>(f.stock_object(DEFAULT_GUI_FONT)), FALSE);
  f.send_message(bar, PBM_SETRANGE32, 0, 1000);
  // Set before the first refresh, which reads calls through it; the timer starts only in
  // run_progress_window, so no tick comes earlier.
  f.set_window_long(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(progress));
  refresh(window);
  return window;
}

// Must run on the thread that made the window, since its messages reach only that thread's queue;
// returns once WM_NCDESTROY posts the quit message or GetMessageW fails.
void run_progress_window(Handle window) {
  const WindowFunctions& f = window_functions();
  const HWND handle = static_cast<HWND>(window);
  f.set_timer(handle, refresh_timer, refresh_milliseconds, nullptr);
  f.show_window(handle, SW_SHOWNOACTIVATE);
  MSG message;
  while (f.get_message(&message, nullptr, 0, 0) > 0) f.dispatch_message(&message);
}

// Only posts, so the final refresh and the destruction happen on the window's own thread.
void end_progress_window(Handle window) { window_functions().post_message(static_cast<HWND>(window), end_message, 0, 0); }

// Exits with the status a console interrupt ends a process with, and does not return.
void end_as_interrupted() { ExitProcess(STATUS_CONTROL_C_EXIT); }

}  // namespace os
