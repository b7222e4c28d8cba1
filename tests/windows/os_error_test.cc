/*
 * Checks how a Windows error code becomes an error kind and a readable text. The kind tests
 * compare os_error_kind with a table of codes. The text tests come in two groups: some run
 * system_text over MessageCalls, which records what it is asked and gives back a prepared answer,
 * so flags, ids and odd texts can be checked exactly; the others call os_error_text on the running
 * system. There the wording depends on the machine, so they check its shape, or compare it with a
 * direct FormatMessageW call.
 */
#include "windows/os_error.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "calls.h"
#include "platform/os_error.h"
#include "wording.h"

namespace lumvane::platform {
namespace {

TEST(OsErrorKind, MapsTheCodesThatHaveAKindOfTheirOwn) {
  struct Row {
    ErrorKind kind;
    // Each list's backing array lives as long as `rows`, because the rows are initialized in place
    // from braces. A Row assigned or returned from elsewhere would be left pointing at a dead
    // array.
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
  // Counts codes, not rows, so a code dropped from the table or added to it fails here until the
  // number is changed as well.
  EXPECT_EQ(mapped, 63);

  // Every other code, however common when starting a program.
  for (int code : {0, 1, 4, 6, 11, 193, 216, 740, 1392, 10000, -1, -2147483647 - 1}) {
    // The last code in the list is the lowest int, spelt as a subtraction because 2147483648 does
    // not fit an int and the list's elements must share one type.
    EXPECT_EQ(os_error_kind(code), ErrorKind::Uncategorized) << "code " << code;
  }
}

// The lookup's two calls, recorded: GetModuleHandleW gives a made-up
// handle of ntdll, or none (the module not found); FormatMessageW gives
// `text`, or fails with `error`, as the system does: its code in
// GetLastError.
struct MessageCalls : SystemCalls {
  // The arguments of one FormatMessageW call, without the buffer. The fields stand in the order in
  // which FormatMessageW below fills them from braces.
  struct Lookup {
    DWORD flags = 0;
    LPCVOID source = nullptr;
    DWORD id = 0;
    DWORD language = 0;
    DWORD size = 0;
    va_list* arguments = nullptr;
  };

  HMODULE ntdll = nullptr;
  std::wstring text;
  DWORD error = 0;
  std::vector<std::wstring> modules;  // the names GetModuleHandleW was asked
  std::vector<Lookup> lookups;

  HMODULE GetModuleHandleW(LPCWSTR name) {
    // Builds a string from the name, so a null name, which asks the real call for the program's
    // own module, must not get here.
    modules.emplace_back(name);
    if (ntdll == nullptr) ::SetLastError(ERROR_MOD_NOT_FOUND);
    return ntdll;
  }
  DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD id, DWORD language, LPWSTR buffer,
                       DWORD size, va_list* arguments) {
    // Recorded before the failure is decided, so a failing lookup is counted too.
    lookups.push_back({flags, source, id, language, size, arguments});
    if (error != 0) {
      ::SetLastError(error);
      return 0;
    }
    // The system may use all of the buffer it is given.
    std::fill_n(buffer, size, L'#');
    // One unit is kept for the NUL: of 2048 units a text can fill 2047, and a longer one is cut.
    // The length returned leaves the NUL out, so a caller reading past it meets the NUL and then
    // the '#' filling.
    std::size_t length = text.copy(buffer, size - 1);
    buffer[length] = L'\0';
    return static_cast<DWORD>(length);
  }
};

// Only passed along and compared, never read through. The value needs a 64-bit uintptr_t; with a
// narrower one the braces make it a compile error.
HMODULE made_up_ntdll() { return reinterpret_cast<HMODULE>(std::uintptr_t{0x7FFA12340000}); }

// What the lookup asks of the system, for codes with and without the bit
// 0x10000000 of an NTSTATUS, ntdll found or not.
TEST(OsErrorText, AsksTheSystemOrNtdllForTheCode) {
  constexpr DWORD kSystem = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  // The system flag stays set beside the module's, so FormatMessageW searches ntdll's table first
  // and then the system's. Inserts are ignored in both, which is why no arguments are needed.
  constexpr DWORD kNtdll = kSystem | FORMAT_MESSAGE_FROM_HMODULE;
  static_assert(kSystem == 0x1200 && kNtdll == 0x1A00);
  struct Case {
    DWORD code;
    bool ntdll_found;
    DWORD flags;
    bool from_ntdll;
    DWORD id;
  };
  // With ntdll found, 0xD0000022 has the bit 0x10000000, so it is asked for as 0xC0000022;
  // 0x10000000 alone leaves id 0. Without ntdll the bit stays in the id and only the system is
  // asked.
  const Case cases[] = {
      {5, true, kSystem, false, 5},
      {193, false, kSystem, false, 193},
      {0xEFFFFFFF, true, kSystem, false, 0xEFFFFFFF},  // every bit but that one
      {0x10000000, true, kNtdll, true, 0},
      {0xD0000022, true, kNtdll, true, 0xC0000022},  // STATUS_ACCESS_DENIED
      {0xFFFFFFFF, true, kNtdll, true, 0xEFFFFFFF},
      {0xD0000022, false, kSystem, false, 0xD0000022},  // no ntdll: the code as it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << c.code << ", ntdll "
                                    << (c.ntdll_found ? "found" : "not found"));
    MessageCalls calls;
    calls.ntdll = c.ntdll_found ? made_up_ntdll() : nullptr;
    calls.text = L"The text.";
    EXPECT_EQ(system_text(calls, static_cast<std::int32_t>(c.code)), "The text.");
    if ((c.code & 0x10000000) != 0) {
      EXPECT_EQ(calls.modules, std::vector<std::wstring>{L"NTDLL.DLL"});
    }
    // Stops the test here if the count is wrong, since the next line reads the first element.
    ASSERT_EQ(calls.lookups.size(), 1U);
    const MessageCalls::Lookup& asked = calls.lookups[0];
    EXPECT_EQ(asked.flags, c.flags);
    EXPECT_EQ(asked.source, c.from_ntdll ? made_up_ntdll() : nullptr);
    EXPECT_EQ(asked.id, c.id);
    EXPECT_EQ(asked.language, 0U);
    EXPECT_EQ(asked.size, 2048U);
    EXPECT_EQ(asked.arguments, nullptr);
  }
}

// What the lookup makes of the system's answer: its text without the
// trailing whitespace, or a text of its own, with both numbers in signed
// decimal.
std::string invalid_text(const char* code) {
  return wording::kOsErrorStart + std::string(code) + wording::kFormatMessageInvalid;
}
std::string failed_text(const char* code, const char* error) {
  return wording::kOsErrorStart + std::string(code) + wording::kFormatMessageFailed + error +
         wording::kFormatMessageFailedEnd;
}

TEST(OsErrorText, GivesTheSystemsTextOrSaysWhyNot) {
  const wchar_t lone_surrogate[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
  struct Case {
    std::int32_t code;
    std::wstring formatted;
    DWORD error;  // FormatMessageW fails with it when not 0
    std::string text;
  };
  // Tab, newline, form feed, carriage return and space are trimmed, at the end only; vertical tab
  // and the wider Unicode spaces stay. A text of nothing but whitespace becomes empty, not a
  // failure. Errors print signed as well: 0x8007000E gives -2147024882.
  const Case cases[] = {
      {5, L"Access denied.\r\n", 0, "Access denied."},
      {5, L"Two lines\r\nof text.\r\n", 0, "Two lines\r\nof text."},
      {5, L"All of them \t\n\f\r \r\n", 0, "All of them"},
      {5, L"Vertical tab stays\v", 0, "Vertical tab stays\v"},
      {5, L"No-break space stays\u00A0", 0, "No-break space stays\xC2\xA0"},
      {5, L"Ideographic space stays\u3000", 0, "Ideographic space stays\xE3\x80\x80"},
      {5, L"  leading stays", 0, "  leading stays"},
      {5, L"\r\n", 0, ""},
      {5, L"Caf\u00E9 \U0001F600\r\n", 0, "Caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {5, std::wstring(2047, L'x'), 0, std::string(2047, 'x')},
      {5, lone_surrogate, 0, invalid_text("5")},
      {-805306334, {lone_surrogate + 1, 1}, 0, invalid_text("-805306334")},
      {5, L"", ERROR_MR_MID_NOT_FOUND, failed_text("5", "317")},
      {-805306334, L"", 0x8007000E, failed_text("-805306334", "-2147024882")},
      {-2147483647 - 1, L"", ERROR_INSUFFICIENT_BUFFER, failed_text("-2147483648", "122")},
  };
  for (const Case& c : cases) {
    MessageCalls calls;
    calls.ntdll = made_up_ntdll();
    calls.text = c.formatted;
    calls.error = c.error;
    EXPECT_EQ(system_text(calls, c.code), c.text) << "code " << c.code;
  }
}

TEST(OsErrorText, ComesFromTheSystemWithoutTrailingWhitespace) {
  for (int code : {2, 5, 109, 193, 232}) {
    std::string text = os_error_text(code);
    EXPECT_FALSE(text.empty()) << "code " << code;
    // For an empty text both sides would be the largest size_t and agree, so the check for
    // emptiness above is needed too.
    EXPECT_EQ(text.find_last_not_of("\t\n\f\r "), text.size() - 1) << text;
    EXPECT_FALSE(text.starts_with(wording::kOsErrorStart)) << text;
  }
}

// On the system itself: an NTSTATUS as a Win32 code carries the bit
// 0x10000000 (HRESULT_FROM_NT): its text is ntdll's, looked up without the
// bit; the system's table has none for it.
TEST(OsErrorText, AnNtStatusCodeHasNtdllsText) {
  constexpr DWORD kAccessDenied = 0xC0000022;  // STATUS_ACCESS_DENIED
  wchar_t expected[2048];
  // Asks ntdll alone, without the system flag, so a length of 0 means that its table has no such
  // text.
  DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                       ::GetModuleHandleW(L"NTDLL.DLL"), kAccessDenied, 0, expected, 2048, nullptr);
  if (length == 0) {
    GTEST_SKIP() << "this ntdll has no message table (Wine's has none), error " << ::GetLastError()
                 << ": there is no text of its to find (AsksTheSystemOrNtdllForTheCode checks "
                    "the lookup with a fake)";
  }
  const auto flagged = static_cast<std::int32_t>(kAccessDenied | 0x10000000);
  // message_text shapes the expected units the same way, so the comparison holds in whatever
  // language the system answers.
  EXPECT_EQ(os_error_text(flagged), message_text(flagged, {expected, length}));
  EXPECT_TRUE(
      os_error_text(static_cast<std::int32_t>(kAccessDenied)).starts_with(wording::kOsErrorStart));
}

TEST(OsErrorText, ACodeWithoutTextNamesFormatMessagesError) {
  // 0x3FFFFF00 contains the bit 0x10000000, so this lookup also takes the ntdll path, with id
  // 0x2FFFFF00.
  std::string text = os_error_text(0x3FFFFF00);
  const std::string start =
      wording::kOsErrorStart + std::string("1073741568") + wording::kFormatMessageFailed;
  EXPECT_TRUE(text.starts_with(start)) << text;
  EXPECT_TRUE(text.ends_with(wording::kFormatMessageFailedEnd)) << text;
  // The error's number may differ between systems and is left open, but it must not be 0, which
  // would mean the failure's code was lost.
  EXPECT_NE(text, failed_text("1073741568", "0"));
}

}  // namespace
}  // namespace lumvane::platform
