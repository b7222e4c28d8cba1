#include "windows/os_error.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/os_error.h"

namespace lumvane::platform {
namespace {

TEST(OsErrorKind, MapsTheCodesThatHaveAKindOfTheirOwn) {
  struct Row {
    ErrorKind kind;
    std::initializer_list<int> codes;
  };
  const Row rows[] = {
      {ErrorKind::NotFound, {2, 3, 15, 53, 67}},
      {ErrorKind::PermissionDenied, {5, 10013}},
      {ErrorKind::OutOfMemory, {8, 14}},
      {ErrorKind::CrossesDevices, {17}},
      {ErrorKind::ReadOnlyFilesystem, {19}},
      {ErrorKind::StorageFull, {39, 112}},
      {ErrorKind::AlreadyExists, {80, 183}},
      {ErrorKind::InvalidInput, {87, 10022}},
      {ErrorKind::BrokenPipe, {109, 232}},
      {ErrorKind::Unsupported, {120}},
      {ErrorKind::TimedOut,
       {121, 258, 594, 995, 1053, 1121, 1460, 5910, 7012, 7040, 8014, 8226, 9705, 10060, 13805,
        15402, 15403}},
      {ErrorKind::InvalidFilename, {123, 161, 206}},
      {ErrorKind::NotSeekable, {132}},
      {ErrorKind::DirectoryNotEmpty, {145}},
      {ErrorKind::ResourceBusy, {170}},
      {ErrorKind::FileTooLarge, {223}},
      {ErrorKind::NotADirectory, {267}},
      {ErrorKind::IsADirectory, {336}},
      {ErrorKind::Deadlock, {1131}},
      {ErrorKind::TooManyLinks, {1142}},
      {ErrorKind::NetworkUnreachable, {1231, 10051}},
      {ErrorKind::HostUnreachable, {1232, 10065}},
      {ErrorKind::QuotaExceeded, {1295, 10069}},
      {ErrorKind::FilesystemLoop, {1921}},
      {ErrorKind::WouldBlock, {10035}},
      {ErrorKind::AddrInUse, {10048}},
      {ErrorKind::AddrNotAvailable, {10049}},
      {ErrorKind::NetworkDown, {10050}},
      {ErrorKind::ConnectionAborted, {10053}},
      {ErrorKind::ConnectionReset, {10054}},
      {ErrorKind::NotConnected, {10057}},
      {ErrorKind::ConnectionRefused, {10061}},
  };
  int mapped = 0;
  for (const Row& row : rows) {
    for (int code : row.codes) {
      EXPECT_EQ(kind_name(os_error_kind(code)), kind_name(row.kind)) << "code " << code;
      ++mapped;
    }
  }
  EXPECT_EQ(mapped, 63);

  // Every other code, however common when starting a program.
  for (int code : {0, 1, 4, 6, 11, 193, 216, 740, 1392, 10000, -1, -2147483647 - 1}) {
    EXPECT_EQ(os_error_kind(code), ErrorKind::Uncategorized) << "code " << code;
  }
}

TEST(OsErrorText, TrimsTrailingWhitespaceOfTheSystemText) {
  struct Case {
    const wchar_t* formatted;
    const char* text;
  };
  const Case cases[] = {
      {L"Access denied.\r\n", "Access denied."},
      {L"Two lines\r\nof text.\r\n", "Two lines\r\nof text."},
      {L"All of them \t\n\f\r \r\n", "All of them"},
      {L"Vertical tab stays\v", "Vertical tab stays\v"},
      {L"No-break space stays\u00A0", "No-break space stays\xC2\xA0"},
      {L"  leading stays", "  leading stays"},
      {L"\r\n", ""},
      {L"Caf\u00E9 \U0001F600\r\n", "Caf\xC3\xA9 \xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(message_text(5, c.formatted), c.text);
}

TEST(OsErrorText, InvalidUtf16HasAFallbackText) {
  const wchar_t lone_surrogate[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
  EXPECT_EQ(message_text(5, lone_surrogate),
            "OS Error 5 (FormatMessageW() returned invalid UTF-16)");
  EXPECT_EQ(message_text(-7, std::wstring_view(lone_surrogate + 1, 1)),
            "OS Error -7 (FormatMessageW() returned invalid UTF-16)");
}

TEST(OsErrorText, ComesFromTheSystemWithoutTrailingWhitespace) {
  for (int code : {2, 5, 109, 193, 232}) {
    std::string text = os_error_text(code);
    EXPECT_FALSE(text.empty()) << "code " << code;
    EXPECT_EQ(text.find_last_not_of("\t\n\f\r "), text.size() - 1) << text;
    EXPECT_FALSE(text.starts_with("OS Error")) << text;
  }
}

// An NTSTATUS as a Win32 code carries the bit 0x10000000 (HRESULT_FROM_NT):
// its text is ntdll's, looked up without the bit; the system's table has
// none for it.
TEST(OsErrorText, AnNtStatusCodeHasNtdllsText) {
  constexpr DWORD kAccessDenied = 0xC0000022;  // STATUS_ACCESS_DENIED
  wchar_t expected[2048];
  DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                       ::GetModuleHandleW(L"NTDLL.DLL"), kAccessDenied, 0, expected, 2048, nullptr);
  if (length == 0) {
    GTEST_SKIP() << "this ntdll has no message table (Wine's has none), error " << ::GetLastError()
                 << ": there is no text of its to find";
  }
  const auto flagged = static_cast<std::int32_t>(kAccessDenied | 0x10000000);
  EXPECT_EQ(os_error_text(flagged), message_text(flagged, {expected, length}));
  EXPECT_TRUE(os_error_text(static_cast<std::int32_t>(kAccessDenied)).starts_with("OS Error "));
}

TEST(OsErrorText, ACodeWithoutTextNamesFormatMessagesError) {
  std::string text = os_error_text(0x3FFFFF00);
  const std::string prefix = "OS Error 1073741568 (FormatMessageW() returned error ";
  EXPECT_EQ(text.substr(0, prefix.size()), prefix);
  EXPECT_TRUE(text.ends_with(")")) << text;
  EXPECT_NE(text.substr(prefix.size()), "0)") << text;
}

}  // namespace
}  // namespace lumvane::platform
