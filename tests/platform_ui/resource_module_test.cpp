// Resource libraries loaded as data files: the search order, texts in both modes, the image
// kept read-only until FreeLibrary, lookups by module name, icons and version records.
#include <setjmp.h>
#include <signal.h>

#include <fstream>
#include <sstream>

#include "qnzplat/controls.h"
#include "qnzplat/resource.h"
#include "resource/res_source.h"
#include "resource/res_writer.h"
#include "ui_fixture.h"

namespace {

// Compiles small libraries in memory, writes them to the test's device with UiPutFile and loads
// them back through the Windows-style calls, following each handle from load to its last
// FreeLibrary. The last test skips the file and attaches compiled bytes to the running program
// with PlatSetModuleResources, then reads texts, icons and version data from it. All of this needs
// the device that UiTest::SetUp attaches.
std::vector<uint8_t> Library(const std::string& src) {
  ResWriter w;
  std::string err;
  EXPECT_EQ(0, ResCompileSource(src, "", &w, &err)) << err;
  return w.Finish();
}

// Cuts the running program's path at its last backslash, which is itself left out; callers add it
// again before the file name.
std::u16string ProgramFolder() {
  WCHAR self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::u16string s = self;
  return s.substr(0, s.rfind(u'\\'));
}

// Global because a signal handler receives only the signal number. It must be filled by sigsetjmp
// before a fault can reach OnFault.
sigjmp_buf g_jump;
// Jumps out instead of returning, since a return would run the faulting write again and fault
// without end.
void OnFault(int) { siglongjmp(g_jump, 1); }

}  // namespace

TEST_F(UiTest, DataLibrarySearchOrderAndTextModes) {
  UiPutFile(u"\\windows\\QuenRes.dll", Library("string 7 \"from windows\"\n"));
  HMODULE w = LoadLibraryExW(u"QuenRes", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(nullptr, w) << "\\windows, with .dll appended";
  WCHAR buf[64];
  EXPECT_EQ(12, LoadStringW(w, 7, buf, 64));
  EXPECT_EQ(std::u16string(u"from windows"), buf);
  EXPECT_EQ(w, GetModuleHandleW(u"quenres.dll"));
  // The program's folder comes first.
  std::u16string folder = ProgramFolder();
  ASSERT_FALSE(folder.empty());
  // The first library is still loaded under the same file name. The new load must nevertheless
  // find this file and give a second handle, so a loaded module is not matched by file name alone.
  UiPutFile(folder + u"\\QuenRes.dll", Library("string 7 \"from program\"\n"));
  HMODULE p = LoadLibraryExW(u"QuenRes.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(nullptr, p);
  EXPECT_NE(w, p);
  // Room for 5 units means 4 of text and the terminator, and the result counts only the 4.
  EXPECT_EQ(4, LoadStringW(p, 7, buf, 5)) << "cut to the buffer";
  EXPECT_EQ(std::u16string(u"from"), buf);
  // Pointer mode: the text in place, terminated, valid until FreeLibrary, and read-only.
  const WCHAR* in = nullptr;
  // A buffer size of 0 asks for pointer mode: the third argument is then the address of a pointer
  // to fill, hence the cast, and the result is the full length.
  EXPECT_EQ(12, LoadStringW(p, 7, (LPWSTR)&in, 0));
  ASSERT_NE(nullptr, in);
  EXPECT_EQ(std::u16string(u"from program"), in);
  struct sigaction sa {}, old {};
  sa.sa_handler = OnFault;
  sigaction(SIGSEGV, &sa, &old);
  volatile bool faulted = false;
  // The direct pass returns 0 and tries the write; the jump from OnFault returns 1 and lands in
  // the else branch. The second argument saves the signal mask, so SIGSEGV, blocked while its
  // handler runs, is unblocked again by the jump.
  if (sigsetjmp(g_jump, 1) == 0) {
    *(volatile WCHAR*)in = u'X';
  } else {
    faulted = true;
  }
  // Put back at once, so that a later fault is not sent to a jump buffer that no longer applies.
  sigaction(SIGSEGV, &old, nullptr);
  EXPECT_TRUE(faulted) << "the loaded image is read-only";
  EXPECT_EQ(0, LoadStringW(p, 8, buf, 64)) << "a missing text";
  EXPECT_EQ(0, buf[0]);
  EXPECT_TRUE(FreeLibrary(p));
  EXPECT_TRUE(FreeLibrary(w));
  EXPECT_FALSE(FreeLibrary(w)) << "freed once only";
  EXPECT_EQ(0, LoadStringW(w, 7, buf, 64));
  EXPECT_EQ(nullptr, GetModuleHandleW(u"quenres.dll"));
}

TEST_F(UiTest, DataLibraryFailuresLeaveNothingLoaded) {
  EXPECT_EQ(nullptr, LoadLibraryExW(u"resources_0409", nullptr, LOAD_LIBRARY_AS_DATAFILE));
  // Read straight after the failed load, before another call can replace the error.
  EXPECT_EQ((DWORD)ERROR_MOD_NOT_FOUND, GetLastError());
  std::vector<uint8_t> bad = Library("string 1 \"x\"\n");
  // Spoils the first byte of the magic, so the file is found but refused. That is why the error
  // differs from the one for a missing file.
  bad[0] = 'X';
  UiPutFile(u"\\windows\\bad.dll", bad);
  EXPECT_EQ(nullptr, LoadLibraryExW(u"bad", nullptr, LOAD_LIBRARY_AS_DATAFILE));
  EXPECT_EQ((DWORD)ERROR_BAD_FORMAT, GetLastError());
  // The same library loaded twice is one image with two references.
  UiPutFile(u"\\windows\\twice.dll", Library("string 1 \"x\"\n"));
  HMODULE a = LoadLibraryExW(u"twice", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  // Full path, other case and written extension, yet the same file as the short name above, so the
  // same handle is expected.
  HMODULE b = LoadLibraryExW(u"\\windows\\TWICE.DLL", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  EXPECT_EQ(a, b);
  EXPECT_TRUE(FreeLibrary(a));
  WCHAR buf[4];
  EXPECT_EQ(1, LoadStringW(b, 1, buf, 4)) << "still loaded by the second reference";
  EXPECT_TRUE(FreeLibrary(b));
}

TEST_F(UiTest, ProgramResourcesIconsAndVersion) {
  std::vector<uint8_t> own = Library(
      "string 603 \"Update now?\"\nicon 1 16 16 glyph \"shield\"\nicon 103 32 32\n"
      "version 1 1.2.0.23 1.2.0.24\n value \"ProductVersion\" \"1.2.0.0023\"\nend\n");
  HMODULE self = GetModuleHandleW(nullptr);
  // Must come before the lookups below, which all read the program's own resources through self or
  // its path.
  ASSERT_EQ(0, PlatSetModuleResources(self, own.data(), (DWORD)own.size()));
  WCHAR buf[32];
  EXPECT_EQ(11, LoadStringW(self, 603, buf, 32));
  HANDLE small = LoadImageW(self, MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, 0);
  EXPECT_NE(nullptr, small);
  EXPECT_EQ(nullptr, LoadImageW(self, MAKEINTRESOURCEW(2), IMAGE_ICON, 16, 16, 0));
  HICON big = LoadIconW(self, MAKEINTRESOURCEW(103));
  EXPECT_NE(nullptr, big);
  EXPECT_TRUE(DestroyIcon(small));
  EXPECT_TRUE(DestroyIcon(big));
  // A destroyed icon's handle is no longer accepted.
  EXPECT_FALSE(DestroyIcon(big));
  WCHAR path[MAX_PATH];
  ASSERT_NE(0u, GetModuleFileNameW(nullptr, path, MAX_PATH));
  DWORD size = GetFileVersionInfoSizeW(path, nullptr);
  ASSERT_NE(0u, size);
  std::vector<uint8_t> block(size);
  // One byte less than the reported size is refused, not filled in part.
  EXPECT_FALSE(GetFileVersionInfoW(path, 0, size - 1, block.data()));
  ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, block.data()));
  VS_FIXEDFILEINFO* fi = nullptr;
  UINT len = 0;
  // The root path gives the fixed version record. The pointer leads into block, which must outlive
  // fi and the text queried later.
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", (LPVOID*)&fi, &len));
  EXPECT_EQ(0xFEEF04BDu, fi->dwSignature);
  // Two 16-bit numbers share each word: 1.2 becomes 0x00010002, and the product version's 0.24
  // becomes 0x00000018.
  EXPECT_EQ(0x00010002u, fi->dwFileVersionMS);
  EXPECT_EQ(0x00000018u, fi->dwProductVersionLS);
  LPCWSTR text = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040904B0\\ProductVersion", (LPVOID*)&text, &len));
  EXPECT_EQ(std::u16string(u"1.2.0.0023"), text);
  EXPECT_FALSE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040904B0\\Missing", (LPVOID*)&text, &len));
  EXPECT_EQ(0u, GetFileVersionInfoSizeW(u"\\windows\\nothing.dll", nullptr));
  std::vector<uint8_t> damaged = own;
  // Byte 8 belongs to the header's total size, so flipping one bit makes it disagree with the
  // length passed in.
  damaged[8] ^= 1;
  EXPECT_EQ(-1, PlatSetModuleResources(self, damaged.data(), (DWORD)damaged.size()));
}
